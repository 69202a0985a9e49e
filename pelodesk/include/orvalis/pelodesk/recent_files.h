// The documents last opened or saved, newest first, kept per user under the
// settings key ("Recent files", values "File1" to "File8"). Written at each
// change, so other instances list them too (the File menu reads them again
// whenever it opens).
#pragma once

#include "orvalis/base/registry.h"

#include <string>
#include <vector>

namespace orvalis::pelodesk {

class RecentFiles {
public:
    static constexpr size_t kMaxEntries = 8;
    // The longest path kept, bytes.
    static constexpr size_t kMaxPath = 4096;

    // registry must outlive the list; settingsKey is the user's settings key.
    RecentFiles(Registry& registry, const std::string& settingsKey);

    // The entries as stored now (another instance may have changed them).
    const std::vector<std::string>& reload();
    const std::vector<std::string>& entries() const { return m_entries; }
    // Puts path first (made absolute; once in the list), the oldest going
    // beyond kMaxEntries; false when it could not be written.
    bool add(const std::string& path);
    // Drops path from the list; false when it could not be written.
    bool remove(const std::string& path);

    // The key under the settings key.
    static std::string keyFor(const std::string& settingsKey) { return settingsKey + "\\Recent files"; }

private:
    bool write();

    Registry& m_registry;
    std::string m_key;
    std::vector<std::string> m_entries;
};

} // namespace orvalis::pelodesk
