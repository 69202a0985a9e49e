// plrtool commands over the document core and the row coder.
#include "orvalis/plrfile/plrtool.h"

#include "orvalis/base/messages.h"
#include "orvalis/codec/page_codec.h"
#include "orvalis/doc/plr_format.h"
#include "orvalis/doc/prn_import.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace orvalis {

namespace {

// Keeps the text of the last message box so it can be reported on stderr.
class LastMessageSink final : public MessageSink {
public:
    int messageBox(int, std::string_view text, std::string_view, unsigned) override
    {
        // The view is copied, since its text need not outlive the call. A later box overwrites an
        // earlier one, so the last message is what gets reported.
        last.assign(text);
        return kIdNone;
    }
    // Status lines are dropped on purpose: they are progress, not a reason for failure.
    void statusText(int, std::string_view) override { }
    std::string last;
};

// A tool host with no tools: objects are skipped when pages are loaded.
class NoTools final : public CadreToolHost {
public:
    CadreTool* findTool(uint32_t) override { return nullptr; }
    CadreTool* toolOf(const Cadre&) override { return nullptr; }
};

// Prints one error line in the form "plrtool: SUBJECT: PROBLEM" and hands back the exit code, so a
// command can report and leave with a single return. The subject is a file path or, for a bad page
// number, the argument itself. The stream is held by reference and must outlive the object.
class Failure {
public:
    Failure(std::ostream& err, std::string subject)
        : m_err(err), m_subject(std::move(subject)) { }
    int operator()(const std::string& problem) const
    {
        m_err << "plrtool: " << m_subject << ": " << problem << "\n";
        return kExitFailed;
    }

private:
    std::ostream& m_err;
    std::string m_subject;
};

// Returns text as a quoted JSON string. Quotes, backslashes and control characters are escaped;
// bytes from 0x80 up are copied as they are, so a UTF-8 path stays UTF-8.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char tc : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for
        // control characters below; the unsigned value keeps it out.
        const auto c = static_cast<unsigned char>(tc);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Name of an object's type code for the JSON listing. An unlisted code gives nullptr, which
// commandInfo writes as a JSON null beside the numeric code, so an unknown object is still listed.
const char* typeName(uint32_t code)
{
    switch (code) {
    case 0x18: return "Line";
    case 0x19: return "Arrow";
    case 0x20: return "Perso";
    case 0x27: return "Shape";
    case 0x29: return "Picture";
    case 0x40: return "Text";
    case 0: return "Unknow";
    default: return nullptr;
    }
}

// Accepts plain decimal digits for a page number of 1 or more. Signs, spaces and an empty text are
// refused, "007" gives 7 and "0" gives false. When it returns false, *page may already hold the
// parsed 0.
bool parsePageNumber(const std::string& text, int* page)
{
    // Nine digits are at most 999999999, which fits an int, so std::stoi cannot throw here.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *page = std::stoi(text);
    return *page >= 1;
}

// Opens and closes the file just to get the system's reason for a failure. The commands call it
// first, so that a missing file is reported as such and not as a file of the wrong format.
bool fileReadable(const std::string& path, std::string* problem)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *problem = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

// Loads a ".plr" document or imports printer output; the problem on failure.
bool loadAny(const std::string& path, FaxDocument& doc, std::string* problem)
{
    if (!fileReadable(path, problem))
        return false;
    LastMessageSink sink;
    Messages messages(sink, "plrtool");
    if (isPrinterOutputFile(path)) {
        // The importer's status does not say what went wrong; the text comes from the message it
        // sent to the sink.
        if (importPrinterOutput(path, doc, messages) != ImportStatus::Ok) {
            *problem = sink.last;
            return false;
        }
        // An import can succeed and still yield no page, which is treated as a failure so that
        // callers can count on page 1.
        if (doc.pageCount() == 0) {
            *problem = "the printer output holds no page";
            return false;
        }
        return true;
    }
    NoTools tools;
    switch (loadDocument(path, doc, &tools, messages)) {
    case LoadStatus::Ok:
        if (sink.last == "Corrupted file") {
            *problem = "Corrupted file (page " + std::to_string(doc.pageCount() + 1) + " is missing or unreadable)";
            return false;
        }
        return true;
    case LoadStatus::NoHeader:
        *problem = "Cannot read the file (not a .plr document, or it has no page)";
        return false;
    case LoadStatus::InvalidFirstPage:
        *problem = "Non valid file. (page 1 is missing or unreadable)";
        return false;
    }
    return false;
}

// Writes the header fields of one page and leaves the JSON object open: the caller must add the
// "objects" member and the closing brace.
void pageJson(std::ostream& out, const PageHeader& h)
{
    out << "{\"page\": " << h.pageNumber << ", \"width\": " << h.width << ", \"rows\": " << h.rows
        << ", \"bytesPerRow\": " << h.bytesPerRow << ", \"resolution\": \"" << (h.resolution == 1 ? "fine" : "normal")
        << "\", \"orientation\": \"" << (h.orientation == 1 ? "landscape" : "portrait") << "\"";
}

// Lists a document as JSON. Printer output is imported whole and has empty object lists; a ".plr"
// is walked chunk by chunk, with one reader for the pages and a separate cursor for each page's
// objects.
int commandInfo(const std::string& path, std::ostream& out, std::ostream& err)
{
    const Failure fail(err, path);
    std::string problem;
    if (!fileReadable(path, &problem))
        return fail(problem);

    // The JSON is collected here and sent to out at the very end, so a document that turns out
    // damaged on a late page leaves no half-written JSON on out.
    std::ostringstream json;
    if (isPrinterOutputFile(path)) {
        FaxDocument doc;
        if (!loadAny(path, doc, &problem))
            return fail(problem);
        json << "{\n  \"file\": " << jsonString(path) << ",\n  \"format\": \"printer-output\",\n  \"pageCount\": "
             << doc.pageCount() << ",\n  \"pages\": [";
        for (int n = 1; n <= doc.pageCount(); ++n) {
            // The comma goes before each page but the first, which leaves none after the last.
            json << (n > 1 ? ",\n    " : "\n    ");
            pageJson(json, doc.page(n)->header);
            json << ", \"objects\": []}";
        }
        json << "\n  ]\n}\n";
        out << json.str();
        return kExitOk;
    }

    FileHeader fileHeader;
    auto reader = PlrReader::findHeader(path, &fileHeader);
    if (!reader)
        return fail("Cannot read the file (no .plr header chunk)");
    if (fileHeader.pageCount < 1)
        return fail("Cannot read the file (the document has no page)");
    json << "{\n  \"file\": " << jsonString(path) << ",\n  \"format\": \"plr\",\n  \"pageCount\": "
         << fileHeader.pageCount << ",\n  \"pages\": [";
    for (uint32_t n = 1; n <= fileHeader.pageCount; ++n) {
        PageHeader h;
        uint32_t cadres = 0;
        // findPage gives the header and the object count; skipPageRest then moves past the page's
        // remaining data, ready for the next page number.
        if (reader->findPage(static_cast<int32_t>(n), &h, &cadres) != 1 || !reader->skipPageRest())
            return fail("page " + std::to_string(n) + " of " + std::to_string(fileHeader.pageCount) + " is missing or damaged");
        json << (n > 1 ? ",\n    " : "\n    ");
        pageJson(json, h);
        json << ", \"objects\": [";
        // The cursor counts pages from 0 while n counts from 1, so page 1 is opened as index 0.
        auto cursor = CadreCursor::open(path, static_cast<int32_t>(n - 1));
        if (!cursor)
            return fail("page " + std::to_string(n) + " cannot be read");
        Cadre c;
        uint32_t size = 0;
        int k = 0;
        int got;
        // next gives 1 for an object, 0 at the end of the page's objects and a negative value for
        // a record it cannot read. The object's data must be skipped before the next call, as the
        // next record lies behind it.
        while ((got = cursor->next(&c, &size)) == 1) {
            if (!cursor->skipData())
                return fail("object " + std::to_string(k + 1) + " of page " + std::to_string(n) + " is cut short");
            const char* name = typeName(c.type);
            // k is raised while the separator is chosen, so from here on it counts the objects
            // listed so far, this one included.
            json << (k++ ? ",\n      " : "\n      ") << "{\"type\": " << c.type << ", \"typeName\": "
                 << (name ? jsonString(name) : std::string("null")) << ", \"rect\": {\"left\": " << c.left
                 << ", \"top\": " << c.top << ", \"right\": " << c.right << ", \"bottom\": " << c.bottom
                 << "}, \"displayRect\": {\"left\": " << c.displayRect.left << ", \"top\": " << c.displayRect.top
                 << ", \"right\": " << c.displayRect.right << ", \"bottom\": " << c.displayRect.bottom
                 << "}, \"locked\": " << (c.locked ? "true" : "false") << ", \"dataSize\": " << size
                 << ", \"toolFileName\": " << jsonString(c.toolFileName) << "}";
        }
        // A bad record matters only while objects are still owed. With a count of 3, an error
        // after 2 objects fails as "object 3", whereas an error after all 3 is taken as the end of
        // the list.
        if (got < 0 && k < static_cast<int>(cadres))
            return fail("object " + std::to_string(k + 1) + " of page " + std::to_string(n) + " is damaged");
        // A page without objects closes as "[]" on the same line; otherwise the bracket gets its
        // own line.
        json << (k ? "\n    ]}" : "]}");
    }
    json << "\n  ]\n}\n";
    out << json.str();
    return kExitOk;
}

// The wording for a bad page, with its own text for page 1: without that page there is no document
// to speak of, while a later one means a document damaged part of the way through.
std::string pageProblem(uint32_t n)
{
    if (n == 1)
        return "Non valid file. (page 1 is missing or unreadable)";
    return "Corrupted file (page " + std::to_string(n) + " is missing or unreadable)";
}

// A ".plr" document read one page at a time: pages are reached by seeking
// over the chunks before them, and only the rows of the page asked for are
// read, so memory holds one page whatever the document's length.
class PlrPages {
public:
    // Opens path and walks every page chunk (headers only, no rows), so a
    // damaged document is refused as a whole, naming its first bad page, as
    // the document load does. The problem on failure.
    bool open(const std::string& path, std::string* problem)
    {
        FileHeader fileHeader;
        auto check = PlrReader::findHeader(path, &fileHeader);
        // Page numbers are passed on as int32_t, so a larger count is refused before the casts
        // below.
        if (!check || fileHeader.pageCount < 1 || fileHeader.pageCount > INT32_MAX) {
            *problem = "Cannot read the file (not a .plr document, or it has no page)";
            return false;
        }
        for (uint32_t n = 1; n <= fileHeader.pageCount; ++n) {
            PageHeader h;
            // The order matters: findPage fills h, rowsFit checks the rows h describes, and
            // skipPageRest moves on to the next page. The first test that fails ends the walk with
            // n as the bad page.
            if (check->findPage(static_cast<int32_t>(n), &h, nullptr) != 1 || !check->rowsFit(h) || !check->skipPageRest()) {
                *problem = pageProblem(n);
                return false;
            }
        }
        // The checking reader has been walked past the last page, so reading starts again with a
        // fresh one at the header.
        m_reader = PlrReader::findHeader(path, nullptr);
        if (!m_reader) {
            *problem = "Cannot read the file (not a .plr document, or it has no page)";
            return false;
        }
        // Set last, so the count stays 0 when a first open fails.
        m_count = static_cast<int32_t>(fileHeader.pageCount);
        return true;
    }
    int32_t count() const { return m_count; }

