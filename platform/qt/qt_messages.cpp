/*
 * Shows the core's messages as Qt message boxes and passes status texts to a handler, from
 * whichever thread the call comes. A box request is converted to Qt strings and shown directly on
 * the GUI thread; from another thread it is queued there and the caller blocks until the user has
 * answered. Status texts are queued without waiting. The style bits are translated to Qt buttons
 * and an icon on the way in, and the pressed button back to the core's answer code on the way out.
 */
#include "orvalis/platform/qt_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QThread>

namespace orvalis {

namespace {

// The save-as style uses the same three buttons as Yes/No/Cancel, so its answers are Yes and No
// too; only the labels are changed later. An unknown style gets a lone OK, so a box can always be
// closed.
QMessageBox::StandardButtons buttonsOf(unsigned style)
{
    switch (style & kMbButtonMask) {
    case kMbOkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case kMbYesNoCancel:
    case kMbSaveAsDiscardCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case kMbYesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case kMbRetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(unsigned style)
{
    switch (style & kMbIconMask) {
    case kMbIconStop:
        return QMessageBox::Critical;
    case kMbIconQuestion:
        return QMessageBox::Question;
    case kMbIconExclamation:
        return QMessageBox::Warning;
    case kMbIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// A value outside these five, such as NoButton, gives kIdNone.
int answerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return kIdOk;
    case QMessageBox::Cancel:
        return kIdCancel;
    case QMessageBox::Retry:
        return kIdRetry;
    case QMessageBox::Yes:
        return kIdYes;
    case QMessageBox::No:
        return kIdNo;
    default:
        return kIdNone;
    }
}

// Also false when there is no application object, so callers test for that case separately.
bool onGuiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QtMessageSink::QtMessageSink(QWidget* owner, StatusTextHandler status)
    : m_owner(owner), m_status(std::move(status))
{
}

// Must run on the GUI thread, since it creates a widget. exec() runs a nested event loop, so other
// events are still handled while the box is open.
int QtMessageSink::showOnGuiThread(int id, const QString& text, const QString& caption, unsigned style)
{
    QMessageBox box(iconOf(style), caption, text, buttonsOf(style), m_owner.data());
    // Texts may carry file names and server replies: never rich text.
    box.setTextFormat(Qt::PlainText);
    // Named by its string-table id, so tests and screenshots find it.
    box.setObjectName(QStringLiteral("message_%1").arg(id));
    auto buttons = buttonsOf(style);
    // The affirmative button is the default: Yes if present, else Retry, else OK. For
    // Retry/Cancel, Enter therefore answers Retry.
    QMessageBox::StandardButton first = buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes
        : buttons.testFlag(QMessageBox::Retry)                             ? QMessageBox::Retry
                                                                           : QMessageBox::Ok;
    box.setDefaultButton(first);
    if ((style & kMbButtonMask) == kMbSaveAsDiscardCancel) {
        // button() cannot return null here, because buttonsOf() gave this style both Yes and No.
        box.button(QMessageBox::Yes)->setText(QString::fromUtf8("Save as\u2026"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Discard"));
    }
    // The least committing button is taken: Cancel if present, else No, else OK. Yes/No answers No
    // on Escape.
    QMessageBox::StandardButton escape = buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel
        : buttons.testFlag(QMessageBox::No)                                    ? QMessageBox::No
                                                                               : QMessageBox::Ok;
    box.setEscapeButton(escape);
    // m_owner is a QPointer, so an owner deleted in the meantime reads as null and counts as none.
    if (!m_owner)
        box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    auto* clicked = box.clickedButton();
    // With no clicked button recorded, the answer is the one Escape would give.
    return clicked ? answerOf(box.standardButton(clicked)) : answerOf(escape);
}

int QtMessageSink::messageBox(int id, std::string_view text, std::string_view caption, unsigned style)
{
    // A string_view need not end in a zero byte, so the length is passed along.
    QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString qcaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    if (!QCoreApplication::instance())
        return kIdNone;
    if (onGuiThread())
        return showOnGuiThread(id, qtext, qcaption, style);
    int answer = kIdNone;
    // The blocking call lets the lambda use these locals by reference. On the GUI thread it would
    // deadlock, which the check above prevents; the GUI thread must be running its event loop for
    // the call to return.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { answer = showOnGuiThread(id, qtext, qcaption, style); },
        Qt::BlockingQueuedConnection);
    return answer;
}

void QtMessageSink::statusText(int part, std::string_view text)
{
    if (part < 0 || part > 2 || !m_status)
        return;
    QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Without an application there is no thread to hand over to, so the handler runs on the
    // caller's thread.
    if (onGuiThread() || !QCoreApplication::instance()) {
        m_status(part, qtext);
        return;
    }
    // The lambda runs after this method has returned, so it holds its own copies of the handler
    // and text. A handler set later does not affect texts already queued.
    StatusTextHandler status = m_status;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status, part, qtext] { status(part, qtext); },
        Qt::QueuedConnection);
}

} // namespace orvalis
