// The message routine: every message box and status-bar text of the suite goes
// through here, so programs show them with Qt, tests answer them from a script
// and unattended runs show nothing.
#pragma once

#include "orvalis/base/string_ids.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace orvalis {

// Button and icon flags of a message box (the values of the classic message-box API).
enum MessageStyle : unsigned {
    kMbOk = 0x0000,
    kMbOkCancel = 0x0001,
    kMbYesNoCancel = 0x0003,
    kMbYesNo = 0x0004,
    kMbRetryCancel = 0x0005,
    // The suite's own set: "Save as...", "Discard" and "Cancel", answered
    // kIdYes (save under a new name), kIdNo (discard) or kIdCancel.
    kMbSaveAsDiscardCancel = 0x0008,
    kMbButtonMask = 0x000F,
    kMbIconStop = 0x0010,
    kMbIconQuestion = 0x0020,
    kMbIconExclamation = 0x0030,
    kMbIconInformation = 0x0040,
    kMbIconMask = 0x00F0,
};

// The button a message box was closed with; 0 means nothing was shown.
enum MessageAnswer : int {
    kIdNone = 0,
    kIdOk = 1,
    kIdCancel = 2,
    kIdRetry = 4,
    kIdYes = 6,
    kIdNo = 7,
};

// Shows message boxes and status texts. One implementation per program (Qt),
// a scripted one for tests. Called on the thread that owns the user interface
// unless an implementation says otherwise.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows text in a box with the caption and style; returns the MessageAnswer.
    // id is the string-table message the text came from, or -1 for a literal text.
    virtual int messageBox(int id, std::string_view text, std::string_view caption, unsigned style) = 0;
    // Puts text into status-bar part 0, 1 or 2 (callers never pass another part).
    virtual void statusText(int part, std::string_view text) = 0;
};

// A sink that shows nothing: every box answers kIdNone, status texts are dropped.
class SilentMessageSink final : public MessageSink {
public:
    int messageBox(int, std::string_view, std::string_view, unsigned) override { return kIdNone; }
    void statusText(int, std::string_view) override { }
};

// The text of string-table message id, or nullptr when the table has none.
const char* stringTableText(int id);

// printf-style formatting into a std::string (the format is always one of ours).
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list args);

// The shell helpers: string-table messages with the application caption.
// While unattended, show() displays nothing and returns kIdNone, so questions
// count as not answered with Yes; showAlways() displays even then.
class Messages {
public:
    Messages(MessageSink& sink, std::string caption);

    void setCaption(std::string caption) { m_caption = std::move(caption); }
    const std::string& caption() const { return m_caption; }
    void setUnattended(bool unattended) { m_unattended = unattended; }
    bool unattended() const { return m_unattended; }
    MessageSink& sink() { return m_sink; }

    // Message id of the string table, formatted with the arguments.
    int show(unsigned style, int id, ...);
    int showAlways(unsigned style, int id, ...);
    // A literal text; the caption defaults to the application caption.
    int showText(std::string_view text, unsigned style);
    int showText(std::string_view text, std::string_view caption, unsigned style);

    // Status bar: string-table id or literal text into part 0..2; parts 3 and
    // above are ignored.
    void status(int part, int id, ...);
    void statusText(int part, std::string_view text);

private:
    int showV(bool always, unsigned style, int id, va_list args);

    MessageSink& m_sink;
    std::string m_caption;
    bool m_unattended = false;
};

} // namespace orvalis
