// LIGNE: the line tool. Horizontal, vertical and diagonal lines and two
// crosses, black or white, 1 to 99 units thick, drawn inside the object's
// rectangle; a live property dialog whose Cancel restores the line.
#include "orvalis/tools/orvalis_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// C linkage keeps the names unmangled so that they can be looked up by name, and default
// visibility exports them even when the library is built with hidden symbols.
#define LIGNE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The saved line record: four little-endian int32, 16 bytes in documents.
struct LineData {
    // May be out of range when it comes from a document; go through typeOf to use it.
    int32_t type;
    int32_t weight;
    // 1 is white; other values draw black.
    int32_t color;
    // Has no effect on drawing. Nonzero takes the object's frame away while the property dialog is
    // open.
    int32_t hide;
};
// Read and Write copy the struct as raw bytes, so a new field or padding would change the document
// format.
static_assert(sizeof(LineData) == 16, "the line record is 16 bytes in documents");

constexpr int32_t kDataSize = 16;
constexpr int32_t kTypeCount = 6;
constexpr int32_t kMinWeight = 1;
constexpr int32_t kMaxWeight = 99;
constexpr uint32_t kFrameFlag = 0x2;
// Double frame, mirroring allowed, all eight handles.
constexpr int32_t kLineHandleFlags = 0x7FE;

// These values are stored in documents and also index kTypeNames and the dialog's type list, so
// the order of all three must stay the same.
enum LineType : int32_t {
    kHorizontal = 0,
    kVertical = 1,
    kDownDiagonal = 2,
    kUpDiagonal = 3,
    kCrossPlus = 4,
    kCrossX = 5,
};

const char* const kTypeNames[kTypeCount] = {"Horizontal", "Vertical", "left-up to right-bottom",
                                            "left-bottom to right-up", "Cross +", "Cross X"};
// Horizontal, weight 1, black, hide set.
const LineData kDefaults{kHorizontal, 1, 0, 1};

// The tool's private record: the dialog's context.
struct Private {
    // Init allocates this struct with calloc and Destroy releases it with free, so its members
    // must stay plain data without constructors.
    ToolWindow window;
    // Set together with data while Properties runs and null again afterwards.
    Cadre* object;
    CadreRect pageRect;
    LineData* data;
    HostCallback callback;
};

// A missing object and an object without a record look the same to callers: nullptr.
LineData* dataOf(const Cadre* object)
{
    return object ? static_cast<LineData*>(object->toolData) : nullptr;
}

// Values from documents are kept as stored and clamped where they are used.
int32_t typeOf(const LineData& d)
{
    // A stored 9 is used as 5 (Cross X), a negative type as 0. This also keeps the index into
    // kTypeNames valid.
    return std::clamp(d.type, 0, kTypeCount - 1);
}
int32_t weightOf(const LineData& d)
{
    // A stored 0 is used as 1 and 500 as 99.
    return std::clamp(d.weight, kMinWeight, kMaxWeight);
}

// The block comes from malloc because FreeDataCadre releases it with free. Returns nullptr when
// memory runs out, which the callers report as 0.
LineData* newData(const LineData& value)
{
    auto* data = static_cast<LineData*>(std::malloc(sizeof(LineData)));
    if (data)
        *data = value;
    return data;
}

void copyText(char* target, const char* text)
{
    // Longer text is cut and still terminated; target must have room for ORV_TOOL_NAME_SIZE
    // characters.
    std::snprintf(target, ORV_TOOL_NAME_SIZE, "%s", text);
}

void callHost(const Private* p)
{
    if (p && p->callback)
        p->callback(1, 0);
}

