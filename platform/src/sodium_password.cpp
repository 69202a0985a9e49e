#include "orvalis/platform/sodium_password.h"

#include "fd_io.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvalis {

namespace {

namespace fs = std::filesystem;

using KeyBytes = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// A stored value longer than this is not opened: a 16-byte password stores
// in well under 100 bytes, and the bound keeps a damaged value from costing
// an unbounded allocation.
constexpr size_t kMaxStoredSize = 4096;

// The key wiped from memory when it goes out of scope.
struct Key {
    KeyBytes bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Reads the key file. It is used only when it is a regular file of the
// right size that this user owns and nobody else may read or write.
bool loadKey(const std::string& path, Key& key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.bytes.size()) &&
        fdio::readFully(fd, key.bytes.data(), key.bytes.size());
    ::close(fd);
    return ok;
}

// Creates a new random key file, or loads the one another process created
// first: the key is written to a private temporary file that is linked
// into place, so no process ever reads a half-written key.
bool createKey(const std::string& path, Key& key)
{
    std::error_code error;
    fs::path folder = fs::path(path).parent_path();
    // A folder made here is private; an existing one keeps its mode.
    if (!folder.empty() && !fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        ::chmod(folder.c_str(), 0700);
    }
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string temp = path + ".new-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = fdio::writeFully(fd, key.bytes.data(), key.bytes.size()) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    int linkError = errno;
    ::unlink(temp.c_str());
    if (linked)
        return true;
    return written && linkError == EEXIST && loadKey(path, key);
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

} // namespace

std::string passwordKeyPathFromEnvironment()
{
    std::string root = envOr("ORVALIS_ROOT", "");
    if (!root.empty())
        return root + "/data/password.key";
    return envOr("XDG_DATA_HOME", envOr("HOME", ".") + "/.local/share") + "/orvalis/password.key";
}

SodiumPasswordProtection::SodiumPasswordProtection(std::string keyPath)
    : m_keyPath(std::move(keyPath)) { }

bool SodiumPasswordProtection::isProtected(std::string_view stored) const
{
    return stored.substr(0, std::char_traits<char>::length(kPasswordPrefix)) == kPasswordPrefix;
}

std::optional<std::string> SodiumPasswordProtection::protect(std::string_view plain)
{
    if (!sodiumReady())
        return std::nullopt;
    Key key;
    if (!loadKey(m_keyPath, key)) {
        struct stat st { };
        // An existing key that may not be used is never replaced: values
        // protected with it would be lost.
        if (::lstat(m_keyPath.c_str(), &st) == 0 || !createKey(m_keyPath, key))
            return std::nullopt;
    }

    // nonce + box, base64 after the version prefix.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), sealed.data(),
                          key.bytes.data());
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return kPasswordPrefix + text;
}

std::optional<std::string> SodiumPasswordProtection::unprotect(std::string_view stored)
{
    if (!isProtected(stored) || stored.size() > kMaxStoredSize || !sodiumReady())
        return std::nullopt;
    std::string_view body = stored.substr(std::char_traits<char>::length(kPasswordPrefix));
    std::vector<unsigned char> sealed(body.size() + 1); // never empty: the decoder wants a buffer
    size_t length = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), body.data(), body.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    Key key;
    if (!loadKey(m_keyPath, key))
        return std::nullopt;
    size_t plainSize = length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string plain(plainSize, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, sealed.data(), key.bytes.data()) != 0)
        return std::nullopt;
    return plain;
}

} // namespace orvalis
