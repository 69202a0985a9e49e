/*
 * Keeps registry-like keys and values in TOML files, one or two per hive, and lets several
 * processes change them. A read takes the mutex, walks the hive's files in order of precedence and
 * looks at each through view, which reads the file afresh but parses it only when its text has
 * changed. A change picks its file and goes through modify, which locks out other writers,
 * reloads, applies a callback and swaps in a complete new file by rename. Missing, damaged and
 * unreadable files all look empty to a lookup.
 */
#include "orvalis/platform/toml_registry.h"

#include "orvalis/base/cp1252.h"

#include "fd_io.h"

#include "hive_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis {

namespace {

namespace fs = std::filesystem;

// Hive files larger than this are not loaded: a settings file never comes
// near it, and reading one without bound could exhaust memory.
constexpr off_t kMaxHiveBytes = 16 * 1024 * 1024;

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string parentOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

// A file descriptor closed on every path.
class Fd {
public:
    // -1 stands for no descriptor, so a failed open can be stored directly and the destructor
    // skips it.
    explicit Fd(int fd = -1)
        : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor number twice, perhaps after it had been reused for
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it; used where the result of close
    // matters.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The nearest existing folder at or above path.
std::string existingAncestor(const std::string& path)
{
    fs::path p(path);
    std::error_code error;
    // A relative path with no existing part shrinks to empty and becomes the current folder.
    while (!p.empty() && !fs::exists(p, error))
        p = p.parent_path();
    return p.empty() ? std::string(".") : p.string();
}

// Whether this process could create or replace the file at path.
bool canWrite(const std::string& path)
{
    if (path.empty())
        return false;
    // The folder is tested and not the file, because a hive is replaced by rename. For
    // /etc/orvalis/classes.toml with no /etc/orvalis yet, /etc is tested, as the missing folder
    // would be created there.
    return ::access(existingAncestor(parentOf(path)).c_str(), W_OK) == 0;
}

std::string damagedName(const std::string& path)
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    std::error_code error;
    // Two damaged files set aside within one second get the same stamp; the second name then ends
    // in -1, the next in -2, so an earlier copy is not overwritten.
    for (int n = 1; fs::exists(name, error); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

} // namespace

// All four files share one folder here, so the user's classes file needs a name of its own.
HivePaths HivePaths::underRoot(const std::string& root)
{
    return {root + "/user.toml", root + "/machine.toml", root + "/classes.toml", root + "/user-classes.toml"};
}

HivePaths HivePaths::fromEnvironment()
{
    std::string root = envOr("ORVALIS_ROOT", "");
    // ORVALIS_ROOT wins over the other variables and moves the machine-wide files too, so a run
    // under it stays out of /etc.
    if (!root.empty())
        return underRoot(root);
    // With HOME=/home/u and no XDG_CONFIG_HOME this gives /home/u/.config/orvalis.
    std::string config = envOr("XDG_CONFIG_HOME", envOr("HOME", ".") + "/.config") + "/orvalis";
    return {config + "/user.toml", "/etc/orvalis/machine.toml", "/etc/orvalis/classes.toml", config + "/classes.toml"};
}

void reportHiveProblemToStderr(const std::string& path, const std::string& problem)
{
    std::cerr << "orvalis: settings file " << path << ": " << problem << "\n";
}

// The state shared by the registry's methods. view, load, report and modify take no lock on the
// mutex themselves: the caller must already hold it.
struct TomlRegistry::Impl {
    HiveProblemHandler problems;
    // Not recursive: a public method that holds it must not call another one that locks it.
    std::mutex mutex;
    // Damaged states already reported: path, inode, size, change time.
    std::set<std::tuple<std::string, ino_t, off_t, long, long>> reported;
    std::set<std::string> reportedTexts;
    // Paths whose content was found unusable when last examined. A later good read, a missing file
    // or a move aside takes the path out again.
    std::set<std::string> damaged;
    // The last text read of each hive file and its keys: a file read again
    // with the same text is not parsed again.
    struct Cached {
        std::string text;
        hive::Model model;
    };
    // Entries stay at a fixed address while others are added, so a pointer to one model survives
    // the loading of another path.
    std::map<std::string, Cached> cache;
    // What view hands out when there is nothing to show, so callers need no null check.
    const hive::Model empty{};

