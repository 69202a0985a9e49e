/*
 * Gathers the figures of a fax document and shows them in a modal dialog where nothing can be
 * edited. summarizeDocument takes the current page's settings from its header, then passes
 * estimateDocument a page source that renders a page through the ToolHost whenever one is asked
 * for. The outcome is a plain DocumentSummary, and the dialog constructor lays out that struct
 * without touching the document or the tools. Controls carry numeric ids as object names, so code
 * that looks them up depends on those strings.
 */
#include "orvalis/pelodesk/document_properties.h"

#include "orvalis/codec/page_codec.h"
#include "orvalis/pelodesk/tool_host.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvalis::pelodesk {
namespace {

// The pages rendered for output, one at a time.
class RenderedPages final : public t4::OutputPageSource {
public:
    // Document and tools are held by reference, so both have to outlive this source.
    RenderedPages(const FaxDocument& document, ToolHost& tools)
        : m_document(document), m_tools(tools) { }
    bool renderPage(int index, t4::RasterView& view) override
    {
        // A missing page and an empty rendering both end in false with the caller's view left
        // untouched.
        const FaxPage* page = m_document.pageAt(index);
        if (!page)
            return false;
        int32_t stride = 0;
        m_image = m_tools.renderPageForOutput(*page, false, &stride);
        if (m_image.empty())
            return false;
        // The view points into m_image, so it is valid until the next renderPage call or the end
        // of this object. Width and rows come from the page header and the stride from the
        // renderer, so the image has to agree with the header.
        view = t4::RasterView{m_image.data(), page->header.width, page->header.rows, static_cast<size_t>(stride),
                              page->header.resolution,
                              page->header.orientation == kLandscape ? t4::Orientation::Landscape
                                                                     : t4::Orientation::Portrait};
        return true;
    }

private:
    const FaxDocument& m_document;
    ToolHost& m_tools;
    std::vector<uint8_t> m_image;
};

// The parent owns the returned field. Being read-only rather than disabled, its text can still be
// selected and copied.
QLineEdit* figure(QWidget* parent, int id, const QString& text, Qt::Alignment alignment)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    edit->setAlignment(alignment);
    edit->setMaximumWidth(110);
    return edit;
}

// Shows a setting as a button that cannot be operated: pressed gives the state, and disabling it
// keeps the user from changing it.
QRadioButton* pushLike(QWidget* parent, int id, const QString& text, bool pressed)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(QString::number(id));
    // Two pairs share the box: each button stands for itself.
    button->setAutoExclusive(false);
    // Exclusivity has to be off by now. The four buttons have the same parent, so checking
    // Portrait would otherwise release the resolution button.
    button->setChecked(pressed);
    button->setEnabled(false);
    return button;
}

} // namespace

DocumentSummary summarizeDocument(const FaxDocument& document, ToolHost& tools)
{
    DocumentSummary s;
    s.pages = document.pageCount();
    // A negative index becomes 0. If pageAt then yields no page, the resolution and orientation
    // members keep their defaults.
    s.currentIndex = std::max(0, document.currentIndex());
    if (const FaxPage* page = document.pageAt(s.currentIndex)) {
        s.fine = page->header.resolution == kFine;
        s.orientationCopy = page->header.orientationCopy;
    }
    RenderedPages rendered(document, tools);
    // The source is a local object, so the estimate must finish with it before returning.
    s.estimate = estimateDocument(document, s.currentIndex, &rendered);
    return s;
}

DocumentPropertiesDialog::DocumentPropertiesDialog(const DocumentSummary& s, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IDD_DOC_PROPERTIES"));
    setWindowTitle(QStringLiteral("Document properties"));
    setModal(true);
    auto* top = new QVBoxLayout(this);

    auto* current = new QGroupBox(QStringLiteral("Current page"), this);
    auto* grid = new QGridLayout(current);
    // The index counts from 0 and the label from 1, so index 0 is shown as 1.
    auto* number = new QLabel(QString::number(static_cast<unsigned>(s.currentIndex + 1)), current);
    number->setObjectName(QStringLiteral("1113"));
    number->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    number->setMinimumWidth(40);
    number->setAlignment(Qt::AlignCenter);
    grid->addWidget(number, 0, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Resolution"), current), 1, 0);
    auto* resolution = new QHBoxLayout;
    // Both buttons derive from the same flag, one negated, so exactly one of the pair is pressed.
    resolution->addWidget(pushLike(current, 1123, QStringLiteral("  96dpi \n(normal)"), !s.fine));
    resolution->addWidget(pushLike(current, 1124, QStringLiteral("192dpi \n  (fine)"), s.fine));
    grid->addLayout(resolution, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Orientation"), current), 2, 0);
    auto* orientation = new QHBoxLayout;
    // A value other than 0 or 1 leaves both orientation buttons released.
    orientation->addWidget(pushLike(current, 1125, QStringLiteral("Portrait"), s.orientationCopy == 0));
    orientation->addWidget(pushLike(current, 1126, QStringLiteral("Landscape"), s.orientationCopy == 1));
    grid->addLayout(orientation, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("G3 Compression"), current), 3, 0);
    auto* size = new QHBoxLayout;
    size->addWidget(figure(current, 1152, QString::asprintf("%i", static_cast<int>(s.estimate.currentPageBytes)),
                           Qt::AlignRight));
    size->addWidget(new QLabel(QStringLiteral("bytes"), current));
    size->addStretch(1);
    grid->addLayout(size, 3, 1);
    top->addWidget(current);

    auto* documentBox = new QGroupBox(QStringLiteral("Document"), this);
    auto* row = new QHBoxLayout(documentBox);
    row->addWidget(new QLabel(QStringLiteral("Number of pages :"), documentBox));
    auto* pages = new QLabel(QString::number(static_cast<unsigned>(s.pages)), documentBox);
    pages->setObjectName(QStringLiteral("1112"));
    row->addWidget(pages);
    row->addStretch(1);
    top->addWidget(documentBox);

    auto* times = new QGroupBox(QStringLiteral("Time for sending this fax"), this);
    auto* timeGrid = new QGridLayout(times);
    // The speeds fill the grid column by column, three rows deep, each taking a label column and a
    // value column. Entry 4 lands in row 1 with its label in column 2, its time in column 3 and
    // the id 1157. The estimate's seconds must have an entry for each line speed.
    for (size_t i = 0; i < t4::kLineSpeeds.size(); ++i) {
        const int r = static_cast<int>(i % 3);
        const int c = static_cast<int>(i / 3) * 2;
        timeGrid->addWidget(new QLabel(QString::number(t4::kLineSpeeds[i]), times), r, c);
        timeGrid->addWidget(figure(times, 1153 + static_cast<int>(i),
                                   QString::asprintf("%i''", static_cast<int>(s.estimate.seconds[i])),
                                   Qt::AlignCenter),
                            r, c + 1);
    }
    top->addWidget(times);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    top->addLayout(buttons);
}

} // namespace orvalis::pelodesk
