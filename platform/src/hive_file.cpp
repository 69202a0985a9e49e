#include "hive_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <unordered_map>

namespace orvalis::hive {

namespace {

using Position = std::tuple<uint32_t, uint32_t>;

std::string unshielded(std::string_view text);

Position positionOf(const toml::node& node)
{
    return {node.source().begin.line, node.source().begin.column};
}

struct FoundKey {
    Position position;
    std::string path;
    std::vector<std::pair<Position, RegistryValue>> values;
};

// Integers that fit a 32-bit value: 0..4294967295, or a negative 32-bit
// number read as its bit pattern.
bool toDword(int64_t number, uint32_t& out)
{
    if (number >= 0 && number <= int64_t{0xFFFFFFFF}) {
        out = static_cast<uint32_t>(number);
        return true;
    }
    if (number < 0 && number >= int64_t{-2147483647} - 1) {
        out = static_cast<uint32_t>(static_cast<int32_t>(number));
        return true;
    }
    return false;
}

// Walks a table: its string and integer values make one key; sub-tables
// are keys below it. A table holding only sub-tables is implied by them.
void collect(const toml::table& table, const std::string& path, std::vector<FoundKey>& found)
{
    FoundKey key{positionOf(table), path, {}};
    bool hasSubTables = false;
    for (auto&& [name, node] : table) {
        std::string childName = unshielded(name.str());
        if (const auto* sub = node.as_table()) {
            hasSubTables = true;
            collect(*sub, path.empty() ? childName : path + "\\" + childName, found);
        } else if (const auto* text = node.as_string()) {
            key.values.push_back({positionOf(node), RegistryValue{childName, unshielded(text->get())}});
        } else if (const auto* number = node.as_integer()) {
            uint32_t dword = 0;
            if (toDword(number->get(), dword))
                key.values.push_back({positionOf(node), RegistryValue{childName, dword}});
        }
    }
    if (path.empty())
        return; // the document root is no key; values at top level are ignored
    if (!key.values.empty() || !hasSubTables)
        found.push_back(std::move(key));
}

void appendEscape(std::string& out, unsigned code)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", code);
    out += buffer;
}

void appendCodePoint(std::string& out, unsigned code)
{
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8Length(std::string_view text, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned lead = byte(i);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
        : (lead >> 4) == 0xE                             ? 3
        : (lead >> 3) == 0x1E                            ? 4
                                                         : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    unsigned code = length == 1 ? lead : length == 2 ? lead & 0x1F
        : length == 3                                ? lead & 0x0F
                                                     : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    static const unsigned kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8Length(text, i);
        if (length == 0) {
            appendCodePoint(out, c); // not UTF-8: the byte as Latin-1
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
}

// The TOML parser's test for non-ASCII whitespace reaches an "unreachable"
// point (undefined behaviour) for the code points U+00A1..U+0499,
// U+2C5E..U+3057 (but U+3000) and U+FB26..U+FEFE. Before parsing, each of them is replaced by
// a stand-in in plane 15 (U+F0000 + code point), which the parser treats
// exactly alike (no whitespace, allowed in strings and comments); names and
// strings read are turned back. Code points above U+FEFF are safe.
constexpr char32_t kStandIn = 0xF0000;

bool needsStandIn(char32_t c)
{
    return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t decodeAt(std::string_view text, size_t i, size_t length)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    static const unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = byte(i) & kLeadMask[length];
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | (byte(i + k) & 0x3F);
    return c;
}

// The text with stand-ins for the code points the parser cannot test;
// bytes that are not UTF-8 are left for the parser to refuse.
std::string shielded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8Length(text, i);
        if (length >= 2) {
            char32_t c = decodeAt(text, i, length);
            if (needsStandIn(c)) {
                appendUtf8(out, kStandIn + c);
                i += length;
                continue;
            }
        }
        size_t step = length ? length : 1;
        out.append(text.substr(i, step));
        i += step;
    }
    return out;
}

// Turns the stand-ins of a parsed name or string back (parsed text is UTF-8).
std::string unshielded(std::string_view text)
{
    if (text.find('\xF3') == std::string_view::npos)
        return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8Length(text, i);
        size_t step = length ? length : 1;
        if (length == 4) {
            char32_t c = decodeAt(text, i, length);
            if (c >= kStandIn && needsStandIn(c - kStandIn)) {
                appendUtf8(out, c - kStandIn);
                i += step;
                continue;
            }
        }
        out.append(text.substr(i, step));
        i += step;
    }
    return out;
}

// Skips the string that starts at text[i] (a quote character): basic or
// literal, one-line or multi-line. i ends after its closing quote (or at the
// end of text when it has none: the parser refuses that).
void skipString(std::string_view text, size_t& i)
{
    const char quote = text[i];
    const bool multiLine = text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
    i += multiLine ? 3 : 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\' && quote == '"') {
            i += 2;
            continue;
        }
        if (c == quote && (!multiLine || text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''"))) {
            i += multiLine ? 3 : 1;
            // A multi-line string may end with up to two more quotes.
            while (multiLine && i < text.size() && text[i] == quote)
                ++i;
            return;
        }
        if (c == '\n' && !multiLine)
            return;
        ++i;
    }
}

// Counts the parts of the dotted key at text[i] (bare or quoted parts joined
// by dots); i ends on the first character after the key.
size_t keyParts(std::string_view text, size_t& i)
{
    size_t parts = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            return parts;
        if (text[i] == '"' || text[i] == '\'') {
            skipString(text, i);
            ++parts;
        } else {
            const size_t from = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '-'))
                ++i;
            if (i == from)
                return parts;
            ++parts;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size() || text[i] != '.')
            return parts;
        ++i;
    }
}

} // namespace

