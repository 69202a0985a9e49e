// A settings store for tests that refuses changes to chosen keys, as a hive
// on a full or read-only disk does: everything goes to the store it wraps,
// except that a change to a key the test refuses fails without touching it.
#pragma once

#include "orvalis/base/registry.h"

#include <functional>
#include <string>
#include <string_view>

namespace orvalis::testkit {

class RefusingRegistry final : public Registry {
public:
    explicit RefusingRegistry(Registry& inner)
        : m_inner(inner) { }

    // Changes to the keys for which this is true fail; unset, none does.
    std::function<bool(std::string_view key)> refuse;

    bool keyExists(Hive h, std::string_view k) override { return m_inner.keyExists(h, k); }
    bool createKey(Hive h, std::string_view k) override { return !refused(k) && m_inner.createKey(h, k); }
    std::optional<std::string> readString(Hive h, std::string_view k, std::string_view n, size_t max) override
    {
        return m_inner.readString(h, k, n, max);
    }
    std::optional<uint32_t> readDword(Hive h, std::string_view k, std::string_view n) override
    {
        return m_inner.readDword(h, k, n);
    }
    bool writeValues(Hive h, std::string_view k, const std::vector<RegistryValue>& values) override
    {
        return !refused(k) && m_inner.writeValues(h, k, values);
    }
    bool deleteKey(Hive h, std::string_view k) override { return !refused(k) && m_inner.deleteKey(h, k); }
    bool deleteValue(Hive h, std::string_view k, std::string_view n) override
    {
        return !refused(k) && m_inner.deleteValue(h, k, n);
    }
    std::vector<std::string> subKeys(Hive h, std::string_view k) override { return m_inner.subKeys(h, k); }
    std::vector<std::string> valueNames(Hive h, std::string_view k) override { return m_inner.valueNames(h, k); }

private:
    bool refused(std::string_view key) const { return refuse && refuse(key); }

    Registry& m_inner;
};

} // namespace orvalis::testkit