    // The difference matters to modify: a Damaged file may be moved aside and replaced, while an
    // Unreadable one is left alone, since its settings may still be good. A missing file counts as
    // Ok.
    enum class Loaded {
        Ok,
        Damaged,
        Unreadable
    };

    // Reads the hive file at path into model; a missing file is an empty
    // hive. On damage or a read error the model is empty.
    Loaded load(const std::string& path, hive::Model& model)
    {
        const hive::Model* found = nullptr;
        Loaded loaded = view(path, found);
        model = *found;
        return loaded;
    }

    // As load, without a copy: model points into the cache (valid until
    // the next call, under the mutex).
    Loaded view(const std::string& path, const hive::Model*& model)
    {
        // Set first, so that each early return below leaves a usable, empty model.
        model = &empty;
        // Non-blocking, so that a FIFO put in the hive's place cannot hang the program.
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            // Saved at once, because later calls may change errno.
            int error = errno;
            damaged.erase(path);
            // ENOTDIR means that a part of the path is a plain file, so there can be no hive below
            // it.
            if (error == ENOENT || error == ENOTDIR)
                return Loaded::Ok;
            report(path, nullptr, std::string("cannot be read: ") + std::strerror(error));
            return Loaded::Unreadable;
        }
        struct stat st { };
        // Checks the opened descriptor and not the path, so the file examined is the one read even
        // if another is renamed into its place meanwhile.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) {
            damaged.insert(path);
            report(path, &st, "is not a settings file (not a regular file or too large); defaults are used");
            return Loaded::Damaged;
        }
        std::string text;
        char buffer[65536];
        while (true) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                report(path, &st, std::string("cannot be read: ") + std::strerror(errno));
                return Loaded::Unreadable;
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            // The file can grow after fstat, so the size is bounded here as well; text ends at
            // most one buffer beyond the limit.
            if (text.size() > static_cast<size_t>(kMaxHiveBytes))
                break;
        }
        auto cached = cache.find(path);
        // Comparing the whole text catches a change that leaves size and time the same. The file
        // is still read on each call; only the parsing is saved.
        if (cached != cache.end() && cached->second.text == text) {
            damaged.erase(path);
            model = &cached->second.model;
            return Loaded::Ok;
        }
        std::string error;
        hive::Model parsed;
        // A failed parse leaves the cache entry alone, so if the earlier good text comes back it
        // matches again.
        if (!hive::parse(text, parsed, error)) {
            damaged.insert(path);
            report(path, &st, "is not valid TOML (" + error + "); defaults are used");
            return Loaded::Damaged;
        }
        damaged.erase(path);
        Cached& entry = cache[path];
        entry.text = std::move(text);
        entry.model = std::move(parsed);
        model = &entry.model;
        return Loaded::Ok;
    }

    // Reports a problem once: a damaged file once per state of the file,
    // any other problem once per text.
    void report(const std::string& path, const struct stat* st, const std::string& problem)
    {
        // The change time is part of the state, so a file that is edited but still broken is
        // reported again, while repeated reads of an untouched one stay quiet.
        if (st) {
            auto state = std::make_tuple(path, st->st_ino, st->st_size, static_cast<long>(st->st_ctim.tv_sec),
                                         static_cast<long>(st->st_ctim.tv_nsec));
            if (!reported.insert(state).second)
                return;
        } else if (!reportedTexts.insert(path + "\n" + problem).second) {
            return;
        }
        // The handler runs with the mutex held: it must not call back into this registry, or it
        // would deadlock.
        if (problems)
            problems(path, problem);
    }

    // Removes the temporary files ("<hive>.tmp-<pid>") of writers killed
    // before their rename. Called under the hive's lock: no writer that is
    // still alive can own one then.
    static void removeStaleTemporaries(const std::string& path)
    {
        const fs::path hivePath(path);
        // For user.toml, a name such as user.toml.tmp-4711 is removed, while user.toml.tmp- and
        // user.toml.tmp-47a are kept, because digits alone must follow the prefix.
        const std::string prefix = hivePath.filename().string() + ".tmp-";
        std::error_code error;
        const fs::path folder = hivePath.has_parent_path() ? hivePath.parent_path() : fs::path(".");
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
                continue;
            std::error_code ignored;
            // Folders are left in place. Unlinking a symlink removes the link and not its target.
            if (it->is_regular_file(ignored) || it->is_symlink(ignored))
                ::unlink(it->path().c_str());
        }
    }

    // Changes the hive at path under its lock: re-reads it, applies change
    // (which returns whether it changed anything) and replaces the file.
    // A damaged file is first moved aside. False when the hive cannot be
    // written.
    template <typename Change>
    bool modify(const std::string& path, bool privateFile, Change&& change)
    {
        // An error here is not examined: if the folder is still missing, opening the lock file
        // fails and is reported.
        std::error_code error;
        fs::create_directories(parentOf(path), error);
        // The lock sits on a separate file because the hive itself is replaced by rename: a lock
        // on the old file would not hold back a process that opens the new one. It is released
        // when lock goes out of scope, on whichever return.
        std::string lockPath = path + ".lock";
        Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, privateFile ? 0600 : 0644));
        if (lock.get() < 0) {
            report(path, nullptr, std::string("cannot be locked: ") + std::strerror(errno));
            return false;
        }
        // Waits for as long as another process holds the lock; a signal only restarts the wait.
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                report(path, nullptr, std::string("cannot be locked: ") + std::strerror(errno));
                return false;
            }
        }

        removeStaleTemporaries(path);
        hive::Model model;
        // Reading under the lock picks up what other processes wrote before it was obtained. load
        // makes a copy, so change can edit it without touching the cache.
        Loaded loaded = load(path, model);
        if (loaded == Loaded::Unreadable)
            return false;
        if (loaded == Loaded::Damaged) {
            // Keep the damaged file beside the new one.
            std::string aside = damagedName(path);
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                report(path, nullptr, std::string("damaged and cannot be moved aside: ") + std::strerror(errno));
                return false;
            }
            report(path, nullptr, "damaged file kept as " + aside);
            damaged.erase(path);
            model.keys.clear();
        }
        // Having nothing to change is a success, and the file is not rewritten.
        if (!change(model))
            return true;

        // The new text goes to a temporary file that replaces the hive.
        struct stat old { };
        mode_t mode = privateFile ? 0600 : 0644;
        // An existing hive keeps its permissions; the default above applies to a new file,
        // including one that follows a damaged file moved aside.
        if (::stat(path.c_str(), &old) == 0)
            mode = old.st_mode & 07777;
        // In the same folder as the hive, because rename cannot cross file systems.
        std::string temp = path + ".tmp-" + std::to_string(::getpid());
        // The umask may take bits off the mode given here, hence the fchmod below. O_NOFOLLOW
        // refuses a symlink under the temporary name.
        Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
        if (out.get() < 0) {
            report(path, nullptr, std::string("cannot be written: ") + std::strerror(errno));
            return false;
        }
        ::fchmod(out.get(), mode);
        std::string text = hive::serialize(model);
        // Flushed before the rename, so that a crash cannot leave the hive's name on contents that
        // never reached the disk.
        bool written = fdio::writeFully(out.get(), text.data(), text.size()) && ::fsync(out.get()) == 0;
        // close comes first in the expression so that it runs even after a failed write, and its
        // own error counts as a failed write too. release keeps the destructor from closing the
        // descriptor again.
        written = ::close(out.release()) == 0 && written;
        // The rename swaps the file in one step: view, which takes no file lock, sees either the
        // whole old text or the whole new one.
        if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
            report(path, nullptr, std::string("cannot be written: ") + std::strerror(errno));
            ::unlink(temp.c_str());
            return false;
        }
        // Flushing the folder makes the rename itself last through a crash. The new contents are
        // already in place, so a failure here does not fail the change.
        Fd folder(::open(parentOf(path).empty() ? "." : parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            ::fsync(folder.get());
        // The cache is not updated here; the next view finds a different text and parses it.
        return true;
    }
};

