// The message routine of the Qt programs (library orvalis_qtmessages).
//
// A program installs it once, after creating its QApplication and main
// window, and hands it to the core through orvalis::Messages:
//
//     orvalis::QtMessageSink sink(&mainWindow, [&](int part, const QString& text) {
//         statusBar.setPart(part, text);   // the window's status parts 0..2
//     });
//     orvalis::Messages messages(sink, branding.caption);
//     messages.setUnattended(settings.autoSend == 1);
//
// Boxes are modal QMessageBoxes on the owner (none: application-modal), with
// the caption, the buttons and icon of the style flags, plain text only, and
// named "message_<id>" ("message_-1" for a literal text). They return the
// MessageAnswer of the button pressed (Escape answers Cancel, or No when
// there is no Cancel, or OK). Call it on the GUI thread; from another
// thread, the call is handed to the GUI thread and waits for the answer.
#pragma once

#include "orvalis/base/messages.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace orvalis {

// Receives status-bar texts: part 0, 1 or 2 and the text.
using StatusTextHandler = std::function<void(int part, const QString& text)>;

class QtMessageSink final : public MessageSink {
public:
    explicit QtMessageSink(QWidget* owner = nullptr, StatusTextHandler status = {});

    void setOwner(QWidget* owner) { m_owner = owner; }
    void setStatusHandler(StatusTextHandler status) { m_status = std::move(status); }

    int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) override;
    void statusText(int part, std::string_view text) override;

private:
    [[nodiscard]] int showOnGuiThread(int id, const QString& text, const QString& caption, unsigned style);

    QPointer<QWidget> m_owner;
    StatusTextHandler m_status;
};

} // namespace orvalis
