/*
 * Edits one field through a dialog and checks its keys afterwards. The controls write straight
 * into the field, so there is nothing to apply or undo on closing. Most edits then pass through
 * changed(), which rebuilds the glyph cache if the glyphs are affected, redraws the preview and
 * tells the callback. Flags are the shared state: the setters change them and syncButtons shows
 * them on the buttons. Keys are not parsed while typing; runProperties does that after each run of
 * the dialog.
 */
#include "properties.h"

#include "orvalis/base/cp1252.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <cstring>

namespace perso {

// The texts are literals, so the caller frees nothing; an unknown id gives an empty string, not a
// null pointer.
const char* messageText(int id)
{
    switch (id) {
    case kMsgInvalidCode:
        return "Invalid code";
    case kMsgCodeMissing:
        return "Code missing";
    case kMsgNoProperty:
        return "No property";
    case kMsgCaption:
        return "Perso tool";
    case kMsgReplaced:
        return "Some characters cannot be sent by fax; they were replaced by \"?\".";
    default:
        return "";
    }
}

// Gives the user two tries. Found keys return 1 and an empty text returns 0 at once; an invalid or
// missing key shows its message and runs the dialog again. A second failure also shows its
// message, then returns 0. Without a field the result is 1, after a message.
int runProperties(PropertiesUi& ui, PropertiesContext& context)
{
    if (!context.field) {
        ui.message(kMsgNoProperty);
        return 1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        ui.runDialog(context);
        switch (context.field->updateKeys()) {
        case kKeysFound:
            return 1;
        case kKeysEmptyText:
            return 0;
        case kKeysInvalid:
            ui.message(kMsgInvalidCode);
            break;
        default:
            ui.message(kMsgCodeMissing);
            break;
        }
    }
    return 0;
}

QString textForEditing(const std::string& cp1252)
{
    QString text = QString::fromStdString(orvalis::cp1252ToUtf8(cp1252));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

std::string textForField(const QString& edited, bool* replaced)
{
    QString text = edited;
    // Existing pairs are reduced to a line feed first; otherwise the next step would turn "\r\n"
    // into "\r\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    std::string bytes = orvalis::utf8ToCp1252(text.toStdString(), replaced);
    // The limit counts Windows-1252 bytes, so the cut comes after the conversion. If byte 4095 is
    // the CR of a pair, its LF is already gone and the CR is dropped too, leaving 4094 bytes.
    if (bytes.size() > kTextSize - 1) {
        bytes.resize(kTextSize - 1);
        // A line end is never cut in half.
        if (bytes.back() == '\r')
            bytes.pop_back();
    }
    return bytes;
}

QImage renderPreview(const PersoField& field, int32_t width, int32_t height)
{
    // At least one pixel each way, as a QImage of zero size is null and has no pixels to draw
    // into.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_Grayscale8);
    // White is needed here as well, because drawField leaves the background alone when the field
    // is transparent.
    image.fill(255);
    // surface borrows the image's memory. QImage pads its rows to 32 bits, so the stride can
    // exceed the width: 10 pixels take 12 bytes.
    GraySurface surface{image.bits(), image.width(), image.height(), static_cast<int32_t>(image.bytesPerLine())};
    drawField(field, surface);
    return image;
}

namespace {

// Button ids of the dialog, as the field's controls are known.
enum : int {
    // The id less 1000 is the button's index in m_buttons, so the id of a new button must stay
    // within that array. The ids also serve as object names.
    kIdHide = 1001,
    kIdText = 1002,
    kIdSize = 1003,
    kIdBold = 1005,
    kIdFace = 1006,
    kIdItalic = 1007,
    kIdUnderline = 1008,
    kIdLeft = 1009,
    kIdCenter = 1010,
    kIdRight = 1011,
    kIdTransparent = 1012,
    kIdDirLeft = 1013,
    kIdDirBottom = 1014,
    kIdDirRight = 1015,
    kIdDirTop = 1016,
};

const int kSizes[15] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48};

} // namespace

// context.field must not be null here; runProperties checks that before running the dialog. The
// controls receive their values before any signal is connected, so opening the dialog neither
// writes to the field nor calls the callback. The field, and the object if there is one, must
// outlive the dialog.
PropertiesDialog::PropertiesDialog(PropertiesContext& context, std::function<void()> tellReplaced, QWidget* parent)
    : QDialog(parent), m_context(context), m_tellReplaced(std::move(tellReplaced))
{
    setObjectName(QStringLiteral("PROPERTIEPAGE1"));
    setWindowTitle(QStringLiteral("Personalization properties"));
    PersoField& field = *context.field;

    auto* top = new QVBoxLayout(this);
    auto* fontRow = new QHBoxLayout;
    m_face = new QComboBox(this);
    m_face->setObjectName(QString::number(kIdFace));
    for (const std::string& name : installedFaces())
        m_face->addItem(QString::fromStdString(orvalis::cp1252ToUtf8(name)));
    const QString face = QString::fromStdString(orvalis::cp1252ToUtf8(field.face()));
    // A face that is not installed is added to the list, because setCurrentText on a list that
    // cannot be edited ignores unknown text and another face would show. The size below is treated
    // alike, for example 13.
    if (m_face->findText(face) < 0)
        m_face->addItem(face);
    m_face->setCurrentText(face);
    m_size = new QComboBox(this);
    m_size->setObjectName(QString::number(kIdSize));
    for (int s : kSizes)
        m_size->addItem(QString::number(s));
    if (m_size->findText(QString::number(field.size())) < 0)
        m_size->addItem(QString::number(field.size()));
    m_size->setCurrentText(QString::number(field.size()));
    fontRow->addWidget(new QLabel(QStringLiteral("Font"), this));
    fontRow->addWidget(m_face, 1);
    fontRow->addWidget(new QLabel(QStringLiteral("Size"), this));
    fontRow->addWidget(m_size);
    top->addLayout(fontRow);

    // The toggle buttons of style, alignment and direction.
    auto* buttonRow = new QHBoxLayout;
    const auto button = [&](int id, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::number(id));
        b->setText(text);
        b->setToolTip(tip);
        b->setCheckable(true);
        b->setAutoRaise(false);
        m_buttons[id - 1000] = b;
        buttonRow->addWidget(b);
        return b;
    };
    QFont boldFont = font();
    boldFont.setBold(true);
    button(kIdBold, QStringLiteral("B"), QStringLiteral("Bold"))->setFont(boldFont);
    QFont italicFont = font();
    italicFont.setItalic(true);
    button(kIdItalic, QStringLiteral("I"), QStringLiteral("Italic"))->setFont(italicFont);
    // Hidden but still created: the connections and syncButtons use its pointer, and the flag of
    // an existing field is kept. The same goes for the transparent button.
    button(kIdUnderline, QStringLiteral("U"), QStringLiteral("Underline"))->hide();
    buttonRow->addSpacing(12);
    button(kIdLeft, QStringLiteral("\u2261\u2190"), QStringLiteral("Align left"));
    button(kIdCenter, QStringLiteral("\u2261"), QStringLiteral("Centre"));
    button(kIdRight, QStringLiteral("\u2192\u2261"), QStringLiteral("Align right"));
    button(kIdTransparent, QStringLiteral("T"), QStringLiteral("Transparent"))->hide();
    buttonRow->addSpacing(12);
    button(kIdDirRight, QStringLiteral("\u2192"), QStringLiteral("Left to right"));
    button(kIdDirTop, QStringLiteral("\u2191"), QStringLiteral("Bottom to top"));
    button(kIdDirLeft, QStringLiteral("\u2190"), QStringLiteral("Upside down"));
    button(kIdDirBottom, QStringLiteral("\u2193"), QStringLiteral("Top to bottom"));
    buttonRow->addStretch(1);
    m_hide = new QCheckBox(QStringLiteral("Hide"), this);
    m_hide->setObjectName(QString::number(kIdHide));
    m_hide->setChecked(field.flags() & kHideFrame);
    // The box was ticked before its handler was connected, so the bit that the handler would clear
    // is cleared here.
    if (context.object && (field.flags() & kHideFrame))
        context.object->handleFlags &= ~0x2u;
    buttonRow->addWidget(m_hide);
    top->addLayout(buttonRow);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QString::number(kIdText));
    m_text->setPlainText(textForEditing(field.text()));
    m_text->setMinimumHeight(90);
    top->addWidget(m_text);

    auto* previewBox = new QGroupBox(QStringLiteral("Preview"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    m_preview = new QLabel(previewBox);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setMinimumSize(360, 120);
    previewLayout->addWidget(m_preview);
    top->addWidget(previewBox, 1);

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("1"));
    close->setDefault(true);
    closeRow->addWidget(close);
    top->addLayout(closeRow);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    connect(m_size, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        bool ok = false;
        const int points = text.toInt(&ok);
        // A text that is no number, or lies outside 1..400, leaves the field's size as it was.
        if (!ok || points < kMinSize || points > kMaxSize)
            return;
        m_context.field->setSize(points);
        changed(true, 0);
    });
    connect(m_face, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        m_context.field->setFace(orvalis::utf8ToCp1252(text.toStdString()));
        changed(true, 0);
    });
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (m_copying)
            return;
        // Keeps the handler from entering itself while the text is copied. The guard is released
        // before the message and the callback, so an edit made during those is still taken over.
        m_copying = true;
        bool replaced = false;
        m_context.field->setText(textForField(m_text->toPlainText(), &replaced));
        m_copying = false;
        if (replaced && m_tellReplaced)
            m_tellReplaced();
        // No rebuild is needed: the cache holds glyphs by character code, whatever the text.
        // Feedback 1 marks a text edit, 0 the other changes.
        changed(false, 1);
    });
    connect(m_buttons[kIdBold - 1000], &QToolButton::toggled, this, [this](bool on) { setFlag(kBold, on); });
    connect(m_buttons[kIdItalic - 1000], &QToolButton::toggled, this, [this](bool on) { setFlag(kItalic, on); });
    connect(m_buttons[kIdUnderline - 1000], &QToolButton::toggled, this,
            [this](bool on) { setFlag(kUnderline, on); });
    connect(m_buttons[kIdTransparent - 1000], &QToolButton::toggled, this,
            [this](bool on) { setFlag(kTransparent, on); });
    // clicked, unlike toggled, comes from the user and not from setChecked. Clicking a button that
    // is already down would release it, but syncButtons presses it again, so one alignment and one
    // direction stay shown.
    connect(m_buttons[kIdLeft - 1000], &QToolButton::clicked, this, [this] { setAlignment(kAlignLeft); });
    connect(m_buttons[kIdCenter - 1000], &QToolButton::clicked, this, [this] { setAlignment(kAlignCenter); });
    connect(m_buttons[kIdRight - 1000], &QToolButton::clicked, this, [this] { setAlignment(kAlignRight); });
    connect(m_buttons[kIdDirLeft - 1000], &QToolButton::clicked, this, [this] { setDirection(2); });
    connect(m_buttons[kIdDirBottom - 1000], &QToolButton::clicked, this, [this] { setDirection(3); });
    connect(m_buttons[kIdDirRight - 1000], &QToolButton::clicked, this, [this] { setDirection(0); });
    connect(m_buttons[kIdDirTop - 1000], &QToolButton::clicked, this, [this] { setDirection(1); });
    connect(m_hide, &QCheckBox::toggled, this, [this](bool on) {
        setFlag(kHideFrame, on);
        if (m_context.object) {
            if (on)
                m_context.object->handleFlags &= ~0x2u;
            else
                m_context.object->handleFlags |= 0x2u;
        }
    });
    syncButtons();
    // Draws with the cache as it stands. After adopt or setDefaults without rebuildCache it holds
    // no glyphs and the preview stays white.
    updatePreview();
    m_text->setFocus();
}

