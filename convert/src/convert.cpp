/*
 * Recognises a document by its content, hands it to the matching converter and turns the outcome
 * into a result the caller can show. convertFile loads the whole file and passes the bytes to
 * convertData, which asks detectType for the type and lets one detail converter fill the page
 * list. Failures and exceptions from the converters end as a status plus a message carrying the
 * file name. appendPages is a separate later step that moves the finished pages into a document.
 * No state is kept between calls.
 */
#include "convert_internal.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orvalis::convert {

namespace {

// The length is passed in because some signatures contain a NUL byte, where strlen would stop
// short.
bool startsWith(const uint8_t* data, std::size_t size, const char* magic, std::size_t n)
{
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Text: no NUL and almost only printable characters, line ends and tabs.
bool looksLikeText(const uint8_t* data, std::size_t size)
{
    // The first 64 KiB decide, so a NUL further on goes unnoticed.
    const std::size_t n = std::min<std::size_t>(size, 65536);
    std::size_t odd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        if (c == 0)
            return false;
        // Bytes from 0x80 up are not counted, so UTF-8 and Windows-1252 letters pass. 0x1A is the
        // end-of-file mark of old DOS texts.
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1A)
            ++odd;
    }
    // Up to one odd byte in a hundred is tolerated: 1000 bytes may hold 10, while fewer than 100
    // bytes may hold none. Empty data is not text.
    return n > 0 && odd * 100 <= n;
}

std::string baseName(const std::string& path)
{
    // Without a slash npos is returned and the path is already the bare name.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The order of the tests matters: the first match wins, and the text test comes last because PDF
// and PostScript headers are printable text too.
DocumentType detectType(const uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return DocumentType::Unknown;
    if (isPrinterOutput(data, size))
        return DocumentType::PrinterOutput;
    // A ".plr" file starts with a chunk header: type, length, magic, extra.
    if (size >= 16) {
        // The magic is the third 32-bit field, bytes 8 to 11, assembled low byte first so the
        // result does not depend on the machine's byte order.
        const uint32_t magic = uint32_t{data[8]} | uint32_t{data[9]} << 8 | uint32_t{data[10]} << 16 |
            uint32_t{data[11]} << 24;
        if (magic == kPlrMagic)
            return DocumentType::Plr;
    }
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return DocumentType::Png;
    if (startsWith(data, size, "\xFF\xD8\xFF", 3))
        return DocumentType::Jpeg;
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4))
        return DocumentType::Tiff;
    // PDF: the header may follow some bytes of junk (within the first kilobyte).
    const std::size_t head = std::min<std::size_t>(size, 1024);
    // Writing the bound as i + 5 <= head avoids an unsigned underflow when fewer than 5 bytes
    // exist; the loop then does not run.
    for (std::size_t i = 0; i + 5 <= head; ++i)
        if (std::memcmp(data + i, "%PDF-", 5) == 0)
            return DocumentType::Pdf;
    if (startsWith(data, size, "%!", 2) || startsWith(data, size, "\x04%!", 3) ||
        startsWith(data, size, "\xC5\xD0\xD3\xC6", 4))
        return DocumentType::PostScript;
    if (looksLikeText(data, size))
        return DocumentType::Text;
    return DocumentType::Unknown;
}

DocumentType detectFileType(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return DocumentType::Unknown;
    // As much as looksLikeText examines, so a longer read would not change its verdict.
    std::vector<uint8_t> head(65536);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A short file fills only part of the buffer; the zero bytes left over would make
    // looksLikeText reject it. An empty file gives size 0 and so Unknown.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return detectType(head.data(), head.size());
}

bool isConvertible(DocumentType type)
{
    // Keep this list in step with the switch in convertData, which has a converter call for
    // exactly these types.
    switch (type) {
    case DocumentType::Pdf:
    case DocumentType::PostScript:
    case DocumentType::Png:
    case DocumentType::Jpeg:
    case DocumentType::Tiff:
    case DocumentType::Text:
        return true;
    default:
        return false;
    }
}

