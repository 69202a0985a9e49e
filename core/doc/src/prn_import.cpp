// The printer-language reader: commands ESC + two letters + argument + '~'.
#include "orvalis/doc/prn_import.h"

#include "orvalis/base/messages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvalis {

namespace {

// Pixels 0..63 of every imported row stay white (the driver's left margin).
constexpr int32_t kRowDataStart = 8;
constexpr int32_t kRowRoom = kFaxRowBytes - kRowDataStart; // 208 bytes
// The argument field ends at '~' or after this many characters.
constexpr int kMaxArgumentChars = 10;

// For each byte value, the inverted (1 = white) bytes of its pixels doubled:
// the upper four pixels in the first byte, the lower four in the second.
struct DoublingTable {
    std::array<uint8_t, 512> bytes{};
    DoublingTable()
    {
        for (int v = 0; v < 256; ++v) {
            unsigned wide = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (v & (1 << bit))
                    wide |= 3u << (2 * bit);
            bytes[static_cast<std::size_t>(2 * v)] = static_cast<uint8_t>(~(wide >> 8));
            bytes[static_cast<std::size_t>(2 * v + 1)] = static_cast<uint8_t>(~wide);
        }
    }
};

const DoublingTable& doublingTable()
{
    static const DoublingTable table;
    return table;
}

enum class ReadResult {
    Command,
    NotCommand,
    End
};

struct Command {
    char name[2];
    int32_t argument;
};

// Reads one command (without SB data). The argument keeps leading digits
// (with a sign) and is 0 when empty or not numeric.
ReadResult readCommand(ByteReader& reader, Command* command)
{
    const int first = reader.get();
    if (first < 0)
        return ReadResult::End;
    if (first != 0x1B)
        return ReadResult::NotCommand;
    for (char& letter : command->name) {
        const int c = reader.get();
        if (c < 0)
            return ReadResult::End;
        letter = static_cast<char>(c);
    }
    char field[kMaxArgumentChars + 1];
    int length = 0;
    for (int count = 0; count <= kMaxArgumentChars; ++count) {
        const int c = reader.get();
        if (c < 0)
            return ReadResult::End;
        if (c == '~' || count == kMaxArgumentChars)
            break; // the ending character is not part of the argument
        field[length++] = static_cast<char>(c);
    }
    // Signed decimal of the leading digits; ten digits fit in 64 bits.
    int i = 0;
    bool negative = false;
    if (i < length && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    int64_t value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0');
    if (negative)
        value = -value;
    command->argument = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return ReadResult::Command;
}

bool named(const Command& c, const char* name)
{
    return c.name[0] == name[0] && c.name[1] == name[1];
}

// The page being read.
struct PageState {
    bool anyCommand = false; // a page to which no command arrived is not added
    bool fine = false; // resolution in force now
    bool doubling = false;
    int32_t pendingSkip = 0;
    int32_t rowPosition = 0;
    std::unique_ptr<FaxPage> page; // created at the first SB
    bool pageFine = false; // resolution at the first SB
    bool noMemory = false;
};

// Stores one SB row: data from byte 8, inverted, doubled when asked.
void storeRow(ByteReader& reader, PageState& s, int32_t count)
{
    const bool inside = s.rowPosition < s.page->header.rows;
    uint8_t* row = inside ? s.page->row(s.rowPosition) + kRowDataStart : nullptr;
    const int32_t room = s.doubling ? kRowRoom / 2 : kRowRoom;
    int32_t stored = 0;
    const auto& table = doublingTable().bytes;
    reader.take(static_cast<std::size_t>(count), [&](const uint8_t* data, std::size_t n) {
        if (!row || stored >= room)
            return; // rows beyond the last and bytes beyond the room are read and dropped
        const auto fit = static_cast<int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(room - stored)));
        if (s.doubling) {
            uint8_t* out = row + 2 * stored;
            for (int32_t k = 0; k < fit; ++k) {
                out[2 * k] = table[2u * data[k]];
                out[2 * k + 1] = table[2u * data[k] + 1];
            }
        } else {
            uint8_t* out = row + stored;
            for (int32_t k = 0; k < fit; ++k)
                out[k] = static_cast<uint8_t>(~data[k]);
        }
        stored += fit;
    });
    s.rowPosition = s.rowPosition < INT32_MAX ? s.rowPosition + 1 : s.rowPosition;
}

enum class PageEnd {
    Page,
    DocumentEnd,
    StreamEnd
};