    // Page n (1..count), its rows read from the file when first used;
    // nullptr with the problem when it cannot be found. Reading pages in
    // order seeks forward only.
    std::unique_ptr<FaxPage> read(int32_t n, std::string* problem)
    {
        // open must have succeeded before this, as m_reader is used without a test.
        PageHeader header;
        std::unique_ptr<FaxPage> page;
        if (m_reader->findPage(n, &header, nullptr) == 1)
            page = m_reader->storedPage(header);
        // Skipping the rest of the page leaves the reader ready for page n + 1. A page whose
        // remaining data cannot be skipped is refused too, even though its header was found.
        if (!page || !m_reader->skipPageRest()) {
            *problem = pageProblem(static_cast<uint32_t>(n));
            return nullptr;
        }
        return page;
    }

private:
    std::unique_ptr<PlrReader> m_reader;
    int32_t m_count = 0;
};

// One page of a document, as plrtool reads it: from a ".plr" the page alone,
// from printer output the whole imported job (its pages are a stream).
struct LoadedPage {
    FaxDocument doc; // printer output
    std::unique_ptr<FaxPage> single; // a ".plr" page
    // Points into doc or at the page single owns, so it is valid no longer than this struct. Null
    // means that loading failed and that loadPage has already reported why.
    const FaxPage* page = nullptr;
};

// Finds page pageText of the document at path; on failure says why on err
// and leaves page null.
void loadPage(const std::string& path, const std::string& pageText, LoadedPage& loaded, std::ostream& err)
{
    int number = 0;
    // Checked before the file is touched, so a mistyped page number is reported under its own text
    // and not under the path.
    if (!parsePageNumber(pageText, &number)) {
        Failure(err, pageText)("not a page number (1, 2, ...)");
        return;
    }
    std::string problem;
    if (!fileReadable(path, &problem)) {
        Failure(err, path)(problem);
        return;
    }
    if (isPrinterOutputFile(path)) {
        if (!loadAny(path, loaded.doc, &problem)) {
            Failure(err, path)(problem);
            return;
        }
        // The lookup yields null for a number past the last page, which becomes the "no page"
        // message below.
        loaded.page = loaded.doc.page(number);
        if (!loaded.page)
            Failure(err, path)("no page " + pageText + " (the document has " + std::to_string(loaded.doc.pageCount()) + ")");
        return;
    }
    PlrPages pages;
    if (!pages.open(path, &problem)) {
        Failure(err, path)(problem);
        return;
    }
    // Told apart from a damaged page: with 3 pages, asking for 4 says how many there are instead
    // of calling the document corrupted.
    if (number > pages.count()) {
        Failure(err, path)("no page " + pageText + " (the document has " + std::to_string(pages.count()) + ")");
        return;
    }
    loaded.single = pages.read(number, &problem);
    if (!loaded.single)
        Failure(err, path)(problem);
    // After a failed read this stores null, which is how the caller learns of the failure.
    loaded.page = loaded.single.get();
}

int commandRender(const std::string& path, const std::string& pageText, const std::string& outPath, std::ostream& out,
                  std::ostream& err)
{
    LoadedPage loaded;
    loadPage(path, pageText, loaded, err);
    const FaxPage* page = loaded.page;
    // loadPage has already written the error, so nothing is added here.
    if (!page)
        return kExitFailed;
    if (!writePagePng(*page, outPath))
        return Failure(err, outPath)("cannot write the PNG file");
    out << "page " << page->header.pageNumber << ": " << page->header.width << " x " << page->header.rows << " written to " << outPath
        << "\n";
    return kExitOk;
}

int commandImport(const std::string& capture, const std::string& outPath, std::ostream& out, std::ostream& err)
{
    std::string problem;
    if (!fileReadable(capture, &problem))
        return Failure(err, capture)(problem);
    // loadAny would also take a ".plr" document; this test limits the command to printer output.
    if (!isPrinterOutputFile(capture))
        return Failure(err, capture)("The prn file's format is unexpected (it does not start with ESC B D ~)");
    FaxDocument doc;
    if (!loadAny(capture, doc, &problem))
        return Failure(err, capture)(problem);
    bool createFailed = false;
    // Success is exactly 1. createFailed separates a file that could not be created from a failure
    // later in the writing.
    if (writeDocument(outPath, doc, nullptr, nullptr, &createFailed) != 1)
        return Failure(err, outPath)(createFailed ? "Can't write file" : "writing the document failed");
    out << "imported " << doc.pageCount() << (doc.pageCount() == 1 ? " page" : " pages") << " into " << outPath << "\n";
    return kExitOk;
}

// Codes page into coded; the problem (naming pageText) on failure.
bool codePage(const FaxPage& page, t4::CodedPage& coded, const std::string& pageText, std::string* problem)
{
    // The coder gives a positive status on success, 0 when memory runs out and a negative one for
    // a page shape it cannot code. In the last two cases the problem is filled in.
    const int status = encodeFaxPage(page, coded);
    if (status == 0)
        *problem = "not enough memory to code page " + pageText;
    else if (status < 0)
        *problem = "page " + pageText + " has a shape that cannot be coded";
    return status > 0;
}

// A short count is a failure. The data may still sit in the stdio buffer after a success, so
// callers must check fclose as well.
bool writeAll(std::FILE* f, const t4::CodedPage& coded)
{
    return std::fwrite(coded.data(), 1, coded.size(), f) == coded.size();
}

// Codes one page into outPath. The page is loaded and coded before the output is opened, so a bad
// page or page number leaves an existing file at outPath as it was.
int commandEncode(const std::string& path, const std::string& pageText, const std::string& outPath, std::ostream& out,
                  std::ostream& err)
{
    LoadedPage loaded;
    loadPage(path, pageText, loaded, err);
    const FaxPage* page = loaded.page;
    if (!page)
        return kExitFailed;
    t4::CodedPage coded;
    std::string problem;
    if (!codePage(*page, coded, pageText, &problem))
        return Failure(err, path)(problem);
    std::FILE* f = std::fopen(outPath.c_str(), "wb");
    if (!f)
        return Failure(err, outPath)(std::strerror(errno));
    const bool ok = writeAll(f, coded);
    // fclose comes first in the test so that the file is closed even after a failed write, and
    // because flushing the last bytes can itself fail, for instance on a full disk. An incomplete
    // file is then removed.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(outPath.c_str());
        return Failure(err, outPath)("cannot write the coded rows");
    }
    out << "page " << page->header.pageNumber << ": " << coded.faxRows() << " fax rows, " << coded.codedRows() << " coded rows, "
        << coded.size() << " bytes written to " << outPath << "\n";
    return kExitOk;
}