TomlRegistry::TomlRegistry(HivePaths paths, HiveProblemHandler problems)
    : m_paths(std::move(paths)), m_impl(std::make_unique<Impl>())
{
    m_impl->problems = std::move(problems);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
TomlRegistry::~TomlRegistry() = default;

namespace {

// The files of a hive in reading order (the one that wins first).
std::vector<std::string> readFiles(const HivePaths& paths, Hive hive)
{
    switch (hive) {
    case Hive::CurrentUser:
        return {paths.currentUser};
    case Hive::LocalMachine:
        return {paths.localMachine};
    case Hive::ClassesRoot:
        if (paths.userClassesRoot.empty())
            return {paths.classesRoot};
        // The user's file comes first, so its values hide those of the same name in the shared
        // file.
        return {paths.userClassesRoot, paths.classesRoot};
    }
    return {};
}

// The file a write of the hive goes to, and whether it is private to the user.
std::pair<std::string, bool> writeFile(const HivePaths& paths, Hive hive)
{
    switch (hive) {
    case Hive::CurrentUser:
        return {paths.currentUser, true};
    case Hive::LocalMachine:
        return {paths.localMachine, false};
    case Hive::ClassesRoot:
        // A process that may write the shared folder changes the classes for all users; another
        // one writes to its user's own file, if there is one.
        if (canWrite(paths.classesRoot) || paths.userClassesRoot.empty())
            return {paths.classesRoot, false};
        return {paths.userClassesRoot, true};
    }
    return {paths.currentUser, true};
}

bool validKey(std::string_view key)
{
    return !key.empty() && key.front() != '\\' && key.back() != '\\' && key.find("\\\\") == std::string_view::npos;
}

} // namespace

bool TomlRegistry::isDamaged(const std::string& path)
{
    // Answers from what the last load found; the file is not read here.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->damaged.count(path) != 0;
}

bool TomlRegistry::keyExists(Hive hive, std::string_view key)
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        // The result can be ignored: a file that failed to load gives an empty model, and the
        // search goes on to the next one.
        m_impl->view(file, model);
        if (model->exists(key))
            return true;
    }
    return false;
}