// Reads commands up to the end of one page.
PageEnd readPage(ByteReader& reader, PageState& s)
{
    Command c;
    for (;;) {
        const ReadResult r = readCommand(reader, &c);
        if (r == ReadResult::End)
            return PageEnd::StreamEnd;
        if (r == ReadResult::NotCommand)
            return PageEnd::Page; // a stray byte ends the page as EP would
        s.anyCommand = true;
        const int32_t arg = std::max<int32_t>(c.argument, 0); // negative SL and SB count as 0
        if (named(c, "EP"))
            return PageEnd::Page;
        if (named(c, "ED"))
            return PageEnd::DocumentEnd;
        if (named(c, "SR")) {
            s.fine = c.argument == 1;
            s.doubling = c.argument == 2;
        } else if (named(c, "SL")) {
            s.pendingSkip = s.fine ? arg : arg / 2;
        } else if (named(c, "SB")) {
            if (!s.page && !s.noMemory) {
                s.pageFine = s.fine;
                s.page = createPage(kFaxRowPixels, s.fine ? kFineRows : kNormalRows, kFaxRowBytes);
                s.noMemory = !s.page;
            }
            if (!s.page) {
                reader.take(static_cast<std::size_t>(arg), [](const uint8_t*, std::size_t) {});
                continue;
            }
            s.rowPosition = static_cast<int32_t>(std::min<int64_t>(int64_t{s.rowPosition} + s.pendingSkip, INT32_MAX));
            s.pendingSkip = 0;
            storeRow(reader, s, arg);
        }
        // BP (pages are numbered as they are added), OP, OL (kept portrait),
        // PF and unknown names change nothing else.
    }
}

} // namespace

bool isPrinterOutput(const uint8_t* data, std::size_t size)
{
    return size >= 4 && std::memcmp(data, kPrinterOutputIntroducer, 4) == 0;
}

bool isPrinterOutputFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t head[4];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return isPrinterOutput(head, got);
}

bool ByteReader::refill()
{
    if (!m_file)
        return false;
    const std::size_t got = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
    m_cur = m_buffer;
    m_end = m_buffer + got;
    return got > 0;
}

void importPrinterPages(ByteReader& reader, FaxDocument& document, PrnImportObserver* observer)
{
    while (document.pageCount() < kMaxImportPages) {
        PageState s;
        const PageEnd end = readPage(reader, s);
        if (s.noMemory)
            break; // no memory for a page: stop, keeping the pages read so far
        // ED discards a page record that got no row; a page that did get rows
        // is kept, as it is when the stream simply ends.
        const bool keep = end == PageEnd::DocumentEnd ? s.page != nullptr : s.anyCommand;
        if (keep) {
            if (!s.page) {
                // No row arrived: a white page of the resolution in force.
                s.pageFine = s.fine;
                s.page = createPage(kFaxRowPixels, s.fine ? kFineRows : kNormalRows, kFaxRowBytes);
                if (!s.page)
                    break;
            }
            PageHeader& h = s.page->header;
            h.orientationCopy = 0;
            h.orientation = kPortrait;
            h.resolution = s.pageFine ? kFine : kNormal;
            FaxPage& added = document.appendPage(std::move(s.page));
            if (observer)
                observer->pageAdded(document, added);
        }
        if (end != PageEnd::Page)
            break;
    }
    document.setCurrentIndex(0);
}

ImportStatus importPrinterOutput(const std::string& path, FaxDocument& document, Messages& messages,
                                 PrnImportObserver* observer)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (observer)
            observer->setTitle(messages.caption() + " - none");
        messages.show(kMbOk | kMbIconExclamation, kStrErrorOpeningPrnFile);
        return ImportStatus::OpenFailed;
    }
    if (observer)
        observer->setTitle(messages.caption() + " - " + path);
    auto reader = std::make_unique<ByteReader>(file);
    uint8_t head[4];
    std::size_t got = 0;
    for (int c; got < 4 && (c = reader->get()) >= 0;)
        head[got++] = static_cast<uint8_t>(c);
    if (!isPrinterOutput(head, got)) {
        std::fclose(file);
        messages.show(kMbOk | kMbIconExclamation, kStrPrnFileFormatUnexpected);
        return ImportStatus::BadFormat;
    }
    importPrinterPages(*reader, document, observer);
    std::fclose(file);
    return ImportStatus::Ok;
}

} // namespace orvalis