size_t nestingDepth(std::string_view text)
{
    size_t deepest = 0;
    size_t tableDepth = 0; // parts of the last table header
    // Open inline tables and arrays of the value being read, each with the
    // depth its keys start from.
    std::vector<std::pair<char, size_t>> open;
    bool keyNext = true; // at a line start outside values, or after '{' or ','
    size_t valueDepth = 0; // depth of the key whose value is being read
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '\n') {
            ++i;
            if (open.empty())
                keyNext = true;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (keyNext && open.empty() && c == '[') {
            i += text.substr(i, 2) == "[[" ? 2 : 1;
            tableDepth = keyParts(text, i);
            deepest = std::max(deepest, tableDepth);
            while (i < text.size() && text[i] != '\n' && text[i] != '#')
                ++i;
        } else if (keyNext && (open.empty() || open.back().first == '{') && c != '}') {
            const size_t base = open.empty() ? tableDepth : open.back().second;
            const size_t from = i;
            valueDepth = base + keyParts(text, i);
            deepest = std::max(deepest, valueDepth);
            keyNext = false;
            if (i == from)
                ++i; // not a key: the parser refuses the file
        } else if (c == '"' || c == '\'') {
            skipString(text, i);
        } else if (c == '{' || c == '[') {
            // A value's table or array is one below its key; an array's item one below the array.
            const size_t depth = (!open.empty() && open.back().first == '[' ? open.back().second : valueDepth) + 1;
            deepest = std::max(deepest, depth);
            open.emplace_back(c, depth);
            keyNext = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            keyNext = false;
            ++i;
        } else if (c == ',') {
            keyNext = !open.empty() && open.back().first == '{';
            ++i;
        } else {
            ++i;
        }
    }
    return deepest;
}

bool isBelow(std::string_view candidate, std::string_view parent)
{
    return candidate.size() > parent.size() && candidate.compare(0, parent.size(), parent) == 0 &&
        candidate[parent.size()] == '\\';
}

Key* Model::find(std::string_view path)
{
    auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.path == path; });
    return it == keys.end() ? nullptr : &*it;
}

const Key* Model::find(std::string_view path) const
{
    auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.path == path; });
    return it == keys.end() ? nullptr : &*it;
}

Key& Model::obtain(std::string_view path)
{
    if (Key* key = find(path))
        return *key;
    keys.push_back(Key{std::string(path), {}});
    return keys.back();
}

bool Model::exists(std::string_view path) const
{
    return std::any_of(keys.begin(), keys.end(),
                       [&](const Key& k) { return k.path == path || isBelow(k.path, path); });
}

const RegistryValue* Model::value(std::string_view path, std::string_view name) const
{
    const Key* key = find(path);
    if (!key)
        return nullptr;
    for (const auto& v : key->values)
        if (v.name == name)
            return &v;
    return nullptr;
}

bool Model::erase(std::string_view path)
{
    auto before = keys.size();
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const Key& k) { return k.path == path || isBelow(k.path, path); }),
               keys.end());
    return keys.size() != before;
}

std::vector<std::string> Model::children(std::string_view path) const
{
    std::vector<std::string> names;
    for (const auto& k : keys) {
        if (!isBelow(k.path, path))
            continue;
        std::string_view rest = std::string_view(k.path).substr(path.size() + 1);
        std::string name(rest.substr(0, rest.find('\\')));
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

bool parse(std::string_view text, Model& model, std::string& error)
{
    model.keys.clear();
    // Reading and freeing the keys goes one level deeper per part: a file
    // nested without bound would overflow the stack.
    if (nestingDepth(text) > kMaxNestingDepth) {
        error = "keys nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
        return false;
    }
    const std::string safe = shielded(text);
    toml::table root;
#if TOML_EXCEPTIONS
    try {
        root = toml::parse(safe);
    } catch (const toml::parse_error& e) {
        error = std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) + ")";
        return false;
    }
#else
    auto result = toml::parse(safe);
    if (!result) {
        error = std::string(result.error().description()) + " (line " +
            std::to_string(result.error().source().begin.line) + ")";
        return false;
    }
    root = std::move(result).table();
#endif

    // Keys and values in the order they stand in the file.
    std::vector<FoundKey> found;
    collect(root, std::string(), found);
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundKey& a, const FoundKey& b) { return a.position < b.position; });
    std::unordered_map<std::string, size_t> keyIndex;
    for (auto& f : found) {
        std::stable_sort(f.values.begin(), f.values.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto [slot, added] = keyIndex.try_emplace(f.path, model.keys.size());
        if (added)
            model.keys.push_back(Key{f.path, {}});
        Key& key = model.keys[slot->second];
        // Names seen in this key; a repeated one (the same key written two
        // ways) takes the later value.
        std::unordered_map<std::string, size_t> valueIndex;
        for (size_t i = 0; i < key.values.size(); ++i)
            valueIndex.emplace(key.values[i].name, i);
        for (auto& [position, value] : f.values) {
            auto [at, fresh] = valueIndex.try_emplace(value.name, key.values.size());
            if (fresh)
                key.values.push_back(std::move(value));
            else
                key.values[at->second].data = std::move(value.data);
        }
    }
    return true;
}

std::string serialize(const Model& model)
{
    std::string out;
    for (const auto& key : model.keys) {
        if (key.path.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += '[';
        appendQuoted(out, key.path);
        out += "]\n";
        for (const auto& value : key.values) {
            appendQuoted(out, value.name);
            out += " = ";
            if (const auto* text = std::get_if<std::string>(&value.data))
                appendQuoted(out, *text);
            else
                out += std::to_string(std::get<uint32_t>(value.data));
            out += '\n';
        }
    }
    return out;
}

} // namespace orvalis::hive