bool TomlRegistry::createKey(Hive hive, std::string_view key)
{
    if (!validKey(key))
        return false;
    // Called before the lock below, since keyExists takes the same mutex. A key found in either
    // classes file is enough, so a shared key is not copied into the user's file.
    if (keyExists(hive, key))
        return true;
    std::lock_guard lock(m_impl->mutex);
    auto [file, privateFile] = writeFile(m_paths, hive);
    return m_impl->modify(file, privateFile, [&](hive::Model& model) {
        // Asked again under the file lock, because another process may have created the key since
        // the check above.
        if (model.exists(key))
            return false;
        model.obtain(key);
        return true;
    });
}

std::optional<std::string> TomlRegistry::readString(Hive hive, std::string_view key, std::string_view name,
                                                    size_t maxSize)
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        // The first file that has the value decides: if it is of another type there, the result is
        // empty and later files are not tried.
        if (const RegistryValue* v = model->value(key, name)) {
            const auto* s = std::get_if<std::string>(&v->data);
            if (!s)
                return std::nullopt;
            // The file holds UTF-8; the programs read Windows-1252, and the
            // size limit is that of the Windows-1252 form.
            std::string text = utf8ToCp1252(*s);
            // The limit counts one byte beyond the text: with maxSize 512, 511 characters pass and
            // 512 give no value.
            if (text.size() + 1 > maxSize)
                return std::nullopt;
            return text;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> TomlRegistry::readDword(Hive hive, std::string_view key, std::string_view name)
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        if (const RegistryValue* v = model->value(key, name)) {
            const auto* d = std::get_if<uint32_t>(&v->data);
            // As in readString, a value of another type ends the search.
            return d ? std::optional<uint32_t>(*d) : std::nullopt;
        }
    }
    return std::nullopt;
}

