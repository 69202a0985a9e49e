/*
 * Shows the send window for one open document: a page preview with a magnifier, the fax number
 * with its phone book, and buttons that lead to the other dialogs. `m_settings` is the working
 * copy that the handlers change and saveSettings() stores. Send tidies and checks the number, asks
 * for personalization values if the document has such fields, then hides the window while a
 * ProgressDialog transmits. That dialog's result decides what follows: accepted closes the window
 * through leave(), rejected brings it back. The handlers run inside trapped(), so an exception in
 * one of them does not end the event loop.
 */
#include "orvalis/dovsend/dovsend.h"

#include "orvalis/base/fault_trap.h"
#include "orvalis/doc/prn_import.h"
#include "orvalis/dovsend/quick_document.h"
#include "orvalis/dovsend/quick_rules.h"
#include "orvalis/pelodesk/captured_job.h"
#include "orvalis/pelodesk/tool_host.h"
#include "orvalis/statement/statement.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvalis::dovsend {
namespace {

// Runs a slot's work: an exception escaping it is logged under `where` and
// ends there, never in Qt's event loop.
template <typename Work>
void trapped(const char* where, Work&& work)
{
    (void)trapFaults(where, std::forward<Work>(work)); // logged; the window goes on
}

// Fixed widget sizes in pixels. The banner's pair is also an input of magnifierSource(), so
// changing it affects the magnifier as well as the layout.
constexpr int kPreviewWidth = 216;
constexpr int kPreviewHeight = 282;
constexpr int kBannerWidth = 520;
constexpr int kBannerHeight = 90;
// The not-configured notice is shown up to this many characters.
constexpr size_t kNoticeLength = 1023;

// Reads the whole file as raw bytes. `ok` must not be null; it tells whether the file could be
// opened, so an empty file gives true and a missing one false, both with an empty string.
std::string readFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The id becomes the object name, by which the button can be looked up, and `text` is taken as
// UTF-8. The parent owns the button, so callers keep a plain pointer.
QPushButton* button(QWidget* parent, const char* id, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(id));
    return b;
}

// Carries over just the three fields the web addresses are built from. The password is not copied,
// so the address functions never receive it.
Settings webSettings(const QuickSettings& s)
{
    Settings w;
    w.server = s.server;
    w.pseudo = s.pseudo;
    w.gfa = s.gfa;
    return w;
}

} // namespace