// Every page in order, coded into one file: a ".plr" is read a page at a
// time (one page and one coded page in memory), printer output is imported
// whole. The file is removed when any page fails.
int commandEncodeAll(const std::string& path, const std::string& outPath, std::ostream& out, std::ostream& err)
{
    std::string problem;
    if (!fileReadable(path, &problem))
        return Failure(err, path)(problem);
    FaxDocument doc;
    PlrPages pages;
    const bool capture = isPrinterOutputFile(path);
    // The input is checked before the output is opened: an unreadable or damaged document is
    // refused without touching a file at outPath.
    if (capture ? !loadAny(path, doc, &problem) : !pages.open(path, &problem))
        return Failure(err, path)(problem);
    const int32_t count = capture ? doc.pageCount() : pages.count();
    std::FILE* f = std::fopen(outPath.c_str(), "wb");
    if (!f)
        return Failure(err, outPath)(std::strerror(errno));
    // Ends the command while f is still open: closes it, removes the partial output and reports.
    // After the fclose below it must not be used, as it would close f a second time.
    auto fail = [&](const std::string& subject, const std::string& why) {
        std::fclose(f);
        std::remove(outPath.c_str());
        return Failure(err, subject)(why);
    };
    // The per-page lines are held back until the file is closed without error, so out does not
    // report pages of a file that was then removed.
    std::ostringstream lines;
    t4::CodedPage coded; // its buffer is reused from page to page
    std::size_t total = 0;
    for (int32_t n = 1; n <= count; ++n) {
        // Declared inside the loop so that each page is released before the next one is read.
        std::unique_ptr<FaxPage> single;
        const FaxPage* page = nullptr;
        if (capture) {
            page = doc.page(n);
        } else {
            single = pages.read(n, &problem);
            page = single.get();
        }
        // PlrPages::read sets problem when it fails; a page missing from the imported document
        // leaves it empty, and the general wording is used instead.
        if (!page)
            return fail(path, problem.empty() ? pageProblem(static_cast<uint32_t>(n)) : problem);
        if (!codePage(*page, coded, std::to_string(n), &problem))
            return fail(path, problem);
        if (!writeAll(f, coded))
            return fail(outPath, "cannot write the coded rows");
        total += coded.size();
        lines << "page " << page->header.pageNumber << ": " << coded.faxRows() << " fax rows, " << coded.codedRows()
              << " coded rows, " << coded.size() << " bytes\n";
    }
    // The last buffered bytes are written here, so this is the final point at which the output can
    // fail.
    if (std::fclose(f) != 0) {
        std::remove(outPath.c_str());
        return Failure(err, outPath)("cannot write the coded rows");
    }
    out << lines.str() << count << (count == 1 ? " page, " : " pages, ") << total << " bytes written to " << outPath << "\n";
    return kExitOk;
}