// The line's strokes inside rect (right and bottom exclusive).
void drawLine(QPainter& painter, const CadreRect& rect, const LineData& d)
{
    const int32_t w = weightOf(d);
    // The inset by the weight leaves room for the pen's thickness and round caps. For 100..110 and
    // weight 1 the stroke runs from 101 to 109, both ends drawn.
    const int32_t l = rect.left + w;
    const int32_t t = rect.top + w;
    const int32_t r = rect.right - w;
    const int32_t b = rect.bottom - w;
    // Weight 5 in a 10 x 10 rectangle gives l = r = 105, so nothing is drawn. The crosses stop
    // here too, although they do not use the inset.
    if (l >= r || t >= b)
        return;
    QPen pen(d.color == 1 ? Qt::white : Qt::black, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setBackgroundMode(Qt::OpaqueMode);
    // Smoothed edges would produce greys, which a black and white page cannot hold.
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto horizontal = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // The middle, rounded down: 101 and 109 give 105.
        const int32_t y = y0 + (y1 - y0) / 2;
        painter.drawLine(x0, y, x1, y);
    };
    auto vertical = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const int32_t x = x0 + (x1 - x0) / 2;
        painter.drawLine(x, y0, x, y1);
    };
    switch (typeOf(d)) {
    case kHorizontal:
        horizontal(l, t, r, b);
        break;
    case kVertical:
        vertical(l, t, r, b);
        break;
    case kDownDiagonal:
        painter.drawLine(l, t, r, b);
        break;
    case kUpDiagonal:
        painter.drawLine(r, t, l, b);
        break;
    // Both crosses take the full rectangle instead of the inset, so their strokes reach its edges.
    case kCrossPlus:
        horizontal(rect.left, rect.top, rect.right, rect.bottom);
        vertical(rect.left, rect.top, rect.right, rect.bottom);
        break;
    case kCrossX:
        painter.drawLine(rect.left, rect.top, rect.right, rect.bottom);
        painter.drawLine(rect.right, rect.top, rect.left, rect.bottom);
        break;
    default:
        break;
    }
}

// The dialog "PROPERTIEPAGE1": every change goes into the object at once.
class LineDialog final : public QDialog {
public:
    LineDialog(QWidget* parent, Private* p)
        : QDialog(parent), m_private(p)
    {
        setObjectName(QStringLiteral("PROPERTIEPAGE1"));
        setWindowTitle(QStringLiteral("Line properties"));
        LineData& d = *p->data;
        auto* layout = new QVBoxLayout(this);

        auto* typeGroup = new QGroupBox(QStringLiteral("Line type"), this);
        auto* typeLayout = new QVBoxLayout(typeGroup);
        m_type = new QComboBox(typeGroup);
        m_type->setObjectName(QStringLiteral("1000"));
        for (const char* name : kTypeNames)
            m_type->addItem(QString::fromLatin1(name));
        m_type->setCurrentIndex(typeOf(d));
        typeLayout->addWidget(m_type);
        layout->addWidget(typeGroup);

        auto* styles = new QGroupBox(QStringLiteral("Styles"), this);
        auto* form = new QFormLayout(styles);
        m_color = new QComboBox(styles);
        m_color->setObjectName(QStringLiteral("1004"));
        m_color->addItem(QStringLiteral("Black"));
        m_color->addItem(QStringLiteral("White"));
        m_color->setCurrentIndex(d.color == 1 ? 1 : 0);
        form->addRow(QStringLiteral("Color"), m_color);
        m_weight = new QSlider(Qt::Horizontal, styles);
        m_weight->setObjectName(QStringLiteral("1007"));
        m_weight->setRange(kMinWeight, kMaxWeight);
        m_weight->setValue(weightOf(d));
        m_weightText = new QLineEdit(QString::number(weightOf(d)), styles);
        m_weightText->setObjectName(QStringLiteral("1008"));
        // Shows the slider's value; the slider is the control that edits it.
        m_weightText->setReadOnly(true);
        m_weightText->setMaximumWidth(40);
        auto* weightRow = new QHBoxLayout;
        weightRow->addWidget(m_weight);
        weightRow->addWidget(m_weightText);
        form->addRow(QStringLiteral("Weight"), weightRow);
        m_hide = new QCheckBox(QStringLiteral("Hide"), styles);
        m_hide->setObjectName(QStringLiteral("1012"));
        // Set before the signal is connected, so followHide has to be called by hand at the end of
        // the constructor.
        m_hide->setChecked(d.hide != 0);
        m_hide->setVisible(false);
        form->addRow(m_hide);
        layout->addWidget(styles);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&OK"));
        buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
        buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
        // OK ends with 0 and Cancel with 1, as the tool's callers expect.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(0); });
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(1); });
        layout->addWidget(buttons);

        // Connected after the widgets have their starting values. Otherwise filling the list and
        // selecting the clamped index would write to the record, and merely opening the dialog
        // would turn a stored type 9 into another value.
        connect(m_type, &QComboBox::currentIndexChanged, this, [this](int i) { change([i](LineData& x) { x.type = i; }); });
        connect(m_color, &QComboBox::currentIndexChanged, this,
                [this](int i) { change([i](LineData& x) { x.color = i; }); });
        connect(m_weight, &QSlider::valueChanged, this, [this](int v) {
            m_weightText->setText(QString::number(v));
            change([v](LineData& x) { x.weight = v; });
        });
        connect(m_hide, &QCheckBox::toggled, this, [this](bool on) {
            change([on](LineData& x) { x.hide = on ? 1 : 0; });
            followHide();
        });
        followHide();
    }

    // Gives the frame back however the dialog ended and whatever hide says. It needs context(), so
    // the private record must still name the object when the dialog is destroyed.
    ~LineDialog() override
    {
        if (Cadre* object = context())
            object->handleFlags |= kFrameFlag;
    }

    // OK ends with 0; Escape and the window's close button are Cancel (1).
    void accept() override { done(0); }
    // Qt's own reject ends with 0 and its accept with 1, the reverse of the codes here; without
    // the two overrides Properties would keep cancelled changes and undo accepted ones.
    void reject() override { done(1); }

