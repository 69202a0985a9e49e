// The printer-language reader: commands ESC + two letters + argument + '~'.
#include "orvalis/doc/prn_import.h"

#include "orvalis/base/messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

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

// The page being read. Its rows go into a page created at the first SB, or
// into rows given beforehand (a stored page decoded again), or nowhere
// (the first pass over a file, which only finds where pages are).
struct PageState {
    bool anyCommand = false; // a page to which no command arrived is not added
    bool fine = false; // resolution in force now
    bool doubling = false;
    int32_t pendingSkip = 0;
    int32_t rowPosition = 0;
    bool gotRows = false; // an SB arrived
    bool pageFine = false; // resolution at the first SB
    bool noMemory = false;
    bool sizeOnly = false; // no rows kept: the first pass
    std::unique_ptr<FaxPage> page; // created at the first SB unless rows are given or sizeOnly
    uint8_t* rows = nullptr; // where row 0 goes
    std::size_t stride = 0;
    int32_t rowCount = 0;
};

// Stores one SB row: data from byte 8, inverted, doubled when asked.
void storeRow(ByteReader& reader, PageState& s, int32_t count)
{
    const bool inside = s.rowPosition < s.rowCount;
    uint8_t* row = inside ? s.rows + static_cast<std::size_t>(s.rowPosition) * s.stride + kRowDataStart : nullptr;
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
            if (!s.gotRows) {
                s.gotRows = true;
                s.pageFine = s.fine;
                if (!s.rows && !s.sizeOnly) {
                    s.page = createPage(kFaxRowPixels, s.fine ? kFineRows : kNormalRows, kFaxRowBytes);
                    s.noMemory = !s.page;
                    if (s.page) {
                        s.rows = s.page->row(0);
                        s.stride = static_cast<std::size_t>(s.page->stride);
                        s.rowCount = s.page->header.rows;
                    }
                }
            }
            if (!s.rows) {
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
    if (m_bytes) {
        const uint64_t left = m_bytes->size() > m_next ? m_bytes->size() - m_next : 0;
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, sizeof m_buffer));
        if (n == 0 || !m_bytes->readAt(m_next, m_buffer, n))
            return false;
        m_next += n;
        m_cur = m_buffer;
        m_end = m_buffer + n;
        return true;
    }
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

namespace {

// A page of printer output kept as the place where its commands begin; its
// rows are decoded from them again when needed.
class CaptureStoredRows final : public StoredRows {
public:
    // hasRows false: a page to which no row came, all white.
    CaptureStoredRows(std::shared_ptr<const FileBytes> bytes, uint64_t start, int32_t rows, bool hasRows)
        : StoredRows(rows, kFaxRowBytes, kFaxRowBytes), m_bytes(std::move(bytes)), m_start(start), m_hasRows(hasRows)
    {
    }
    bool read(uint8_t* out, std::size_t outStride) const override
    {
        if (outStride < kFaxRowBytes)
            return false;
        for (int32_t y = 0; y < rows(); ++y)
            std::memset(out + static_cast<std::size_t>(y) * outStride, 0xFF, kFaxRowBytes);
        if (!m_hasRows)
            return true;
        auto reader = std::make_unique<ByteReader>(*m_bytes, m_start);
        PageState s;
        s.rows = out;
        s.stride = outStride;
        s.rowCount = rows();
        (void)readPage(*reader, s);
        // The same commands as when the file was opened, so the same size;
        // anything else means the file changed under us.
        return s.gotRows && (s.pageFine ? kFineRows : kNormalRows) == rows();
    }

private:
    std::shared_ptr<const FileBytes> m_bytes;
    uint64_t m_start;
    bool m_hasRows;
};

} // namespace

void importStoredPrinterPages(const std::shared_ptr<const FileBytes>& bytes, uint64_t offset, FaxDocument& document,
                              PrnImportObserver* observer)
{
    auto reader = std::make_unique<ByteReader>(*bytes, offset);
    while (document.pageCount() < kMaxImportPages) {
        const uint64_t start = reader->position();
        PageState s;
        s.sizeOnly = true;
        const PageEnd end = readPage(*reader, s);
        // As importPrinterPages: ED discards a page record that got no row.
        const bool keep = end == PageEnd::DocumentEnd ? s.gotRows : s.anyCommand;
        if (keep) {
            const bool fine = s.gotRows ? s.pageFine : s.fine;
            const int32_t rows = fine ? kFineRows : kNormalRows;
            // A page to which no row came is a white page of the resolution in force.
            std::unique_ptr<FaxPage> page(new (std::nothrow) FaxPage);
            if (page) {
                page->header.width = kFaxRowPixels;
                page->header.rows = rows;
                page->header.bytesPerRow = kFaxRowBytes;
                page->stride = kFaxRowBytes;
                try {
                    page->raster.setStored(std::make_shared<CaptureStoredRows>(bytes, start, rows, s.gotRows));
                } catch (const std::bad_alloc&) {
                    page.reset();
                }
            }
            if (!page)
                break; // no memory for a page: stop, keeping the pages read so far
            PageHeader& h = page->header;
            h.orientationCopy = 0;
            h.orientation = kPortrait;
            h.resolution = fine ? kFine : kNormal;
            FaxPage& added = document.appendPage(std::move(page));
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
    // A regular file is read by position and its pages decoded when used;
    // anything else that opens is read through once as a stream.
    if (auto bytes = FileBytes::open(path)) {
        if (observer)
            observer->setTitle(messages.caption() + " - " + path);
        uint8_t head[4];
        if (!bytes->readAt(0, head, sizeof head) || !isPrinterOutput(head, sizeof head)) {
            messages.show(kMbOk | kMbIconExclamation, kStrPrnFileFormatUnexpected);
            return ImportStatus::BadFormat;
        }
        importStoredPrinterPages(bytes, sizeof head, document, observer);
        return ImportStatus::Ok;
    }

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
