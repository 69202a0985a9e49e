/*
 * Keeps a list of file paths, newest first, in the current user's registry hive, one value per
 * slot. Adding and removing both read the stored list again, change it in memory and write all
 * slots back, so entries saved by another running instance since the last read are kept. The
 * vector reload() returns is the member itself, so later calls change it.
 */
#include "orvalis/pelodesk/recent_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvalis::pelodesk {

namespace {

// Slot names count from 1: index 0 is "File1".
std::string valueName(size_t i)
{
    return "File" + std::to_string(i + 1);
}

} // namespace

RecentFiles::RecentFiles(Registry& registry, const std::string& settingsKey)
    : m_registry(registry), m_key(keyFor(settingsKey))
{
    reload();
}

const std::vector<std::string>& RecentFiles::reload()
{
    m_entries.clear();
    for (size_t i = 0; i < kMaxEntries; ++i) {
        std::optional<std::string> value = m_registry.readString(Hive::CurrentUser, m_key, valueName(i), kMaxPath + 1);
        // Empty slots and repeats (a hand-edited file) are skipped.
        if (value && !value->empty() && std::find(m_entries.begin(), m_entries.end(), *value) == m_entries.end())
            m_entries.push_back(*value);
    }
    return m_entries;
}

bool RecentFiles::add(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // lexically_normal() folds "a/../b" to "b" without touching the disk, so two such spellings of
    // one path match in the erase below and give one entry.
    const std::string entry = error ? path : absolute.lexically_normal().string();
    if (entry.size() > kMaxPath)
        return false;
    reload();
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
    m_entries.insert(m_entries.begin(), entry);
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
    return write();
}

bool RecentFiles::remove(const std::string& path)
{
    reload();
    // The text is compared as given, without add()'s normalising: pass an entry as the list holds
    // it.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    return write();
}

bool RecentFiles::write()
{
    // Every slot in one write: the free ones empty.
    std::vector<RegistryValue> values;
    for (size_t i = 0; i < kMaxEntries; ++i)
        values.push_back(RegistryValue{valueName(i), i < m_entries.size() ? m_entries[i] : std::string()});
    return m_registry.writeValues(Hive::CurrentUser, m_key, values);
}

} // namespace orvalis::pelodesk
