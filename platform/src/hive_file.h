// The text form of one hive file: parsing TOML into keys and values, and
// writing them back. Internal to orvalis_platform (and its fuzz target).
#pragma once

#include "orvalis/base/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::hive {

struct Key {
    std::string path; // full key path, levels joined by backslashes
    std::vector<RegistryValue> values;
};

// The keys of a hive in file order. A key listed here exists, and so does
// every key above it.
struct Model {
    std::vector<Key> keys;

    Key* find(std::string_view path);
    const Key* find(std::string_view path) const;
    // The key, added at the end when missing.
    Key& obtain(std::string_view path);
    bool exists(std::string_view path) const;
    const RegistryValue* value(std::string_view path, std::string_view name) const;
    // Removes the key and every key below it; true when something went.
    bool erase(std::string_view path);
    // Direct sub-key names of path, in order of first appearance.
    std::vector<std::string> children(std::string_view path) const;
};

// Keys and values nest at most this deep (table header parts, dotted key
// parts, inline tables and arrays together); no settings file comes near it.
inline constexpr size_t kMaxNestingDepth = 64;

// The deepest nesting of keys and values in TOML text, as counted above.
size_t nestingDepth(std::string_view text);

// Parses text; false with a short description in error when it is not valid
// TOML or nests deeper than kMaxNestingDepth (model is then empty). Values of types other than strings and
// integers that fit 32 bits are skipped.
bool parse(std::string_view text, Model& model, std::string& error);

// The TOML text of model: one table per key, quoted names, every control
// character escaped. Bytes that are not UTF-8 are written as Latin-1.
std::string serialize(const Model& model);

// Whether candidate is a key below parent ("A\\B" is below "A").
bool isBelow(std::string_view candidate, std::string_view parent);

} // namespace orvalis::hive
