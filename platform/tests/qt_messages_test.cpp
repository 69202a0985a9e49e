/*
 * Checks the Qt message sink on real modal boxes: the buttons, icon and texts a style gives, and
 * the answer a button or Escape returns. messageBox() blocks its caller until the box closes, so
 * each test first arms answerNextBox(), whose timer fires while the box is open, copies it into a
 * Seen and closes it. One test does this on the GUI thread for a table of styles, the other from a
 * worker thread while the GUI thread runs events.
 */
#include "orvalis/platform/qt_messages.h"
#include "qt_application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace orvalis {
namespace {

using test::application;

struct Seen {
    QString title, text, objectName;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Waits for the message box, notes what it shows and presses a button (or
// Escape when button is NoButton).
void answerNextBox(Seen& seen, QMessageBox::StandardButton button)
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    // seen is held by reference and must outlive the box; button and poll are copied, as they end
    // with this function.
    QObject::connect(poll, &QTimer::timeout, [&seen, button, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the press, so no later tick answers a second box. deleteLater() is needed
        // because the timer is still inside its own signal.
        poll->stop();
        poll->deleteLater();
        seen = {box->windowTitle(), box->text(), box->objectName(), box->icon(), box->standardButtons()};
        if (button == QMessageBox::NoButton) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
        } else {
            // button() gives null for a button the box lacks, so a row's press must be among its
            // buttons.
            box->button(button)->click();
        }
    });
    poll->start();
}

struct BoxRow {
    // Becomes part of the gtest name: letters, digits and underscores, unique in the table.
    const char* name;
    unsigned style;
    QMessageBox::StandardButton press;
    int answer;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};

class QtBox : public ::testing::TestWithParam<BoxRow> { };

TEST_P(QtBox, ShowsTheStyleAndAnswersTheButtonPressed)
{
    application();
    const BoxRow& row = GetParam();
    QtMessageSink sink;
    Seen seen;
    answerNextBox(seen, row.press);
    EXPECT_EQ(sink.messageBox(61, "test fax number [0123]\n<b>not bold</b>", "Orvalis 2.2.13.4 EN", row.style),
              row.answer);
    EXPECT_EQ(seen.title, "Orvalis 2.2.13.4 EN");
    EXPECT_EQ(seen.text, "test fax number [0123]\n<b>not bold</b>");
    EXPECT_EQ(seen.objectName, "message_61");
    EXPECT_EQ(seen.buttons, row.buttons);
    EXPECT_EQ(seen.icon, row.icon);
}

// The Escape rows both have a Cancel button, which Escape stands for: kMbYesNoCancel with NoButton
// expects kIdCancel, and NoIcon as its style names no icon.
INSTANTIATE_TEST_SUITE_P(
    Rows, QtBox,
    ::testing::Values(
        BoxRow{"ok_warning", kMbOk | kMbIconExclamation, QMessageBox::Ok, kIdOk, QMessageBox::Ok, QMessageBox::Warning},
        BoxRow{"yes_no_question_no", kMbYesNo | kMbIconQuestion, QMessageBox::No, kIdNo,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Question},
        BoxRow{"yes_no_cancel_escape", kMbYesNoCancel, QMessageBox::NoButton, kIdCancel,
               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoIcon},
        BoxRow{"retry_cancel_stop", kMbRetryCancel | kMbIconStop, QMessageBox::Retry, kIdRetry,
               QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Critical},
        BoxRow{"ok_cancel_information_escape", kMbOkCancel | kMbIconInformation, QMessageBox::NoButton, kIdCancel,
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Information}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(QtSink, WorkerThreadBoxIsShownOnTheGuiThreadAndStatusTextsArrive)
{
    QApplication& app = application();
    std::vector<std::pair<int, QString>> status;
    QtMessageSink sink(nullptr, [&](int part, const QString& text) { status.emplace_back(part, text); });
    Seen seen;
    answerNextBox(seen, QMessageBox::Yes);
    int answer = -100;
    // Needs no atomic: the queued lambda sets it on the GUI thread, the one that reads it below.
    bool done = false;
    std::thread worker([&] {
        answer = sink.messageBox(-1, "from the worker", "Caption", kMbYesNo);
        sink.statusText(2, "Protocole : End of session");
        sink.statusText(3, "ignored");
        QMetaObject::invokeMethod(
            &app, [&] { done = true; }, Qt::QueuedConnection);
    });
    // Joining before this loop would deadlock: the worker waits in messageBox() for a box that
    // only this thread can show.
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(answer, kIdYes);
    EXPECT_EQ(seen.objectName, "message_-1");
    // Two status calls, one entry: part 2 reaches the callback and part 3 is dropped.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, 2);
    EXPECT_EQ(status[0].second, "Protocole : End of session");
}

} // namespace
} // namespace orvalis
