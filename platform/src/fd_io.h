// Whole reads and writes on a file descriptor, for the platform's files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace orvalis::fdio {

// Reads exactly size bytes; false on an error or an early end of file.
inline bool readFully(int fd, void* data, size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all size bytes; false on an error.
inline bool writeFully(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace orvalis::fdio