// The bit is set even if the Hide box is ticked; the object must still exist at this point.
PropertiesDialog::~PropertiesDialog()
{
    // The frame comes back once the dialog is gone.
    if (m_context.object)
        m_context.object->handleFlags |= 0x2u;
}

// The order matters: the preview draws from the cache, so the rebuild comes first, and the
// callback runs last, when the field is up to date.
void PropertiesDialog::changed(bool fontChanged, int32_t feedback)
{
    if (fontChanged)
        m_context.field->rebuildCache();
    updatePreview();
    if (m_context.callback)
        m_context.callback(1, feedback);
}

void PropertiesDialog::setFlag(uint32_t flag, bool on)
{
    PersoField& field = *m_context.field;
    const uint32_t flags = on ? field.flags() | flag : field.flags() & ~flag;
    // A toggle that changes nothing costs no rebuild and does not reach the callback.
    if (flags == field.flags())
        return;
    field.setFlags(flags);
    // Hiding the frame and transparency do not alter the glyphs, so the cache is kept for them.
    changed(flag != kHideFrame && flag != kTransparent, 0);
}

void PropertiesDialog::setAlignment(uint32_t flag)
{
    PersoField& field = *m_context.field;
    // The old alignment bits go before the new one is set, so two never stand together. From
    // 0x111, centring gives 0x101, then 0x1A1 with its companion; aligning right after that gives
    // 0x141.
    uint32_t flags = field.flags() & ~(kAlignLeft | kAlignCenter | kAlignRight | kCenterCompanion);
    flags |= flag;
    if (flag == kAlignCenter)
        flags |= kCenterCompanion;
    field.setFlags(flags);
    // The alignment code of the cache header follows at once.
    writeInt32(field.cache.bytes.data() + kCacheAlignment, alignmentCode(flags));
    // layoutText takes the alignment from the cache header, not from the flags. Patching that one
    // value and copying it to the record keeps both in step without building the glyphs again.
    std::memcpy(field.record.data() + kCacheOffset, field.cache.bytes.data(), kCacheSize);
    syncButtons();
    changed(false, 0);
}