void usage(std::ostream& err)
{
    err << "usage: plrtool info FILE\n"
           "       plrtool render FILE PAGE OUT.png\n"
           "       plrtool import CAPTURE OUT.plr\n"
           "       plrtool encode FILE PAGE OUT\n"
           "       plrtool encode FILE OUT\n";
}

} // namespace

// Writes the raster through libpng without converting it: in 1-bit grayscale PNG a set bit is
// white and the leftmost dot is the highest bit, as in the page's rows.
bool writePagePng(const FaxPage& page, const std::string& path)
{
    const PageHeader& h = page.header;
    // Done before the file is opened, so a refused page leaves path alone. The raster must hold
    // all rows at the stride: 1728 dots at a stride of 216 with 2 rows need 432 bytes.
    if (h.width <= 0 || h.rows <= 0 || page.raster.size() < static_cast<std::size_t>(h.rows) * static_cast<std::size_t>(page.stride))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // With no error handler given, libpng reports an error by jumping back here with a non-zero
    // value, which leads to the else branch and the common clean-up below. Keep objects with
    // destructors out of this block, as the jump would skip them; png, info and f are not changed
    // after this point, so they keep their values.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(h.width), static_cast<png_uint_32>(h.rows), 1,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // 196 dots per inch across, 196 or 98 lines per inch down (pixels per metre).
        const png_uint_32 across = 7717;
        // 196 / 0.0254 is 7716.5 and 98 / 0.0254 is 3858.3, rounded to whole pixels per metre.
        const png_uint_32 down = h.resolution == 1 ? 7717 : 3858;
        // A landscape page has its axes exchanged, so the two densities are too: a normal page is
        // 7717 by 3858 in portrait and 3858 by 7717 in landscape. Viewers that honour pHYs then
        // show the right proportions.
        png_set_pHYs(png, info, h.orientation == 1 ? down : across, h.orientation == 1 ? across : down,
                     PNG_RESOLUTION_METER);
        png_write_info(png, info);
        // libpng takes from each row just the bytes the width needs, so padding up to the stride
        // does not reach the file.
        for (int32_t y = 0; y < h.rows; ++y)
            png_write_row(png, const_cast<png_bytep>(page.row(y)));
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Reached after success and failure alike. Either structure may be missing if its creation
    // failed, hence the null arguments.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that it runs even when ok is already false.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

// Picks the command by its name and its exact argument count. A known command with the wrong
// number of arguments gets the usage text and kExitUsage, as an unknown one does.
int runPlrTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "info" && args.size() == 2)
        return commandInfo(args[1], out, err);
    if (command == "render" && args.size() == 4)
        return commandRender(args[1], args[2], args[3], out, err);
    if (command == "import" && args.size() == 3)
        return commandImport(args[1], args[2], out, err);
    // The two forms of encode differ in their argument count alone: "encode FILE PAGE OUT" has 4
    // with the command, "encode FILE OUT" has 3 and codes all pages.
    if (command == "encode" && args.size() == 4)
        return commandEncode(args[1], args[2], args[3], out, err);
    if (command == "encode" && args.size() == 3)
        return commandEncodeAll(args[1], args[2], out, err);
    usage(err);
    return kExitUsage;
}

} // namespace orvalis
