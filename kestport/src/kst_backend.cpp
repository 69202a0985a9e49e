#include "orvalis/kestport/kst_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orvalis::kst {

namespace {

constexpr const char* kRegOpenStart = "RegOpenKeyA HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\kestport error in StartDoc";
constexpr const char* kRegOpenEnd = "RegOpenKeyW HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly\\kestport error in EndDoc";
constexpr const char* kNoPath = "RegQueryValueExA\nImpossible d'acceder au registre path.";
constexpr const char* kNoExt = "RegQueryValueExW\nImpossible d'acceder au registre ext.";
constexpr const char* kEmptyExt = "RegQueryValueExW\nregistre ext vide !";
constexpr const char* kNameTooLong = "StringCbPrintf Failed\nSTRSAFE_E_INSUFFICIENT_BUFFER";
constexpr const char* kNameInvalid = "StringCbPrintf Failed\nSTRSAFE_E_INVALID_PARAMETER";
constexpr const char* kCantCreate = "Can't create file";
constexpr const char* kTempFile = "pTempFile";
constexpr const char* kMoveFailed = "MoveFile Failed";
constexpr const char* kWriteFailed = "WriteFile Failed";
constexpr const char* kCutShort = "The job ended before its end of document (ESC ED~): it was cut short";
constexpr const char* kCancelled = "The job was cancelled";

// Stale files of earlier runs may hold the next counter values: a job takes
// the next free one, but gives up after this many so a folder full of
// strangers' names cannot keep it looping.
constexpr int kMaxNameTries = 64;

// The capture file is written in blocks of this size.
constexpr size_t kCaptureBlockSize = 65536;

void debugLine(const char* what, int error)
{
    std::fprintf(stderr, "DEBUG: kst: %s: %s\n", what, std::strerror(error));
}

// A user name is one path component: no separator, not "." or "..".
bool safeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Takes the counter's value and stores the next one, under an exclusive lock
// of the state file. -1 when the state file cannot be used.
long takeCounter(int dirFd)
{
    int fd = openat(dirFd, kCounterFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    long value = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    // A damaged state file restarts the count; names stay distinct by O_EXCL.
    if (value < 0 || value >= 1000000000L)
        value = 0;
    int len = std::snprintf(text, sizeof text, "%ld\n", value + 1);
    bool stored = ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(len), 0) == len;
    close(fd); // releases the lock
    return stored ? value : -1;
}

bool becomeUser(const JobOwner& owner)
{
    if (geteuid() != 0)
        return getuid() == owner.uid;
    if (initgroups(owner.name.c_str(), owner.gid) != 0 || setgid(owner.gid) != 0 || setuid(owner.uid) != 0)
        return false;
    // Root must be gone for good.
    return owner.uid == 0 || (setuid(0) != 0 && geteuid() == owner.uid);
}

} // namespace

std::optional<JobOwner> resolveOwner(const JobIdentity& job, std::string* why)
{
    auto refuse = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    struct passwd* pw = nullptr;
    const bool credentialsAsked = job.authInfoRequired && *job.authInfoRequired && std::strcmp(job.authInfoRequired, "none") != 0;
    if (job.authUid && *job.authUid) {
        char* end = nullptr;
        errno = 0;
        unsigned long uid = std::strtoul(job.authUid, &end, 10);
        if (*end != '\0' || errno != 0 || uid > 0xFFFFFFFEul)
            return refuse(std::string("bad authenticated uid ") + job.authUid);
        pw = getpwuid(static_cast<uid_t>(uid));
    } else if (job.authUserName && *job.authUserName && !credentialsAsked) {
        // The name CUPS authenticated the job's sender as (root, or a user
        // who gave a password); with credentials asked for a device it would
        // be whatever the sender typed, so it is not taken then.
        pw = getpwnam(job.authUserName);
    } else {
        // The user name of the job is what the client claimed: anyone could
        // have printed it in another user's name.
        return refuse(std::string("the job's user \"") + (job.userName ? job.userName : "") +
                      "\" was not authenticated by the print server: the printer needs a policy that requires "
                      "authentication (orvalis-setup install sets it)");
    }
    if (!pw)
        return refuse(std::string("unknown user ") + (job.userName ? job.userName : ""));
    JobOwner owner{pw->pw_name, pw->pw_uid, pw->pw_gid};
    if (!safeComponent(owner.name))
        return refuse("unknown user " + owner.name);
    return owner;
}

CaptureJob::CaptureJob(Registry& registry, MessageSink& messages)
    : m_registry(registry), m_messages(messages) { }

CaptureJob::~CaptureJob()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_dirFd >= 0)
        close(m_dirFd);
}