bool TomlRegistry::writeValues(Hive hive, std::string_view key, const std::vector<RegistryValue>& values)
{
    if (!validKey(key))
        return false;
    std::lock_guard lock(m_impl->mutex);
    auto [file, privateFile] = writeFile(m_paths, hive);
    // All values go in through one modify, so a reader sees the whole set or none of it.
    return m_impl->modify(file, privateFile, [&](hive::Model& model) {
        hive::Key& stored = model.obtain(key);
        for (const auto& v : values) {
            // Names are compared exactly. A name given twice in values ends with the later data,
            // since the second pass finds the entry the first one left.
            auto it = std::find_if(stored.values.begin(), stored.values.end(),
                                   [&](const RegistryValue& s) { return s.name == v.name; });
            // Strings come in Windows-1252 and are kept as UTF-8.
            RegistryData data = v.data;
            if (auto* s = std::get_if<std::string>(&data))
                *s = cp1252ToUtf8(*s);
            if (it != stored.values.end())
                it->data = std::move(data);
            else
                stored.values.push_back(RegistryValue{v.name, std::move(data)});
        }
        // The file is rewritten even if the values were already the same.
        return true;
    });
}

bool TomlRegistry::deleteKey(Hive hive, std::string_view key)
{
    if (!validKey(key))
        return false;
    std::lock_guard lock(m_impl->mutex);
    // Starts true, so deleting a key that is in no file succeeds.
    bool gone = true;
    // Each file is treated, because a copy left in one would still be found. A failure in one does
    // not stop the other.
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        if (!model->exists(key))
            continue;
        bool privateFile = hive == Hive::CurrentUser || file == m_paths.userClassesRoot;
        // modify reloads the file, which may overwrite the cached model, so model is not used
        // after this call.
        if (!m_impl->modify(file, privateFile, [&](hive::Model& m) { return m.erase(key); }))
            gone = false;
    }
    return gone;
}

// Unlike deleteKey, returns false when the value was not there at all.
bool TomlRegistry::deleteValue(Hive hive, std::string_view key, std::string_view name)
{
    std::lock_guard lock(m_impl->mutex);
    bool deleted = false;
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        // Passing over a file without the value avoids locking it, which could fail for a shared
        // file this user may not write.
        if (!model->value(key, name))
            continue;
        bool privateFile = hive == Hive::CurrentUser || file == m_paths.userClassesRoot;
        bool removed = false;
        m_impl->modify(file, privateFile, [&](hive::Model& m) {
            // Looked up again in the fresh copy: another process may have removed the key before
            // the lock was obtained.
            hive::Key* k = m.find(key);
            if (!k)
                return false;
            auto before = k->values.size();
            k->values.erase(std::remove_if(k->values.begin(), k->values.end(),
                                           [&](const RegistryValue& v) { return v.name == name; }),
                            k->values.end());
            removed = k->values.size() != before;
            return removed;
        });
        deleted = deleted || removed;
    }
    return deleted;
}

// Merges the children found in the hive's files, those of the winning file first; a name in both
// appears once.
std::vector<std::string> TomlRegistry::subKeys(Hive hive, std::string_view key)
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> names;
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        for (auto& name : model->children(key))
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
    }
    return names;
}

// Merges like subKeys: with A and B in the user's file and B and C in the shared one, the result
// is A, B, C.
std::vector<std::string> TomlRegistry::valueNames(Hive hive, std::string_view key)
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> names;
    for (const auto& file : readFiles(m_paths, hive)) {
        const hive::Model* model = nullptr;
        m_impl->view(file, model);
        if (const hive::Key* k = model->find(key))
            for (const auto& v : k->values)
                if (std::find(names.begin(), names.end(), v.name) == names.end())
                    names.push_back(v.name);
    }
    return names;
}

} // namespace orvalis
