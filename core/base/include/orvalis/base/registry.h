// The settings store: a typed hierarchical store of keys and values in three
// hives. The programs use the TOML-file store of platform/; tests inject the
// in-memory one below or a TOML store under a temporary root.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalis {

enum class Hive {
    ClassesRoot, // HKEY_CLASSES_ROOT
    CurrentUser, // HKEY_CURRENT_USER
    LocalMachine, // HKEY_LOCAL_MACHINE
};

// A value is a string or a 32-bit number; reading one type never yields the other.
using RegistryData = std::variant<std::string, uint32_t>;

struct RegistryValue {
    std::string name;
    RegistryData data;
};

// Key paths use backslashes between levels ("Software\\Tessaly\\Orvalis");
// key and value names keep their spelling and case. Every method is safe to
// call from several processes at once; a write is atomic.
class Registry {
public:
    virtual ~Registry() = default;

    [[nodiscard]] virtual bool keyExists(Hive hive, std::string_view key) = 0;
    // Opens or creates the key (and the keys above it); false when the hive
    // cannot be written.
    [[nodiscard]] virtual bool createKey(Hive hive, std::string_view key) = 0;
    // A string value whose size with its terminating zero exceeds maxSize
    // bytes reads as missing, as does a value of the other type.
    virtual std::optional<std::string> readString(Hive hive, std::string_view key, std::string_view name,
                                                  size_t maxSize) = 0;
    virtual std::optional<uint32_t> readDword(Hive hive, std::string_view key, std::string_view name) = 0;
    // Writes the values into the key (created when missing) in one atomic
    // change; false when nothing could be written.
    [[nodiscard]] virtual bool writeValues(Hive hive, std::string_view key, const std::vector<RegistryValue>& values) = 0;
    // Deletes the key with every key and value below it; true when it is gone.
    [[nodiscard]] virtual bool deleteKey(Hive hive, std::string_view key) = 0;
    [[nodiscard]] virtual bool deleteValue(Hive hive, std::string_view key, std::string_view name) = 0;
    // Names of the direct sub-keys and of the values of a key, in stored order.
    virtual std::vector<std::string> subKeys(Hive hive, std::string_view key) = 0;
    virtual std::vector<std::string> valueNames(Hive hive, std::string_view key) = 0;

    [[nodiscard]] bool writeString(Hive hive, std::string_view key, std::string_view name, std::string_view value)
    {
        return writeValues(hive, key, {RegistryValue{std::string(name), std::string(value)}});
    }
    [[nodiscard]] bool writeDword(Hive hive, std::string_view key, std::string_view name, uint32_t value)
    {
        return writeValues(hive, key, {RegistryValue{std::string(name), value}});
    }
};

// A registry held in memory, for tests and for runs that must not touch files.
class MemoryRegistry final : public Registry {
public:
    bool keyExists(Hive hive, std::string_view key) override;
    bool createKey(Hive hive, std::string_view key) override;
    std::optional<std::string> readString(Hive hive, std::string_view key, std::string_view name,
                                          size_t maxSize) override;
    std::optional<uint32_t> readDword(Hive hive, std::string_view key, std::string_view name) override;
    bool writeValues(Hive hive, std::string_view key, const std::vector<RegistryValue>& values) override;
    bool deleteKey(Hive hive, std::string_view key) override;
    bool deleteValue(Hive hive, std::string_view key, std::string_view name) override;
    std::vector<std::string> subKeys(Hive hive, std::string_view key) override;
    std::vector<std::string> valueNames(Hive hive, std::string_view key) override;

private:
    struct Key {
        std::vector<RegistryValue> values;
    };
    // Keys by full path; a parent exists whenever a child does.
    std::map<std::pair<Hive, std::string>, Key> m_keys;
};

} // namespace orvalis