const char* typeName(DocumentType type)
{
    switch (type) {
    case DocumentType::Plr: return "fax document";
    case DocumentType::PrinterOutput: return "print job";
    case DocumentType::Pdf: return "PDF";
    case DocumentType::PostScript: return "PostScript";
    case DocumentType::Png: return "PNG image";
    case DocumentType::Jpeg: return "JPEG image";
    case DocumentType::Tiff: return "TIFF image";
    case DocumentType::Text: return "text";
    case DocumentType::Unknown: break;
    }
    return "unknown";
}

ConvertResult convertData(const uint8_t* data, std::size_t size, const std::string& name,
                          const ConvertOptions& options)
{
    ConvertResult result;
    // Each path below, the default case and the handlers included, replaces this value.
    detail::Failure f{ConvertStatus::Unsupported, {}};
    try {
        const DocumentType type = detectType(data, size);
        switch (type) {
        case DocumentType::Pdf: f = detail::convertPdf(data, size, options, result.pages); break;
        case DocumentType::PostScript: f = detail::convertPostScript(data, size, options, result.pages); break;
        case DocumentType::Png: f = detail::convertPng(data, size, options, result.pages); break;
        case DocumentType::Jpeg: f = detail::convertJpeg(data, size, options, result.pages); break;
        case DocumentType::Tiff: f = detail::convertTiff(data, size, options, result.pages); break;
        case DocumentType::Text: f = detail::convertText(data, size, options, result.pages); break;
        default:
            f = {ConvertStatus::Unsupported, size == 0 ? "the file is empty" : "the file is not a PDF, PostScript, PNG, JPEG, TIFF or text"};
        }
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, to give a readable cause instead of the
        // library's what() text.
        f = {ConvertStatus::Failed, "not enough memory"};
    } catch (const std::exception& e) {
        f = {ConvertStatus::Failed, e.what()};
    }
    result.status = f.status;
    if (f.status != ConvertStatus::Ok) {
        // A converter can fail after adding pages, as convertTiff does on a bad third page; those
        // first two are dropped here.
        result.pages.clear();
        result.message = baseName(name) + ": " + f.cause;
        return result;
    }
    // Numbers are set here for all formats, so the converters need not number their pages.
    for (std::size_t i = 0; i < result.pages.size(); ++i)
        result.pages[i]->header.pageNumber = static_cast<int32_t>(i) + 1;
    return result;
}

ConvertResult convertFile(const std::string& path, const ConvertOptions& options)
{
    std::vector<uint8_t> bytes;
    int err = 0;
    try {
        std::ifstream in(path, std::ios::binary);
        // A stream need not set errno, so a fallback code keeps err nonzero and the failure
        // visible.
        if (!in)
            err = errno ? errno : ENOENT;
        else
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            err = errno ? errno : EIO;
    } catch (const std::exception&) {
        err = ENOMEM;
    }
    if (err) {
        ConvertResult r;
        r.status = ConvertStatus::CannotRead;
        r.message = baseName(path) + ": the file cannot be read (" + std::strerror(err) + ")";
        return r;
    }
    // An empty file is no read error; it gets here with size 0 and convertData reports it as
    // empty.
    return convertData(bytes.data(), bytes.size(), path, options);
}

int appendPages(FaxDocument& document, std::vector<std::unique_ptr<FaxPage>>& pages)
{
    // Must be read before the loop, since appending changes the count.
    const bool wasEmpty = document.pageCount() == 0;
    int n = 0;
    for (auto& p : pages) {
        // Null entries are skipped and not counted in the return value.
        if (!p)
            continue;
        document.appendPage(std::move(p));
        ++n;
    }
    pages.clear();
    // A document that already had pages keeps its current page.
    if (wasEmpty && n > 0)
        document.setCurrentIndex(0);
    return n;
}

} // namespace orvalis::convert
