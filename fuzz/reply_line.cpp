// Feeds server bytes to the transport's reply reader through a socket pair:
// lines of any length, stray carriage returns, codes anywhere, a connection
// that ends in the middle of a line. Every reply must be a code 0..999 or -2,
// and the reply line must stay within its 512 bytes. The same bytes, cut into
// receives of 255, go through the quick sender's follow-up line splitter.
#include "orvalis/net/quick_session.h"
#include "orvalis/net/transport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Inputs beyond what a socket pair buffers without a reader are cut, so the
// write below never blocks.
constexpr size_t kMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        size = kMaxInput;
    for (size_t at = 0; at < size; at += 255) {
        const std::string_view receive(reinterpret_cast<const char*>(data) + at, std::min<size_t>(255, size - at));
        for (const std::string& line : orvalis::quickFollowUpLines(receive))
            if (line.size() > receive.size() || line.find('\r') != std::string::npos)
                std::abort();
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    int buffer = static_cast<int>(kMaxInput * 2);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(pair[1], data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(pair[1]);

    orvalis::SilentMessageSink sink;
    orvalis::Messages messages(sink, "fuzz");
    messages.setUnattended(true);
    orvalis::ConnectionSlot slot;
    if (!slot.attach(pair[0])) {
        ::close(pair[0]);
        return 0;
    }
    orvalis::Transport transport(messages, slot);
    for (;;) {
        const int code = transport.ReadReply(pair[0]);
        if (code == -2)
            break;
        if (code < 0 || code > 999)
            std::abort();
        if (std::strlen(transport.replyLine()) > 511)
            std::abort();
        (void)transport.replyText();
    }
    transport.CloseConnection(pair[0]);
    return 0;
}