// The settings are read before the widgets are built, because the number field and the Buy button
// take their first values from them. The handlers are connected last, so filling the widgets runs
// none of them; the first page and the state of Send are set by direct calls instead.
MainWindow::MainWindow(DovsendServices& services, FaxDocument& document, pelodesk::ToolHost* tools, QWidget* parent)
    : QDialog(parent), m_services(services), m_document(document), m_tools(tools), m_messages(services.sink, "Orvalis")
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QString::fromUtf8(dovsendText(168)));
    setStyleSheet(QStringLiteral("QDialog { background: rgb(212, 208, 200); color: black; }"));
    // A false result makes saveSettings() return at once, so values that were never loaded cannot
    // replace the stored ones.
    m_settingsRead = readQuickSettings(services.registry, services.protection, m_settings, &m_settingsKey);
    // The baseline for saveSettings(): the settings as they were last known to be stored.
    m_stored = m_settings;
    // Decided once, here; leave() needs it before it may delete the document's file.
    m_capture = !document.path().empty() && isPrinterOutputFile(document.path());
    m_fieldNames = personalizationNames(document, tools);

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("1009"));
    m_banner->setFixedSize(kBannerWidth, kBannerHeight);
    m_banner->setFrameShape(QFrame::Panel);
    m_banner->setFrameShadow(QFrame::Sunken);
    m_banner->setAlignment(Qt::AlignCenter);

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("1010"));
    m_preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    // Without tracking, Qt reports mouse moves only while a button is held, and the magnifier
    // would not follow a plain hover.
    m_preview->setMouseTracking(true);
    m_preview->installEventFilter(this);
    m_preview->setFrameShape(QFrame::Box);

    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("1002"));
    m_updown = new QSpinBox(this);
    m_updown->setObjectName(QStringLiteral("1008"));
    // The box counts pages from 1; a document without pages still gets the range 1 to 1.
    m_updown->setRange(1, std::max(1, document.pageCount()));
    m_updown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_resolution = new QLabel(this);
    m_resolution->setObjectName(QStringLiteral("1031"));
    m_resolution->setText(QString::fromUtf8(dovsendText(documentFine(document) ? 170 : 169)));

    m_number = new QLineEdit(QString::fromStdString(m_settings.lastFax), this);
    m_number->setObjectName(QStringLiteral("1007"));
    // Qt also shortens text already in the field, so a longer stored number is cut to 31
    // characters here.
    m_number->setMaxLength(31);
    m_book = new QComboBox(this);
    m_book->setObjectName(QStringLiteral("1037"));
    bool bookOk = false;
    // `bookOk` is not consulted: a missing phone book reads as empty text, and an empty entry list
    // is what hides the box.
    const auto entries = parsePhoneBook(readFile(services.programFolder + "/annuaire.txt", &bookOk));
    // Shown as name and number; the item's data is the entry as the phone book lays it out.
    for (const auto& e : entries)
        m_book->addItem(QString::fromStdString(e.name + "   " + e.number), QString::fromStdString(phoneBookLine(e)));
    m_book->setVisible(!entries.empty());
    // Qt selects the first item added to an empty combo box; clearing that keeps the box from
    // showing an entry that is not in the number field.
    m_book->setCurrentIndex(-1);

    m_send = button(this, "1", "Send");
    auto* cancel = button(this, "2", "Cancel");
    auto* account = button(this, "1003", "Account");
    auto* setupButton = button(this, "1001", "Setup");
    auto* history = button(this, "1005", "History");
    auto* mailingButton = button(this, "1004", "Mailing");
    m_buy = button(this, "1036", "Buy");
    // Without a recharge address the button is drawn flat and its handler does nothing.
    m_buy->setFlat(m_settings.recharge.empty());
    m_send->setDefault(true);

    auto* numberLabel = new QLabel(tr("Fax number:"), this);
    auto* grid = new QGridLayout;
    grid->addWidget(numberLabel, 0, 0);
    grid->addWidget(m_number, 0, 1);
    grid->addWidget(m_book, 1, 0, 1, 2);
    grid->addWidget(m_resolution, 2, 0, 1, 2);
    auto* pages = new QHBoxLayout;
    pages->addWidget(m_counter);
    pages->addWidget(m_updown);
    pages->addStretch();
    grid->addLayout(pages, 3, 0, 1, 2);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_send, cancel, account, history, setupButton, mailingButton, m_buy})
        buttons->addWidget(b);
    buttons->addStretch();
    grid->addLayout(buttons, 4, 0, 1, 2);
    grid->setRowStretch(4, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_preview, 0, Qt::AlignTop);
    body->addLayout(grid, 1);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_banner, 0, Qt::AlignHCenter);
    top->addLayout(body);

    m_logo = QPixmap(QString::fromStdString(services.programFolder + "/softlogo.bmp"));
    showLogo();
    // Filling the field emitted no textEdited, so Send gets its first enabled state from this
    // call.
    numberEdited(m_number->text());
    showPage(0);
    // Needed for a document without pages, where showPage() returns before it reaches the counter.
    m_counter->setText(QStringLiteral("1/%1").arg(document.pageCount()));

    // The box counts from 1 and showPage() from 0: choosing 3 shows index 2.
    connect(m_updown, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { trapped("Dovsend page", [&] { showPage(v - 1); }); });
    // textEdited fires for typing, not for setText(), so code that sets the number itself must
    // call numberEdited() afterwards.
    connect(m_number, &QLineEdit::textEdited, this,
            [this](const QString& text) { trapped("Dovsend number", [&] { numberEdited(text); }); });
    connect(m_number, &QLineEdit::editingFinished, this,
            [this] { trapped("Dovsend number", [this] { numberFinished(); }); });
    // `activated` also fires when the current entry is picked again, so the user can restore its
    // number after editing the field.
    connect(m_book, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        trapped("Dovsend phone book", [&] {
            m_number->setText(QString::fromStdString(numberOfLine(m_book->itemData(i).toString().toStdString())));
            numberEdited(m_number->text());
        });
    });
    connect(m_send, &QPushButton::clicked, this, [this] { trapped("Dovsend send", [this] { send(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { trapped("Dovsend cancel", [this] { leave(); }); });
    connect(account, &QPushButton::clicked, this, [this] {
        trapped("Dovsend account", [this] {
            pelodesk::OpenWebPage(m_services.launcher, pelodesk::balanceAddress(webSettings(m_settings)));
        });
    });
    connect(history, &QPushButton::clicked, this, [this] {
        trapped("Dovsend history", [this] {
            pelodesk::OpenWebPage(m_services.launcher, pelodesk::acknowledgementAddress(webSettings(m_settings)));
        });
    });
    connect(setupButton, &QPushButton::clicked, this, [this] { trapped("Dovsend setup", [this] { setup(); }); });
    connect(mailingButton, &QPushButton::clicked, this, [this] { trapped("Dovsend mailing", [this] { mailing(); }); });
    connect(m_buy, &QPushButton::clicked, this, [this] {
        trapped("Dovsend buy", [this] {
            if (!m_settings.recharge.empty())
                pelodesk::OpenWebPage(m_services.launcher, m_settings.recharge);
        });
    });
}

// Catches settings still unsaved when the window goes without passing through leave().
MainWindow::~MainWindow()
{
    saveSettings();
}

// The baseline moves forward only after a successful write. After a failure the difference
// remains, and the next call tries it again.
void MainWindow::saveSettings()
{
    if (!m_settingsRead)
        return;
    if (writeChangedSettings(m_services.registry, m_services.protection, m_settingsKey, m_stored, m_settings))
        m_stored = m_settings;
}

// Shows a notice when the account name, group or server is missing. The text comes from
// noconfig.txt in the program folder, with a built-in one if that cannot be opened. The password
// is not part of this test; send() checks it.
void MainWindow::checkAccount()
{
    if (!m_settings.pseudo.empty() && !m_settings.gfa.empty() && !m_settings.server.empty())
        return;
    bool ok = false;
    std::string notice = readFile(m_services.programFolder + "/noconfig.txt", &ok);
    if (!ok)
        notice = dovsendText(174);
    m_messages.showText(notice.substr(0, kNoticeLength), kMbOk | kMbIconExclamation);
}

// Takes an index from 0. If there is no such page, the page shown before stays, along with
// `m_page` and the counter. The image is first made from the stored raster, then replaced by the
// tool host's rendering if that yields data, so a page without a rendering is still shown.
// `m_page` and `m_pageImage` are what magnify() works from, and must change together.
void MainWindow::showPage(int index)
{
    const FaxPage* page = m_document.pageAt(index);
    if (!page)
        return;
    m_page = index;
    m_pageImage = statement::monoPageImage(page->raster.data(), page->header.width, page->header.rows, page->stride);
    if (m_tools) {
        int32_t stride = 0;
        auto rendered = m_tools->renderPageForOutput(*page, false, &stride);
        if (!rendered.empty())
            m_pageImage = statement::monoPageImage(rendered.data(), page->header.width, page->header.rows, stride);
    }
    // The one-bit image becomes greyscale first, because smooth scaling needs grey levels to blend
    // lines into. The contents rectangle leaves out the label's frame, and the page is stretched
    // to fill it.
    m_preview->setPixmap(QPixmap::fromImage(
        m_pageImage.convertToFormat(QImage::Format_Grayscale8)
            .scaled(m_preview->contentsRect().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    m_counter->setText(QStringLiteral("%1/%2").arg(index + 1).arg(m_document.pageCount()));
}

// Judges the number as it would be rewritten but leaves the field as typed, so text and cursor do
// not jump under the user's hands.
void MainWindow::numberEdited(const QString& text)
{
    const std::string rewritten = rewriteNumber(text.toStdString(), m_settings.defaultCountryCode);
    m_send->setEnabled(numberValid(rewritten));
}

// Puts the rewritten number into the field once editing ends. setText() emits no textEdited, hence
// the direct call that updates Send.
void MainWindow::numberFinished()
{
    m_number->setText(QString::fromStdString(rewriteNumber(m_number->text().toStdString(), m_settings.defaultCountryCode)));
    numberEdited(m_number->text());
}

// Watches the preview without consuming its events: the base class's answer is returned, also when
// the work above threw.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    trapped("Dovsend preview", [&] {
        if (watched == m_preview) {
            if (event->type() == QEvent::MouseMove) {
                const auto* move = static_cast<QMouseEvent*>(event);
                magnify(move->position().toPoint().x(), move->position().toPoint().y());
            } else if (event->type() == QEvent::Leave) {
                showLogo();
            }
        }
    });
    return QDialog::eventFilter(watched, event);
}

// Cuts the area under the mouse out of the full-size page image, not out of the reduced preview,
// so the banner shows real detail. The coordinates are relative to the preview label.
void MainWindow::magnify(int x, int y)
{
    const FaxPage* page = m_document.pageAt(m_page);
    if (!page)
        return;
    // More than 2000 rows counts as fine resolution.
    const bool fine = page->header.rows > 2000;
    const SourceRect r = magnifierSource(x, y, m_preview->width(), m_preview->height(), m_pageImage.width(),
                                         m_pageImage.height(), fine, kBannerWidth, kBannerHeight);
    // A standard fax page has half as many rows per inch as a fine one, so its cut is doubled in
    // height to look right: 45 rows become 90, while on a fine page they stay 45.
    m_bannerImage = m_pageImage.copy(r.left, r.top, r.width, r.height)
                        .convertToFormat(QImage::Format_Grayscale8)
                        .scaled(r.width, fine ? r.height : r.height * 2);
    m_banner->setPixmap(QPixmap::fromImage(m_bannerImage));
}

// Drops the magnified image and restores the logo; if softlogo.bmp could not be loaded, the pixmap
// is null and the name is shown as text.
void MainWindow::showLogo()
{
    m_bannerImage = QImage();
    if (!m_logo.isNull())
        m_banner->setPixmap(m_logo.scaled(m_banner->size(), Qt::KeepAspectRatio));
    else
        m_banner->setText(QStringLiteral("Orvalis"));
}

// The number is rewritten first, so the same string is stored, checked and later dialled.
// Incomplete account data ends in a message, with the window still open. A document without
// personalization fields goes straight to startSending().
void MainWindow::send()
{
    numberFinished();
    m_settings.lastFax = m_number->text().toStdString();
    saveSettings();
    if (!numberValid(m_settings.lastFax))
        return;
    if (m_settings.pseudo.empty() || m_settings.gfa.empty() || m_settings.passwd.empty() || m_settings.server.empty()) {
        m_messages.showText(dovsendText(150), kMbOk | kMbIconExclamation);
        return;
    }
    if (m_fieldNames.empty()) {
        startSending({});
        return;
    }
    // The one recipient's values of the document's personalization fields
    // first; Cancel sends nothing.
    if (m_form)
        return;
    // A non-null `m_form` marks the form as open, so a second Send returns above and cannot open
    // another.
    m_form = new PersonalizationForm(m_messages, m_fieldNames, m_fieldValues, this);
    // The pointer is cleared first, so that Send works again whatever follows. The form is still
    // emitting its signal here, so deleteLater() puts off its deletion and its values can still be
    // read. They are kept after Cancel too and fill the next form.
    connect(m_form, &QDialog::finished, this, [this](int result) {
        trapped("Dovsend personalization", [&] {
            PersonalizationForm* form = m_form;
            m_form = nullptr;
            form->deleteLater();
            m_fieldValues = form->values();
            if (result == QDialog::Accepted)
                startSending(form->personalization());
        });
    });
    m_form->open();
}

// The new dialog starts transmitting in its constructor. Assigning it destroys the dialog of an
// earlier attempt, if there was one. It gets no parent, since the unique_ptr owns it.
void MainWindow::startSending(std::string personalization)
{
    hide();
    m_progressDialog =
        std::make_unique<ProgressDialog>(m_services, m_settings, m_document, m_tools, std::move(personalization), nullptr);
    // Accepted means the user is finished with this fax; rejected returns to the window, where the
    // number can be changed and sent again.
    connect(m_progressDialog.get(), &QDialog::finished, this, [this](int result) {
        trapped("Dovsend progress closed", [&] {
            if (result == QDialog::Accepted) {
                leave();
            } else {
                show();
            }
        });
    });
    m_progressDialog->open();
}

void MainWindow::setup()
{
    ConfigDialog dialog(m_services, m_settings, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_settings = dialog.values();
        saveSettings();
        // The default country code may have changed, which can alter whether the number in the
        // field is valid.
        numberEdited(m_number->text());
    }
}

// Hands the document to the pelodesk program and closes this window. The settings are saved before
// the start is tried, so the number is kept even if it fails; then the window stays open and
// `m_end` is unchanged.
void MainWindow::mailing()
{
    m_settings.lastFax = rewriteNumber(m_number->text().toStdString(), m_settings.defaultCountryCode);
    saveSettings();
    // Cleared so that an older error is not reported for this start; if it is still 0 after a
    // failure, a fixed text is shown.
    errno = 0;
    if (!m_services.launcher.spawn({m_services.programFolder + "/pelodesk", m_document.path()})) {
        // Copied at once, because the calls that follow may change errno.
        const int error = errno;
        m_messages.showText(error ? std::strerror(error) : "The program could not be started", "ERROR",
                            kMbOk | kMbIconStop);
        m_messages.showText(dovsendText(145), kMbOk | kMbIconStop);
        return;
    }
    m_end = DovsendEnd::Mailing;
    close();
}

// Reached from Cancel and from an accepted progress dialog. The capture file goes only if both
// tests hold: it was printer output at the start, and the watcher handed it over.
void MainWindow::leave()
{
    m_end = DovsendEnd::Done;
    saveSettings();
    // Only a print job the watcher handed over is ours to delete; a ".plr" or
    // a converted PDF, picture or text is the user's own file.
    if (m_capture && pelodesk::isHandedOverByWatcher(m_services.registry, m_document.path()))
        std::remove(m_document.path().c_str());
    close();
}

} // namespace orvalis::dovsend
