// Fuzzes the recipient text import: the input is the file or clipboard text;
// its first byte also picks a separator change and a quote character, so the
// recount and the reading under other layouts run too.
#include "orvalis/recipients/text_import.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvalis;
    SilentMessageSink sink;
    Messages messages(sink, "fuzz");
    PromptInvalidNumbers = true;
    TextFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Text the loader refuses ends the run quietly; only a broken promise about accepted text
    // aborts.
    if (loadImportText(bytes, file) != 1)
        return 0;
    if (file.text.find('\0') != std::string::npos)
        std::abort();
    if (guessLayout(file, {"NOM", "VILLE"}) != 1)
        return 0;
    // A negative faxColumn passes here: it means no fax column was found, and column 0 is taken
    // further down.
    if (file.columnCount < 1 || file.columnCount > kImportColumnMax || file.faxColumn >= file.columnCount)
        std::abort();
    // Bit 0 of the first byte turns this branch on and is also part of separatorBits. For example,
    // 0x23 gives separator bits 0x03 and a double quote; with both 0x20 and 0x40 set, the double
    // quote wins.
    if (size > 0 && (data[0] & 1)) {
        file.separatorBits = data[0] & 0x1Fu;
        file.otherSeparator = static_cast<char>(data[size - 1]);
        file.quote = (data[0] & 0x20) ? '"' : ((data[0] & 0x40) ? '\'' : 0);
        rebuildSeparators(file);
        recountColumns(file);
        if (file.columnCount < 1 || file.columnCount > kImportColumnMax || file.faxColumn >= file.columnCount)
            std::abort();
    }
    if (file.faxColumn < 0)
        file.faxColumn = 0;
    // Gives each column but the fax one a distinct name: with three columns and the fax in column
    // 1, they become F0, unchanged, F2.
    for (size_t c = 0; c < file.fieldNames.size(); ++c)
        if (static_cast<int>(c) != file.faxColumn)
            file.fieldNames[c] = "F" + std::to_string(c);
    RecipientList list;
    RecipientCounts counts;
    RecipientFilter filter;
    if (buildRecipientList(messages, textFileSource(messages, "33", file), nullptr, filter, list, counts) != 1)
        std::abort();
    list.rewind();
    for (const char* line = list.nextLine(); line; line = list.nextLine()) {
        // Digits are counted after the "+", and the rest of the line is the personalization. For
        // `+331 F0="A"`, digits is 3 and the rest is 11 - 1 - 3 = 7 characters.
        const size_t digits = std::strspn(line + 1, "0123456789");
        if (line[0] != '+' || digits + 1 > kRecipientNumberMax || std::strlen(line) - 1 - digits > kPersonalizationMax)
            std::abort();
        // An odd count would mean a field was cut inside its quoted value.
        size_t quotes = 0;
        for (const char* c = line; *c; ++c)
            quotes += *c == '"';
        if (quotes % 2 != 0)
            std::abort();
    }
    return 0;
}
