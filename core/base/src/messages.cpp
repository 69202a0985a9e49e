/*
 * Turns message ids and printf-style arguments into finished text and hands it to the sink. The
 * variadic show methods meet in showV, which looks up the format, fills it in and returns the
 * sink's answer; ready-made text skips the lookup. Unattended mode holds back every box except
 * those of showAlways, and leaves status text alone.
 */
#include "orvalis/base/messages.h"

#include <cstdio>
#include <vector>

namespace orvalis {

std::string formatTextV(const char* format, va_list args)
{
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // the second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n leaves out the terminating zero: 511 characters still fit into small, 512 need the larger
    // buffer of 513.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

Messages::Messages(MessageSink& sink, std::string caption)
    : m_sink(sink), m_caption(std::move(caption)) { }

int Messages::showV(bool always, unsigned style, int id, va_list args)
{
    if (m_unattended && !always)
        return kIdNone;
    const char* format = stringTableText(id);
    // An id without a text still gives a box, such as "(message 999)", so the caller gets a real
    // answer.
    std::string text = format ? formatTextV(format, args) : formatText("(message %d)", id);
    return m_sink.messageBox(id, text, m_caption, style);
}

int Messages::show(unsigned style, int id, ...)
{
    va_list args;
    va_start(args, id);
    int answer = showV(false, style, id, args);
    va_end(args);
    return answer;
}

int Messages::showAlways(unsigned style, int id, ...)
{
    va_list args;
    va_start(args, id);
    int answer = showV(true, style, id, args);
    va_end(args);
    return answer;
}

int Messages::showText(std::string_view text, unsigned style)
{
    return showText(text, m_caption, style);
}

int Messages::showText(std::string_view text, std::string_view caption, unsigned style)
{
    if (m_unattended)
        return kIdNone;
    // The id -1 tells the sink that the text did not come from the string table.
    return m_sink.messageBox(-1, text, caption, style);
}

void Messages::status(int part, int id, ...)
{
    if (part < 0 || part > 2)
        return;
    const char* format = stringTableText(id);
    // Unlike a box, a status line with an unknown id is dropped, since nobody waits for an answer.
    if (!format)
        return;
    va_list args;
    va_start(args, id);
    std::string text = formatTextV(format, args);
    va_end(args);
    m_sink.statusText(part, text);
}

void Messages::statusText(int part, std::string_view text)
{
    if (part < 0 || part > 2)
        return;
    m_sink.statusText(part, text);
}

} // namespace orvalis