void CaptureJob::message(const char* text, const char* caption)
{
    m_messages.messageBox(-1, text, caption, kMbOk);
}

bool CaptureJob::failStart(const char* detail)
{
    if (detail)
        debugLine(detail, errno);
    if (m_fd >= 0)
        close(m_fd);
    if (m_dirFd >= 0)
        close(m_dirFd);
    m_fd = m_dirFd = -1;
    m_started = false;
    return false;
}

bool CaptureJob::startDoc(const JobOptions& options)
{
    if (m_started)
        return true;
    m_started = true;

    if (!m_registry.keyExists(Hive::LocalMachine, kKey)) {
        message(kRegOpenStart, kStartDocCaption);
        return failStart(nullptr);
    }
    std::optional<std::string> path = m_registry.readString(Hive::LocalMachine, kKey, "path", kPathSize);
    // The folder of every user's jobs must be absolute: an empty or relative
    // value would put them wherever the spooler happens to run.
    if (!path || path->empty() || (*path)[0] != '/') {
        message(kNoPath, kStartDocCaption);
        return failStart(nullptr);
    }
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
    if (!safeComponent(options.owner.name)) {
        message(kNameInvalid, kStartDocCaption);
        return failStart(nullptr);
    }
    m_folder = *path + "/" + options.owner.name;

    auto cantCreate = [this](const char* detail) {
        message(kCantCreate, kStartDocCaption);
        message(kTempFile, kTemporaryFileCaption);
        return failStart(detail);
    };

    // The user's folder: created for the user with mode 0700, refused when it
    // is a symlink or belongs to someone else.
    int parent = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return cantCreate("capture folder");
    if (mkdirat(parent, options.owner.name.c_str(), 0700) == 0) {
        if (fchownat(parent, options.owner.name.c_str(), options.owner.uid, options.owner.gid, AT_SYMLINK_NOFOLLOW) !=
            0) {
            int e = errno;
            close(parent);
            errno = e;
            return cantCreate("user folder owner");
        }
    } else if (errno != EEXIST) {
        int e = errno;
        close(parent);
        errno = e;
        return cantCreate("user folder");
    }
    m_dirFd = openat(parent, options.owner.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(parent);
    errno = e;
    if (m_dirFd < 0)
        return cantCreate("user folder (a symlink is refused)");
    struct stat st;
    if (fstat(m_dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != options.owner.uid) {
        errno = EPERM;
        return cantCreate("user folder belongs to another user");
    }

    if (options.becomeOwner && !becomeUser(options.owner)) {
        errno = EPERM;
        return cantCreate("becoming the job's user");
    }

    // The capture file: the next counter value that names no file yet.
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        long counter = takeCounter(m_dirFd);
        if (counter < 0)
            return cantCreate("job counter");
        char base[kNameSize];
        int n = std::snprintf(base, sizeof base, "%ld-job-%i", counter, options.jobId);
        if (n < 0 || m_folder.size() + 1 + static_cast<size_t>(n) + 1 > kNameSize) {
            message(kNameTooLong, kStartDocCaption);
            return failStart(nullptr);
        }
        m_fd = openat(m_dirFd, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            m_baseName = base;
            m_fileName = m_folder + "/" + m_baseName;
            return true;
        }
        if (errno != EEXIST)
            return cantCreate("capture file");
    }
    return cantCreate("capture file (every name taken)");
}

bool CaptureJob::write(const void* data, size_t size)
{
    if (m_fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            debugLine("capture file", n < 0 ? errno : ENOSPC);
            message(kWriteFailed, kWritePortCaption);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CaptureJob::abandon()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (m_started)
        reportLeft(kWritePortCaption);
    m_started = false;
}

void CaptureJob::reportLeft(const char* caption)
{
    if (m_fileName.empty())
        return;
    const std::string text = "The unfinished job stays in " + m_fileName + " without extension";
    m_messages.messageBox(-1, text, caption, kMbOk);
}

bool CaptureJob::endDoc()
{
    if (!m_started)
        return true;
    m_started = false;
    if (!finish()) {
        reportLeft(kEndDocCaption);
        return false;
    }
    return true;
}

bool CaptureJob::finish()
{
    bool flushed = m_fd >= 0 && fsync(m_fd) == 0;
    if (m_fd >= 0 && close(m_fd) != 0)
        flushed = false;
    m_fd = -1;
    if (!flushed) {
        debugLine("capture file", errno);
        message(kWriteFailed, kWritePortCaption);
        return false;
    }

    if (!m_registry.keyExists(Hive::LocalMachine, kKey)) {
        message(kRegOpenEnd, kEndDocCaption);
        return false;
    }
    std::optional<std::string> ext = m_registry.readString(Hive::LocalMachine, kKey, "ext", kExtSize);
    if (!ext) {
        message(kNoExt, kEndDocCaption);
        return false;
    }
    if (ext->empty()) {
        message(kEmptyExt, kEndDocCaption);
        return false;
    }
    // The extension is appended to the name: it must not lead out of the folder.
    if (ext->find('/') != std::string::npos) {
        message(kNameInvalid, kEndDocCaption);
        return false;
    }
    std::string finalBase = m_baseName + *ext;
    if (m_folder.size() + 1 + finalBase.size() + 1 > kNameSize) {
        message(kNameTooLong, kEndDocCaption);
        return false;
    }
    // An existing file of the final name is never replaced.
    if (renameat2(m_dirFd, m_baseName.c_str(), m_dirFd, finalBase.c_str(), RENAME_NOREPLACE) != 0) {
        debugLine("rename", errno);
        message(kMoveFailed, kEndDocCaption);
        return false;
    }
    m_baseName = finalBase;
    m_fileName = m_folder + "/" + m_baseName;
    return true;
}

namespace {

// Keeps the last four bytes of everything passed through it in tail.
void keepTail(std::string& tail, const char* data, size_t size)
{
    const size_t keep = kEndOfDocument.size();
    if (size >= keep) {
        tail.assign(data + size - keep, keep);
        return;
    }
    tail.append(data, size);
    if (tail.size() > keep)
        tail.erase(0, tail.size() - keep);
}

void drain(int fd, const std::atomic<bool>* cancelled)
{
    char buf[65536];
    while (!(cancelled && cancelled->load())) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

} // namespace

int runJob(Registry& registry, MessageSink& messages, const JobOptions& options, int inputFd,
           const std::atomic<bool>* cancelled)
{
    CaptureJob job(registry, messages);
    if (!job.startDoc(options)) {
        drain(inputFd, cancelled);
        return kBackendCancel;
    }
    std::fprintf(stderr, "INFO: capturing into %s\n", job.fileName().c_str());
    // The input (a pipe from the filter) comes in pieces of any size; the
    // capture file is written a whole block at a time.
    std::vector<char> buf(kCaptureBlockSize);
    size_t filled = 0;
    // The last bytes of the stream: a whole job ends with ED.
    std::string tail;
    auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };
    for (;;) {
        if (isCancelled()) {
            // Cancelled: the file never gets its extension, so nobody takes half a job.
            messages.messageBox(-1, kCancelled, kWritePortCaption, kMbOk);
            job.abandon();
            return kBackendCancel;
        }
        ssize_t n = read(inputFd, buf.data() + filled, buf.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            debugLine("job input", errno);
            job.abandon();
            return kBackendCancel;
        }
        keepTail(tail, buf.data() + filled, static_cast<size_t>(n));
        filled += static_cast<size_t>(n);
        if (filled == buf.size() || (n == 0 && filled > 0)) {
            if (!job.write(buf.data(), filled)) {
                job.abandon();
                drain(inputFd, cancelled);
                return kBackendCancel;
            }
            filled = 0;
        }
        if (n == 0)
            break;
    }
    // A cancel that came after the last read, or a stream that stops before
    // its ED (the filter died), is half a job: it keeps its name without
    // extension so the watcher never takes it.
    if (isCancelled()) {
        messages.messageBox(-1, kCancelled, kWritePortCaption, kMbOk);
        job.abandon();
        return kBackendCancel;
    }
    if (tail != kEndOfDocument) {
        messages.messageBox(-1, kCutShort, kWritePortCaption, kMbOk);
        job.abandon();
        return kBackendCancel;
    }
    if (!job.endDoc())
        return kBackendCancel;
    std::fprintf(stderr, "INFO: captured %s\n", job.fileName().c_str());
    return kBackendOk;
}

std::string deviceLine()
{
    return "direct kst:/ \"Orvalis\" \"Temp File Monitor (KST:)\"";
}

int BackendMessageSink::messageBox(int, std::string_view text, std::string_view caption, unsigned)
{
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::string line = "ERROR: " + std::string(caption) + ": " + flat + "\n";
    if (m_syslog)
        syslog(LOG_ERR, "%.*s: %s", static_cast<int>(caption.size()), caption.data(), flat.c_str());
    m_lines.push_back(std::move(line));
    return kIdOk;
}

void BackendMessageSink::flush(int fd)
{
    for (; m_flushed < m_lines.size(); ++m_flushed) {
        const std::string& line = m_lines[m_flushed];
        if (::write(fd, line.data(), line.size()) < 0)
            return;
    }
}

} // namespace orvalis::kst
