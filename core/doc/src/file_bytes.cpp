// FileBytes over a file descriptor (positioned reads) and over memory.
#include "orvalis/doc/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis {

namespace {

class DescriptorBytes final : public FileBytes {
public:
    DescriptorBytes(int fd, uint64_t size)
        : m_fd(fd), m_size(size) { }
    ~DescriptorBytes() override { ::close(m_fd); }
    DescriptorBytes(const DescriptorBytes&) = delete;
    DescriptorBytes& operator=(const DescriptorBytes&) = delete;

    uint64_t size() const override { return m_size; }

    bool readAt(uint64_t offset, void* buffer, std::size_t n) const override
    {
        if (offset > m_size || n > m_size - offset)
            return false;
        auto* out = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            const ssize_t got = ::pread(m_fd, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // an error, or the file got shorter under us
            out += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
};

class MemoryBytes final : public FileBytes {
public:
    explicit MemoryBytes(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes)) { }
    uint64_t size() const override { return m_bytes.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t n) const override
    {
        if (offset > m_bytes.size() || n > m_bytes.size() - offset)
            return false;
        if (n != 0)
            std::memcpy(buffer, m_bytes.data() + offset, n);
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace

std::shared_ptr<FileBytes> FileBytes::open(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<FileBytes> bytes(new (std::nothrow) DescriptorBytes(fd, static_cast<uint64_t>(st.st_size)));
    if (!bytes)
        ::close(fd);
    return bytes;
}

std::shared_ptr<FileBytes> FileBytes::inMemory(std::vector<uint8_t> bytes)
{
    return std::make_shared<MemoryBytes>(std::move(bytes));
}

} // namespace orvalis
