// Helpers shared by the two session variants.
#pragma once

#include "orvalis/base/messages.h"
#include "orvalis/net/net_interface.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace orvalis {

// The string-table text of id, "" when the table has none.
inline std::string tableText(int id)
{
    const char* text = stringTableText(id);
    return text ? text : "";
}

// The string-table text of id formatted with the arguments (the table's
// formats take the arguments their messages document).
inline std::string tableFormat(int id, ...)
{
    const char* format = stringTableText(id);
    if (!format)
        return {};
    va_list args;
    va_start(args, id);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

// A command line as it goes on the wire: a carriage return or line feed inside
// an argument (a comment, a recipient's value) would end the command early and
// start another one, so each becomes a space.
inline std::string commandArgument(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

// The record through which the tools of a page talk to the server over
// connection; the owner handed to QueryNetData with it is the session's
// Transport.
NetInterface transportNetInterface(int connection);

} // namespace orvalis
