// Import of printer output: the raster command stream that the virtual
// printer "Orvalis" writes (ESC, two letters, a decimal argument, '~', and
// after SB the row data) turned into the portrait pages of a FaxDocument.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/doc/file_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvalis {

class Messages;

// The four bytes every printer-output file starts with: ESC 'B' 'D' '~'.
constexpr uint8_t kPrinterOutputIntroducer[4] = {0x1B, 'B', 'D', '~'};

// True when data starts with the printer-output introducer.
[[nodiscard]] bool isPrinterOutput(const uint8_t* data, std::size_t size);
// True when the file at path can be read and starts with the introducer.
[[nodiscard]] bool isPrinterOutputFile(const std::string& path);

// Bytes of a printer-output stream, read front to back. The memory form
// reads a buffer the caller keeps alive; the file form reads an open FILE
// (not closed here) through a buffer of its own.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size)
        : m_cur(data), m_end(data + size) { }
    explicit ByteReader(std::FILE* file)
        : m_file(file) { }
    // The bytes of an open file from offset on.
    ByteReader(const FileBytes& bytes, uint64_t offset)
        : m_bytes(&bytes), m_next(offset) { }
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // The next byte, or -1 at the end of the stream.
    [[nodiscard]] int get()
    {
        if (m_cur == m_end && !refill())
            return -1;
        return *m_cur++;
    }
    // Offset in the file of the next byte (readers over FileBytes only).
    uint64_t position() const { return m_next - static_cast<uint64_t>(m_end - m_cur); }
    // Hands up to n bytes to sink(const uint8_t*, size_t) in pieces; returns
    // the count handed (less than n only at the end of the stream).
    template <typename Sink>
    std::size_t take(std::size_t n, Sink&& sink)
    {
        std::size_t done = 0;
        while (done < n) {
            if (m_cur == m_end && !refill())
                break;
            const std::size_t piece = std::min(n - done, static_cast<std::size_t>(m_end - m_cur));
            sink(m_cur, piece);
            m_cur += piece;
            done += piece;
        }
        return done;
    }

private:
    [[nodiscard]] bool refill();

    const uint8_t* m_cur = nullptr;
    const uint8_t* m_end = nullptr;
    std::FILE* m_file = nullptr;
    const FileBytes* m_bytes = nullptr;
    uint64_t m_next = 0; // offset of the byte after the buffer (FileBytes)
    uint8_t m_buffer[65536];
};

// Defensive limit: an import stops after this many pages. Four bytes
// ("ESC EP~") make a page of up to 487 KB, so without it a small file could
// ask for gigabytes; real jobs are far shorter.
constexpr int kMaxImportPages = 1000;

// Told of the import's progress: the main window title and each page that
// enters the document (so the page view builds its display data).
class PrnImportObserver {
public:
    virtual ~PrnImportObserver() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void pageAdded(FaxDocument& document, FaxPage& page) = 0;
};

enum class ImportStatus {
    Ok, // the stream was read; the document holds the pages found (maybe none)
    OpenFailed, // the file could not be opened (message 120 was shown)
    BadFormat, // the introducer is wrong (message 121 was shown; no pages)
};

// Reads pages from reader, which stands just after the introducer, and
// appends them to document (numbered in arrival order), then makes page 1
// current. A page is 1728 pixels wide, 2256 rows when fine at its first SB
// row, else 1128; a page on which no row arrived is white. A page to which no
// command arrived at all is not added. Never fails: bad input only ends the
// stream early.
void importPrinterPages(ByteReader& reader, FaxDocument& document, PrnImportObserver* observer = nullptr);
// The same over the bytes of an open file from offset (after the
// introducer), leaving each page's rows in the file: the commands are read
// through once for the page boundaries and sizes, and a page is decoded
// again from its commands when its raster is first used. The pages are
// those importPrinterPages gives.
void importStoredPrinterPages(const std::shared_ptr<const FileBytes>& bytes, uint64_t offset, FaxDocument& document,
                              PrnImportObserver* observer = nullptr);

// Imports a printer-output file into a document that has no pages: sets the
// title to the caption + " - " + path (+ " - none" when the file cannot be
// opened), checks the introducer, reads the pages.
ImportStatus importPrinterOutput(const std::string& path, FaxDocument& document, Messages& messages,
                                 PrnImportObserver* observer = nullptr);

} // namespace orvalis
