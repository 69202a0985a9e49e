// The NetInterface functions over a session's Transport (the owner handed to
// the tools). No exception leaves them, as they are called from plug-in code.
#include "orvalis/net/transport.h"

#include "session_common.h"

#include <cstdint>

namespace orvalis {
namespace {

int32_t connectionOf(void* connection)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(connection));
}

int32_t netSendCommand(void* owner, void* connection, const char* text)
{
    try {
        return static_cast<Transport*>(owner)->SendCommand(connectionOf(connection), commandArgument(text ? text : ""));
    } catch (...) {
        return -1;
    }
}

int32_t netReadReply(void* owner, void* connection)
{
    try {
        return static_cast<Transport*>(owner)->ReadReply(connectionOf(connection));
    } catch (...) {
        return -2;
    }
}

int32_t netSendBytes(void* owner, void* connection, const void* bytes, int32_t length)
{
    try {
        if (length < 0 || (length > 0 && !bytes))
            return -1;
        return static_cast<int32_t>(static_cast<Transport*>(owner)->SendBytes(connectionOf(connection), bytes,
                                                                              static_cast<size_t>(length)));
    } catch (...) {
        return -1;
    }
}

} // namespace

NetInterface transportNetInterface(int connection)
{
    return NetInterface{reinterpret_cast<void*>(static_cast<intptr_t>(connection)), netSendCommand, netReadReply,
                        netSendBytes};
}

} // namespace orvalis
