// Which documents are print jobs handed over by the folder watcher (Lumwatch):
// only those are deleted when the document goes. A user's own file that
// happens to end in ".tmp" is an ordinary document.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {
class Registry;
}

namespace orvalis::pelodesk {

// Lumwatch's profile (HKEY_CURRENT_USER) and its value naming the folder it
// moves each capture into before starting the program with it.
inline constexpr const char* kWatcherProfileKey = "Software\\Tessaly\\Lumwatch\\config";
inline constexpr const char* kWatcherOutputValue = "path_out";

// The watcher's output folder, "" when Lumwatch is not configured.
std::string watcherOutputFolder(Registry& registry);

// Whether path names a file directly inside folder (both made absolute and
// free of "." and ".." and symbolic links where they exist); false for an empty folder.
bool liesDirectlyIn(const std::string& path, const std::string& folder);

// A captured job: the path ends in ".tmp" (isTemporaryPath) and the file lies
// in the watcher's output folder.
bool isHandedOverByWatcher(Registry& registry, const std::string& path);

// Names under which ".plr" bytes are never written: the capture extensions
// ".tmp" and ".prn" (printer-language files).
bool isCaptureName(std::string_view path);
// path with a capture extension replaced by ".plr"; other paths unchanged.
std::string documentNameFor(const std::string& path);

} // namespace orvalis::pelodesk