void PropertiesDialog::setDirection(int direction)
{
    PersoField& field = *m_context.field;
    // direction must be 0 to 3, since a larger value would spill past bits 9 and 10. From 0x111,
    // direction 1 gives 0x311. The glyphs themselves are rotated, so a rebuild follows.
    field.setFlags((field.flags() & ~static_cast<uint32_t>(kDirectionMask)) |
                   (static_cast<uint32_t>(direction) << kDirectionShift));
    syncButtons();
    changed(true, 0);
}

void PropertiesDialog::syncButtons()
{
    const uint32_t flags = m_context.field->flags();
    const auto set = [&](int id, bool on) {
        QToolButton* b = m_buttons[id - 1000];
        // setChecked emits toggled; blocked, the button shows the flags without its handler taking
        // this for a user's change.
        const QSignalBlocker blocker(b);
        b->setChecked(on);
    };
    set(kIdBold, flags & kBold);
    set(kIdItalic, flags & kItalic);
    set(kIdUnderline, flags & kUnderline);
    set(kIdTransparent, flags & kTransparent);
    // Goes through alignmentCode so that the buttons agree with the layout: with no alignment flag
    // set, left is shown.
    const int32_t align = alignmentCode(flags);
    set(kIdLeft, align == 0);
    set(kIdCenter, align == 2);
    set(kIdRight, align == 1);
    const int d = m_context.field->spec().direction();
    set(kIdDirRight, d == 0);
    set(kIdDirTop, d == 1);
    set(kIdDirLeft, d == 2);
    set(kIdDirBottom, d == 3);
}