private:
    // The object the host says is current, or nullptr (then nothing changes).
    Cadre* context() const
    {
        QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        quintptr answer = 0;
        // Called by name, so the tool needs no knowledge of the window's class. The direct
        // connection gives the answer at once; if the window has no such method, answer stays 0.
        if (owner)
            QMetaObject::invokeMethod(owner, "hostQuery", Qt::DirectConnection, Q_RETURN_ARG(quintptr, answer));
        // The answer must be this very private record; otherwise another object is current and
        // must not be touched.
        if (answer == 0 || reinterpret_cast<Private*>(answer) != m_private)
            return nullptr;
        return m_private->object;
    }

    template <typename F>
    void change(F apply)
    {
        Cadre* object = context();
        if (!object || !m_private->data)
            return;
        // Writes straight into the object's record, then tells the host. Undoing is left to
        // Properties, which holds the copy made before the dialog opened.
        apply(*m_private->data);
        callHost(m_private);
    }

    // Changes the handle flags of this object and not its record, so no host callback is made
    // here.
    void followHide()
    {
        Cadre* object = context();
        if (!object || !m_private->data)
            return;
        if (m_private->data->hide)
            object->handleFlags &= ~kFrameFlag;
        else
            object->handleFlags |= kFrameFlag;
    }

    // Borrowed: the module owns it and Destroy frees it.
    Private* m_private;
    QComboBox* m_type = nullptr;
    QComboBox* m_color = nullptr;
    QSlider* m_weight = nullptr;
    QLineEdit* m_weightText = nullptr;
    QCheckBox* m_hide = nullptr;
};

} // namespace

// Returns 1 on success and 0 without a module or memory. The zeroed private record belongs to the
// module until Destroy.
LIGNE_EXPORT int32_t Init(ToolModule* module, ToolWindow, HostCallback callback)
{
    if (!module)
        return 0;
    auto* p = static_cast<Private*>(std::calloc(1, sizeof(Private)));
    if (!p)
        return 0;
    p->callback = callback;
    module->spareFlag1 = 1;
    module->spareFlag2 = 1;
    module->outputFlags = ORV_OUTPUT_DRAWN;
    module->typeCode = ORV_TYPE_LINE;
    module->pointNodeCount = 0;
    module->handleFlags = kLineHandleFlags;
    copyText(module->menuName, "Line");
    copyText(module->description, "Draw line");
    copyText(module->tooltipName, "Line");
    copyText(module->extraText, "");
    module->moduleInstance = nullptr;
    module->privateData = p;
    return 1;
}

LIGNE_EXPORT int32_t Destroy(ToolModule* module, ToolWindow)
{
    if (module) {
        std::free(module->privateData);
        // Cleared so that a second Destroy frees nothing.
        module->privateData = nullptr;
    }
    return 1;
}

