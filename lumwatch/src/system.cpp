// Moving captures and starting programs on Linux.
#include "orvalis/lumwatch/system.h"

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvalis::lumwatch {

namespace {

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

int copyThenRemove(const std::string& source, const std::string& destination)
{
    Fd in{open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0)
        return errno;
    struct stat st;
    if (fstat(in.fd, &st) != 0)
        return errno;
    Fd out{open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(st.st_mode & 0777))};
    if (out.fd < 0)
        return errno;

    // Copy, flush, then remove the source; any failure takes the copy back
    // so the capture is never in both places nor in neither.
    auto takeBack = [&](int error) {
        close(out.fd);
        out.fd = -1;
        unlink(destination.c_str());
        return error;
    };
    char buffer[65536];
    off_t copied = 0;
    for (;;) {
        ssize_t n = read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return takeBack(errno);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return takeBack(errno);
            }
            done += w;
        }
        copied += n;
    }
    // The copy must be the whole file: a source that is shorter or longer
    // than it was when opened (still written, or not a plain file) stays.
    struct stat after;
    if (fstat(in.fd, &after) != 0)
        return takeBack(errno);
    if (copied != st.st_size || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return takeBack(EIO);
    if (fsync(out.fd) != 0)
        return takeBack(errno);
    if (close(out.fd) != 0) {
        out.fd = -1;
        return takeBack(errno);
    }
    out.fd = -1;
    // The copy's name is on disk before the source goes.
    Fd folder{open(parentOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0 || fsync(folder.fd) != 0) {
        int error = errno;
        unlink(destination.c_str());
        return error;
    }
    if (unlink(source.c_str()) != 0) {
        int error = errno;
        unlink(destination.c_str());
        return error;
    }
    return 0;
}

int moveFile(const std::string& source, const std::string& destination)
{
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses
        // an existing name just as well.
        if (link(source.c_str(), destination.c_str()) == 0) {
            unlink(source.c_str());
            return 0;
        }
        error = errno;
    }
    if (error == EXDEV)
        return copyThenRemove(source, destination);
    return error;
}

LaunchResult launchFailure(const std::string& program, int error)
{
    auto result = [](int code, int e = 0) { return LaunchResult{code, e}; };
    if (program.empty())
        return result(2);
    struct stat st;
    bool exists = stat(program.c_str(), &st) == 0;
    switch (error) {
    case ENOENT:
        if (exists)
            return result(32);
        if (program.find('/') != std::string::npos) {
            struct stat parent;
            std::string folder = parentOf(program);
            if (stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
                return result(3);
        }
        return result(2);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return result(3);
    case ELIBACC:
        return result(32);
    case EACCES:
    case EPERM:
        if (exists && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0)
            return result(31);
        return result(5);
    case ENOMEM:
    case E2BIG:
        return result(8);
    case EAGAIN:
    case EMFILE:
    case ENFILE:
        return result(0);
    case ENOEXEC:
    case ELIBBAD:
        return result(11);
    case ETXTBSY:
        return result(26);
    default:
        return result(kLaunchOtherFailure, error);
    }
}

PosixLauncher::~PosixLauncher()
{
    reap();
}

LaunchResult PosixLauncher::launch(const std::string& program, const std::string& argument,
                                   const std::string& workingFolder)
{
    if (program.empty())
        return launchFailure(program, ENOENT);
    // A working folder that is not there fails the start as a path not found
    // (the child's own chdir failure would read as a missing program).
    struct stat folder;
    if (!workingFolder.empty() && (stat(workingFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
        return LaunchResult{3, 0};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return launchFailure(program, ENOMEM);
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return launchFailure(program, ENOMEM);
    }

    // The started program gets the working folder, default signal actions
    // and an empty signal mask, whatever this program's own are, and a
    // session of its own: it outlives this program and its terminal.
    int error = workingFolder.empty() ? 0 : posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    sigset_t defaults;
    sigset_t none;
    sigfillset(&defaults);
    sigemptyset(&none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    if (error == 0) {
        // The argument vector is built here; no shell ever sees the path.
        std::string arg0 = program;
        std::string arg1 = argument;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        bool searchPath = program.find('/') == std::string::npos;
        error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ)
                           : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return launchFailure(program, error);
    m_children.push_back(pid);
    return LaunchResult{kLaunchOk, 0};
}

void PosixLauncher::reap()
{
    for (size_t i = 0; i < m_children.size();) {
        int status = 0;
        pid_t r = waitpid(m_children[i], &status, WNOHANG);
        if (r == m_children[i] || (r < 0 && errno == ECHILD)) {
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

std::string instanceLockPath()
{
    const char* root = std::getenv("ORVALIS_ROOT");
    if (root && *root)
        return std::string(root) + "/lumwatch.lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/orvalis-lumwatch.lock";
    return "/tmp/orvalis-lumwatch-" + std::to_string(getuid()) + ".lock";
}

int takeInstanceLock(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int PosixLauncher::waitAll()
{
    int failed = 0;
    for (pid_t pid : m_children) {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            ++failed;
    }
    m_children.clear();
    return failed;
}

} // namespace orvalis::lumwatch
