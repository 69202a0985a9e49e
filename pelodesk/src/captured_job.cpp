/*
 * Recognises captured print jobs by folder and by name, and gives the name under which such a job
 * is saved as a document. Folder tests compare normalised paths, while name tests look only at the
 * ending.
 */
#include "orvalis/pelodesk/captured_job.h"

#include "orvalis/base/registry.h"
#include "orvalis/pelodesk/view_geometry.h"

#include <filesystem>
#include <system_error>

namespace orvalis::pelodesk {

namespace {

// A profile value longer than a path reads as missing.
constexpr size_t kFolderValueSize = 4096;

// Resolves links in the part of the path that exists, so two spellings of one folder compare
// equal. If that fails, the path is tidied as text alone.
std::filesystem::path normalised(const std::string& path)
{
    std::error_code error;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error)
        p = std::filesystem::absolute(path, error).lexically_normal();
    // A trailing "/" leaves an empty last name: drop it so folders compare whole.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// Asks for at least one character before the ending: "a.tmp" passes, ".tmp" alone does not. Case
// counts.
bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() + 1 && text.substr(text.size() - end.size()) == end;
}

} // namespace

std::string watcherOutputFolder(Registry& registry)
{
    return registry.readString(Hive::CurrentUser, kWatcherProfileKey, kWatcherOutputValue, kFolderValueSize)
        .value_or(std::string());
}

// Compares the immediate parent only: /out/a.tmp lies in /out, /out/sub/a.tmp does not.
bool liesDirectlyIn(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
        return false;
    return normalised(path).parent_path() == normalised(folder);
}

// An unset watcher folder reads as empty, which liesDirectlyIn refuses.
bool isHandedOverByWatcher(Registry& registry, const std::string& path)
{
    return isTemporaryPath(path) && liesDirectlyIn(path, watcherOutputFolder(registry));
}

bool isCaptureName(std::string_view path)
{
    return endsWith(path, ".tmp") || endsWith(path, ".prn");
}

std::string documentNameFor(const std::string& path)
{
    if (!isCaptureName(path))
        return path;
    // Both endings have four characters, so job.prn becomes job.plr.
    return path.substr(0, path.size() - 4) + ".plr";
}

} // namespace orvalis::pelodesk