void PropertiesDialog::updatePreview()
{
    // The field at its size on the page (fine scale: a normal page's rows count twice).
    const CadreRect& r = m_context.pageRect;
    // The absolute value allows for a rectangle whose edges are stored in reverse order.
    int32_t width = std::abs(r.right - r.left);
    int32_t height = std::abs(r.bottom - r.top);
    if (m_context.object && m_context.object->pageHeader && m_context.object->pageHeader->resolution != 1) {
        if (m_context.object->pageHeader->orientation == 1)
            width *= 2;
        else
            height *= 2;
    }
    if (width <= 0 || height <= 0) {
        width = 800;
        height = 200;
    }
    // Caps the image at 2256 x 2256, about 5 MB at one byte per pixel.
    width = std::min(width, 2256);
    height = std::min(height, 2256);
    // Shown at half the fine scale (about a screen's density), narrowed to
    // fit the dialog when the field is wider.
    QImage image = renderPreview(*m_context.field, width, height);
    QPixmap pixmap = QPixmap::fromImage(image);
    // The text is laid out at full size and only the picture shrinks, so line breaks stay those of
    // the unscaled rectangle. An image of 2256 x 600 halves to 1128 x 300, is limited to 900 x 300
    // and, keeping its proportions, ends at about 900 x 239.
    const QSize half(std::max(1, pixmap.width() / 2), std::max(1, pixmap.height() / 2));
    const QSize room(900, 400);
    pixmap = pixmap.scaled(half.boundedTo(room).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                           Qt::SmoothTransformation);
    m_preview->setPixmap(pixmap);
}

} // namespace perso
