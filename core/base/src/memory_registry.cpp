/*
 * Keeps all hives in one ordered map from hive and full path to a list of values. The tree exists
 * only in the path text: writes go through createKey, which adds the missing ancestors, while
 * deletion and sub-key listing scan the map for paths that lie below the given one. Reads need the
 * exact path and name, case included.
 */
#include "orvalis/base/registry.h"

#include <algorithm>

namespace orvalis {

namespace {

// "A\\B\\C" -> {"A", "A\\B", "A\\B\\C"}: the key and every key above it.
std::vector<std::string> keyChain(std::string_view key)
{
    std::vector<std::string> chain;
    size_t pos = 0;
    while (true) {
        size_t next = key.find('\\', pos);
        if (next == std::string_view::npos) {
            chain.emplace_back(key);
            break;
        }
        // A leading backslash has no key before it, so no empty path enters the chain.
        if (next > 0)
            chain.emplace_back(key.substr(0, next));
        pos = next + 1;
    }
    return chain;
}

// The backslash after the prefix is what counts: "A\\BC" starts with "A\\B" but is not below it,
// and no key is below itself.
bool isBelow(const std::string& candidate, std::string_view key)
{
    return candidate.size() > key.size() && candidate.compare(0, key.size(), key) == 0 && candidate[key.size()] == '\\';
}

} // namespace

bool MemoryRegistry::keyExists(Hive hive, std::string_view key)
{
    return m_keys.count({hive, std::string(key)}) != 0;
}

bool MemoryRegistry::createKey(Hive hive, std::string_view key)
{
    if (key.empty())
        return false;
    // try_emplace leaves a key that already exists untouched, so its values survive a repeated
    // call.
    for (auto& k : keyChain(key))
        m_keys.try_emplace({hive, k});
    return true;
}

std::optional<std::string> MemoryRegistry::readString(Hive hive, std::string_view key, std::string_view name,
                                                      size_t maxSize)
{
    auto it = m_keys.find({hive, std::string(key)});
    if (it == m_keys.end())
        return std::nullopt;
    for (const auto& v : it->second.values) {
        if (v.name != name)
            continue;
        const auto* s = std::get_if<std::string>(&v.data);
        // The limit includes the terminating zero: "user01" needs 7, so a maxSize of 6 reads as
        // missing.
        if (!s || s->size() + 1 > maxSize)
            return std::nullopt;
        return *s;
    }
    return std::nullopt;
}

std::optional<uint32_t> MemoryRegistry::readDword(Hive hive, std::string_view key, std::string_view name)
{
    auto it = m_keys.find({hive, std::string(key)});
    if (it == m_keys.end())
        return std::nullopt;
    for (const auto& v : it->second.values) {
        if (v.name == name) {
            const auto* d = std::get_if<uint32_t>(&v.data);
            return d ? std::optional<uint32_t>(*d) : std::nullopt;
        }
    }
    return std::nullopt;
}

bool MemoryRegistry::writeValues(Hive hive, std::string_view key, const std::vector<RegistryValue>& values)
{
    // Runs before the values are looked at, so an empty list still creates the key, and an empty
    // path is refused here.
    if (!createKey(hive, key))
        return false;
    auto& stored = m_keys[{hive, std::string(key)}].values;
    for (const auto& v : values) {
        // Replacing in place keeps names unique and in their stored order. The new data may be of
        // the other type, and a name given twice in one call ends with its last data.
        auto it = std::find_if(stored.begin(), stored.end(), [&](const RegistryValue& s) { return s.name == v.name; });
        if (it != stored.end())
            it->data = v.data;
        else
            stored.push_back(v);
    }
    return true;
}

bool MemoryRegistry::deleteKey(Hive hive, std::string_view key)
{
    // Keys below a given one need not follow it directly, since "A-C" sorts between "A" and
    // "A\\B"; hence the scan of the whole map instead of one run.
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->first.first == hive && (it->first.second == key || isBelow(it->first.second, key)))
            it = m_keys.erase(it);
        else
            ++it;
    }
    // A key that was not there counts as gone too.
    return true;
}

bool MemoryRegistry::deleteValue(Hive hive, std::string_view key, std::string_view name)
{
    auto it = m_keys.find({hive, std::string(key)});
    if (it == m_keys.end())
        return false;
    auto& stored = it->second.values;
    auto before = stored.size();
    stored.erase(std::remove_if(stored.begin(), stored.end(), [&](const RegistryValue& v) { return v.name == name; }),
                 stored.end());
    return stored.size() != before;
}

std::vector<std::string> MemoryRegistry::subKeys(Hive hive, std::string_view key)
{
    std::vector<std::string> names;
    for (const auto& [id, k] : m_keys) {
        if (id.first != hive || !isBelow(id.second, key))
            continue;
        // What remains after the key and its backslash; a further backslash marks a deeper level.
        // No direct child is missed, because createKey stores every level of a path.
        std::string rest = id.second.substr(key.size() + 1);
        if (rest.find('\\') == std::string::npos)
            names.push_back(rest);
    }
    return names;
}

std::vector<std::string> MemoryRegistry::valueNames(Hive hive, std::string_view key)
{
    std::vector<std::string> names;
    auto it = m_keys.find({hive, std::string(key)});
    if (it != m_keys.end())
        for (const auto& v : it->second.values)
            names.push_back(v.name);
    return names;
}

} // namespace orvalis