// Returns the record's size, 16, on success and not 1. The object must not hold a record yet, as
// the pointer is replaced without a free.
LIGNE_EXPORT int32_t InitDataCadre(void*, Cadre* object, const CadreRect*)
{
    if (!object)
        return 0;
    object->toolData = newData(kDefaults);
    return object->toolData ? kDataSize : 0;
}

LIGNE_EXPORT int32_t CopyDataCadre(void*, Cadre* newObject, const Cadre* source)
{
    const LineData* data = dataOf(source);
    if (!newObject || !data)
        return 0;
    // A separate block for the new object, so that either one can be freed or edited without
    // affecting the other.
    newObject->toolData = newData(*data);
    return newObject->toolData ? 1 : 0;
}

LIGNE_EXPORT void FreeDataCadre(void*, Cadre* object)
{
    if (!object)
        return;
    std::free(object->toolData);
    object->toolData = nullptr;
}

// The same for objects without a record, because Write saves 16 bytes for those as well.
LIGNE_EXPORT int32_t GetDataSize(void*, Cadre*)
{
    return kDataSize;
}

LIGNE_EXPORT int32_t Write(void*, ToolWindow, Cadre* object, void* buffer)
{
    const LineData* data = dataOf(object);
    if (!buffer)
        return 0;
    // An object without data is saved with the defaults: the record stays readable.
    const LineData value = data ? *data : kDefaults;
    std::memcpy(buffer, &value, kDataSize);
    return 1;
}

LIGNE_EXPORT int32_t Read(void*, intptr_t, Cadre* object, const void* data, int32_t size)
{
    // Extra bytes are accepted and ignored; a shorter record is refused and leaves the object as
    // it was.
    if (!object || !data || size < kDataSize)
        return 0;
    LineData value{};
    // Copied through a local because data need not be aligned for int32_t. Out-of-range values are
    // stored unchanged.
    std::memcpy(&value, data, kDataSize);
    object->toolData = newData(value);
    return object->toolData ? 1 : 0;
}

LIGNE_EXPORT int32_t DrawCadre(void*, ToolSurface* surface, const CadreRect* rect, Cadre* object)
{
    // Exceptions must not cross the C interface into the host.
    try {
        const LineData* data = dataOf(object);
        if (!surface || !surface->painter || !rect || !data)
            return 1;
        auto* painter = static_cast<QPainter*>(surface->painter);
        // The painter is the host's, and drawLine changes its pen, brush and modes.
        painter->save();
        drawLine(*painter, *rect, *data);
        painter->restore();
    } catch (...) {
    }
    return 1;
}

LIGNE_EXPORT int32_t GetCadreInfo(void*, char* buffer, Cadre* object)
{
    const LineData* data = dataOf(object);
    if (!buffer || !data)
        return 0;
    // Shows the values as used, not as stored: type 9 with weight 0 reads "Line Cross X : Weight =
    // 1".
    std::snprintf(buffer, ORV_CADRE_INFO_SIZE, "Line %s : Weight = %d", kTypeNames[typeOf(*data)], weightOf(*data));
    return 1;
}

// Returns 0 when there is nothing to edit and 1 after the dialog, for OK and Cancel alike.
LIGNE_EXPORT int32_t Properties(void* priv, ToolWindow window, CadreRect* pageRect, Cadre* object)
{
    try {
        auto* p = static_cast<Private*>(priv);
        LineData* data = dataOf(object);
        if (!p || !data) {
            QMessageBox::warning(static_cast<QWidget*>(window), QStringLiteral("Line"), QStringLiteral("No property"));
            return 0;
        }
        p->window = window;
        p->object = object;
        p->pageRect = pageRect ? *pageRect : CadreRect{};
        p->data = data;
        // Taken before the dialog opens, since its changes go into the live record at once.
        const LineData saved = *data;
        int result = 0;
        {
            // The inner block destroys the dialog while p->object is still set; its destructor
            // needs it to restore the frame.
            LineDialog dialog(static_cast<QWidget*>(window), p);
            result = dialog.exec();
        }
        if (result == 1) {
            *data = saved;
            // The host was told of the live changes, so it must hear of the restored values too.
            callHost(p);
        }
        // The object may be deleted later, so no pointer to it is kept beyond this call.
        p->object = nullptr;
        p->data = nullptr;
        return 1;
    } catch (...) {
        return 1;
    }
}
