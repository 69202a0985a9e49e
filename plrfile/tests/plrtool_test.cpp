// plrtool's commands, run in-process, and the program's exit codes.
#include "orvalis/plrfile/plrtool.h"
#include "orvalis/plrfile/plrfile.h"

#include "orvalis/base/messages.h"
#include "orvalis/codec/page_codec.h"
#include "orvalis/doc/plr_format.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <sstream>

// Checks the plrtool commands on a small capture built in memory. The PlrTool fixture writes that
// capture to a temporary folder and imports it as a ".plr" before each of its tests, so a failed
// import stops the test there. Commands run inside the test process, and their results are
// compared with expected text, decoded PNG pixels, or what the document and codec calls give for
// the same page. One parameterised suite cuts a page chunk and expects the loader, the commands
// and the shared library to agree; another tables failing inputs. The last test starts the real
// program for its exit status.
extern char** environ;

namespace {

using namespace orvalis;

// A two-page printer job: a fine page with a black bar, a normal page with a dot.
std::vector<uint8_t> sampleJob()
{
    std::vector<uint8_t> b = {0x1B, 'B', 'D', '~'};
    // Each command is framed as 0x1B, the text, then '~'.
    auto cmd = [&](const std::string& text) {
        b.push_back(0x1B);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back('~');
    };
    cmd("SR1");
    cmd("BP");
    cmd("OP");
    cmd("SL100");
    for (int i = 0; i < 4; ++i) {
        cmd("SB20");
        // Row data follows its SB command raw, without a closing '~', so the byte count must equal
        // the number in the command: SB20 takes 20 bytes, or 160 pixels. Set bits here come out
        // black, while in a stored page a set bit is white.
        b.insert(b.end(), 20, 0xFF);
    }
    cmd("EP");
    // SR0 comes before the second BP, so page 2 is a normal page of 1128 rows instead of 2256.
    cmd("SR0");
    cmd("BP");
    cmd("SB1");
    b.push_back(0x80);
    cmd("EP");
    cmd("ED");
    return b;
}

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// The two streams are captured apart, so a test can tell a result on out from a complaint on err.
ToolRun run(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int code = runPlrTool(args, out, err);
    return {code, out.str(), err.str()};
}

class PlrTool : public ::testing::Test {
protected:
    // ASSERT_EQ is fatal, and googletest skips the test body after a fatal failure in SetUp, so no
    // test runs without its job.plr.
    void SetUp() override
    {
        capture = dir.file("job.prn");
        test::writeFile(capture, sampleJob());
        plr = dir.file("job.plr");
        const ToolRun r = run({"import", capture, plr});
        ASSERT_EQ(r.code, kExitOk) << r.err;
        EXPECT_NE(r.out.find("2 pages"), std::string::npos);
    }

    // Loads without a tool host. A bad status is reported with EXPECT because ASSERT cannot be
    // used in a function that returns a value; the document is returned even then, and the calling
    // test carries on with it.
    std::unique_ptr<FaxDocument> load(const std::string& path)
    {
        auto doc = std::make_unique<FaxDocument>();
        SilentMessageSink sink;
        Messages messages(sink, "test");
        EXPECT_EQ(loadDocument(path, *doc, nullptr, messages), LoadStatus::Ok);
        return doc;
    }

    test::TempDir dir;
    std::string capture;
    std::string plr;
};

TEST_F(PlrTool, InfoListsPagesAsJson)
{
    const ToolRun r = run({"info", plr});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("\"format\": \"plr\""), std::string::npos);
    EXPECT_NE(r.out.find("\"pageCount\": 2"), std::string::npos);
    // The whole object is matched as one string, so key order and spacing count too. The 216 bytes
    // per row are 1728 pixels / 8.
    EXPECT_NE(r.out.find("{\"page\": 1, \"width\": 1728, \"rows\": 2256, \"bytesPerRow\": 216, \"resolution\": \"fine\", "
                         "\"orientation\": \"portrait\", \"objects\": []}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"rows\": 1128"), std::string::npos);

    // The capture itself is read as printer output.
    const ToolRun c = run({"info", capture});
    ASSERT_EQ(c.code, kExitOk) << c.err;
    EXPECT_NE(c.out.find("\"format\": \"printer-output\""), std::string::npos);
}

TEST_F(PlrTool, InfoListsObjectsWithTheirData)
{
    // Declared before doc so that it is destroyed after it, since doc is given a pointer to this
    // host.
    test::TestHost host;
    auto doc = load(plr);
    Cadre* c = newCadre();
    c->type = 0x27;
    c->left = 1;
    c->top = 2;
    c->right = 300;
    c->bottom = 40;
    c->displayRect = {5, 6, 7, 8};
    // The quote inside the name is there to test escaping: the JSON must show it as \" or the
    // output would not parse.
    std::snprintf(c->toolFileName, sizeof c->toolFileName, "Sh\"ape.dll");
    // The five attached bytes are what info must report as dataSize 5, and type 0x27 must appear
    // in decimal as 39.
    host.add(0x27).attach(c, std::vector<uint8_t>(5, 7));
    doc->setToolHost(&host);
    doc->page(2)->appendCadre(c);
    ASSERT_EQ(writeDocument(dir.file("obj.plr"), *doc, &host, nullptr), 1);

    const ToolRun r = run({"info", dir.file("obj.plr")});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("{\"type\": 39, \"typeName\": \"Shape\", \"rect\": {\"left\": 1, \"top\": 2, \"right\": 300, "
                         "\"bottom\": 40}, \"displayRect\": {\"left\": 5, \"top\": 6, \"right\": 7, \"bottom\": 8}, "
                         "\"locked\": false, \"dataSize\": 5, \"toolFileName\": \"Sh\\\"ape.dll\"}"),
              std::string::npos)
        << r.out;
}

TEST_F(PlrTool, RenderWritesThePageBits)
{
    const std::string png = dir.file("p1.png");
    const ToolRun r = run({"render", plr, "1", png});
    ASSERT_EQ(r.code, kExitOk) << r.err;

    png_image image{};
    // libpng's simplified API needs the version set before the read begins. The format is chosen
    // between begin and finish, and ahead of PNG_IMAGE_SIZE, which works out the buffer size from
    // it: one byte per pixel for gray.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    EXPECT_EQ(image.width, 1728u);
    EXPECT_EQ(image.height, 2256u);
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr));
    auto doc = load(plr);
    const FaxPage& page = *doc->page(1);
    // Differences are counted and checked once, because an expectation per pixel could print up to
    // 1728 x 2256 = 3898368 failures.
    int mismatches = 0;
    for (int y = 0; y < 2256; ++y)
        for (int x = 0; x < 1728; ++x) {
            // The leftmost pixel is the top bit. For x = 64 this takes byte 8 and shifts by 7; for
            // x = 71 it takes the same byte and shifts by 0.
            const bool white = (page.row(y)[x / 8] >> (7 - x % 8)) & 1;
            // Only 255 passes as white, so a stray mid-gray value counts as black and shows up
            // against a white page bit.
            mismatches += (gray[static_cast<std::size_t>(y) * 1728 + static_cast<std::size_t>(x)] == 255) != white;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(gray[100 * 1728 + 64], 0); // the bar starts at pixel 64 of row 100
    EXPECT_EQ(gray[100 * 1728 + 63], 255);
}

TEST_F(PlrTool, EncodeWritesTheCodedRows)
{
    const std::string out = dir.file("p2.t4");
    const ToolRun r = run({"encode", plr, "2", out});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    // The coded count is twice the 1128 rows of this normal page.
    EXPECT_NE(r.out.find("1128 fax rows, 2256 coded rows"), std::string::npos) << r.out;
    auto doc = load(plr);
    t4::CodedPage coded;
    // The expected bytes come from the same encoder, so this shows that the command picks the
    // right page and writes the codes unchanged, not that the coding itself is correct.
    ASSERT_EQ(encodeFaxPage(*doc->page(2), coded), 1);
    EXPECT_EQ(test::readFile(out), std::vector<uint8_t>(coded.data(), coded.data() + coded.size()));
}

TEST_F(PlrTool, EncodeWithoutAPageCodesEveryPageInOrderIntoOneFile)
{
    auto doc = load(plr);
    std::vector<uint8_t> expected;
    for (int n = 1; n <= 2; ++n) {
        t4::CodedPage coded;
        ASSERT_EQ(encodeFaxPage(*doc->page(n), coded), 1);
        // The pages are joined with nothing between them, so the command may not add a separator
        // or header either.
        expected.insert(expected.end(), coded.data(), coded.data() + coded.size());
    }
    // From the ".plr" (a page at a time) and from the capture (imported whole).
    for (const std::string& input : {plr, capture}) {
        // Both inputs use the same output name, so the second run must replace the first file;
        // appending to it would break the comparison.
        const std::string out = dir.file("all.t4");
        const ToolRun r = run({"encode", input, out});
        ASSERT_EQ(r.code, kExitOk) << input << ": " << r.err;
        EXPECT_EQ(test::readFile(out), expected) << input;
        EXPECT_NE(r.out.find("page 2: 1128 fax rows, 2256 coded rows"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("2 pages, " + std::to_string(expected.size()) + " bytes written to " + out), std::string::npos)
            << r.out;
    }
}

TEST_F(PlrTool, EncodeReachesAPageOverTheObjectsOfTheOnesBefore)
{
    test::TestHost host;
    auto doc = load(plr);
    Cadre* c = newCadre();
    c->type = 0x27;
    c->right = 300;
    c->bottom = 40;
    // The 3000 bytes on page 1 lie between the start of the file and page 2, so the command has to
    // get past them correctly to find page 2.
    host.add(0x27).attach(c, std::vector<uint8_t>(3000, 7));
    doc->setToolHost(&host);
    doc->page(1)->appendCadre(c);
    const std::string withObjects = dir.file("obj.plr");
    ASSERT_EQ(writeDocument(withObjects, *doc, &host, nullptr), 1);

    const std::string out = dir.file("p2.t4");
    const ToolRun r = run({"encode", withObjects, "2", out});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    t4::CodedPage coded;
    // The in-memory page 2 still serves as the reference, because the object was added to page 1.
    ASSERT_EQ(encodeFaxPage(*doc->page(2), coded), 1);
    EXPECT_EQ(test::readFile(out), std::vector<uint8_t>(coded.data(), coded.data() + coded.size()));
}

// A page chunk whose length no longer covers its rows, and how many pages
// every reader of ".plr" files finds before the damaged one.
struct CutChunk {
    const char* name;
    int page; // whose chunk length is cut
    uint32_t length; // the length written into its chunk header
    int readable; // pages every reader reads
};

// googletest finds this overload through the namespace of CutChunk and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const CutChunk& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface is used because PlrTool already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class ShortPageChunk : public PlrTool, public ::testing::WithParamInterface<CutChunk> { };

// Offset of page n's chunk header in a file written by the suite.
std::size_t pageChunkOffset(const std::vector<uint8_t>& bytes, int n)
{
    // Starts just past the file header chunk, which is where page 1 begins. For n = 2 the loop
    // runs once and adds page 1's chunk header and the length stored 4 bytes into it. Lengths are
    // copied with memcpy because the offset need not be aligned for a uint32_t.
    std::size_t at = kChunkHeaderSize + kFileHeaderSize;
    for (int k = 1; k < n; ++k) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        at += kChunkHeaderSize + length;
        // The page's cadre chunks follow it; the sample has none.
    }
    return at;
}

// Only the length field of one chunk is changed; the bytes after it stay, so the file keeps its
// size. Every reader is then held to the same number, c.readable.
TEST_P(ShortPageChunk, EveryReaderGivesTheSameAnswer)
{
    const CutChunk& c = GetParam();
    std::vector<uint8_t> bytes = test::readFile(plr);
    const std::size_t at = pageChunkOffset(bytes, c.page);
    uint32_t type = 0;
    std::memcpy(&type, bytes.data() + at, 4);
    // Confirms that the computed offset really is a page chunk before anything is overwritten;
    // otherwise a layout change would damage some other part of the file.
    ASSERT_EQ(type, kChunkPage);
    std::memcpy(bytes.data() + at + 4, &c.length, 4);
    const std::string cut = dir.file("cut.plr");
    test::writeFile(cut, bytes);

    // The document load (Pelodesk, Dovsend, faxsend).
    FaxDocument doc;
    SilentMessageSink sink;
    Messages messages(sink, "test");
    const LoadStatus status = loadDocument(cut, doc, nullptr, messages);
    // A load that finds at least one page still returns Ok, so the page count below is what
    // reveals the loss.
    EXPECT_EQ(status, c.readable == 0 ? LoadStatus::InvalidFirstPage : LoadStatus::Ok);
    EXPECT_EQ(doc.pageCount(), c.readable) << "document load";

    // plrtool render, encode and info refuse the damaged file, naming the
    // same page.
    const std::string damaged = "page " + std::to_string(c.readable + 1) + " ";
    // Both page numbers must fail, even an intact one: when page 2 is cut, asking for page 1 is
    // refused with a message naming page 2. The trailing space in damaged keeps "page 1" from
    // matching a longer number.
    for (int n = 1; n <= 2; ++n) {
        const ToolRun render = run({"render", cut, std::to_string(n), dir.file("p.png")});
        EXPECT_EQ(render.code, kExitFailed);
        EXPECT_NE(render.err.find(damaged + "is missing"), std::string::npos) << "render " << n << ": " << render.err;
        const ToolRun encode = run({"encode", cut, std::to_string(n), dir.file("p.t4")});
        EXPECT_EQ(encode.code, kExitFailed);
        EXPECT_NE(encode.err.find(damaged + "is missing"), std::string::npos) << "encode " << n << ": " << encode.err;
    }
    const ToolRun encodeAll = run({"encode", cut, dir.file("all.t4")});
    EXPECT_EQ(encodeAll.code, kExitFailed);
    EXPECT_NE(encodeAll.err.find(damaged + "is missing"), std::string::npos) << "encode all: " << encodeAll.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("all.t4"))) << "no half-coded document is left";
    const ToolRun info = run({"info", cut});
    EXPECT_EQ(info.code, kExitFailed);
    EXPECT_NE(info.err.find(damaged + "of 2 is missing"), std::string::npos) << info.err;

    // libPLRFile, bound as a program outside the suite binds it.
    void* library = dlopen(PLRFILE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The pointer types are taken from the declarations in the header. decltype does not evaluate
    // its operand, so naming the functions this way does not link the test against them.
    auto getPage = reinterpret_cast<decltype(&::GetPage)>(dlsym(library, "GetPage"));
    auto getImage = reinterpret_cast<decltype(&::GetImage)>(dlsym(library, "GetImage"));
    auto getImageBuffer = reinterpret_cast<decltype(&::GetImageBuffer)>(dlsym(library, "GetImageBuffer"));
    auto freeImage = reinterpret_cast<decltype(&::FreeImageBuffer)>(dlsym(library, "FreeImageBuffer"));
    auto width = reinterpret_cast<decltype(&::GetImageWidth)>(dlsym(library, "GetImageWidth"));
    // Must be fatal, since the loop below calls through these pointers.
    ASSERT_TRUE(getPage && getImage && getImageBuffer && freeImage && width);
    for (int n = 1; n <= 2; ++n) {
        const bool readable = n <= c.readable;
        PageHeader h;
        // The exports signal success differently: GetPage by a value of 0 or more, GetImageWidth
        // by the width, GetImage by a non-null pointer and GetImageBuffer by exactly 1.
        EXPECT_EQ(getPage(cut.c_str(), n, &h) >= 0, readable) << "GetPage " << n;
        EXPECT_EQ(width(cut.c_str(), n) == 1728, readable) << "GetImageWidth " << n;
        uint8_t* image = getImage(cut.c_str(), n);
        EXPECT_EQ(image != nullptr, readable) << "GetImage " << n;
        // Also runs with a null pointer when the page was unreadable, so the export has to accept
        // one.
        freeImage(image);
        // GetImageBuffer is not told the buffer size, so there must be room for a fine page
        // whichever page is asked for.
        std::vector<uint8_t> buffer(static_cast<std::size_t>(kFineRows) * 216 + 4096);
        EXPECT_EQ(getImageBuffer(cut.c_str(), n, buffer.data()) == 1, readable) << "GetImageBuffer " << n;
    }
    dlclose(library);
}

// Page 1 needs 2256 x 216 = 487296 bytes for its rows, so 65536 cuts it short. The second case
// leaves ten of page 2's 1128 rows and keeps page 1 readable. The name generator may return only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ShortPageChunk,
                         ::testing::Values(CutChunk{"first_page_chunk_cut_to_65536", 1, 65536, 0},
                                           CutChunk{"second_page_chunk_cut_short", 2, 36 + 216 * 10, 1},
                                           CutChunk{"first_page_chunk_without_its_rows", 1, 36, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadRow {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test folder
    int code;
    std::string errorPart;
};

class PlrToolErrors : public PlrTool, public ::testing::WithParamInterface<BadRow> { };

// The table is built before the temporary folder exists, so a leading "@" is replaced here:
// "@/x.png" becomes the folder path plus "/x.png". A failing command must also leave its normal
// output empty.
TEST_P(PlrToolErrors, NameTheFileAndTheProblem)
{
    test::writeFile(dir.file("junk.plr"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (!a.empty() && a[0] == '@')
            a = dir.path().string() + a.substr(1);
    const ToolRun r = run(args);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_NE(r.err.find(GetParam().errorPart), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// Only a missing or unknown command gives kExitUsage; a well-formed command with a bad page number
// or file gives kExitFailed.
INSTANTIATE_TEST_SUITE_P(Inputs, PlrToolErrors,
                         ::testing::Values(
                             BadRow{"no_arguments", {}, kExitUsage, "usage: plrtool info FILE"},
                             BadRow{"unknown_command", {"show", "@/job.plr"}, kExitUsage, "usage:"},
                             BadRow{"missing_file", {"info", "@/none.plr"}, kExitFailed, "none.plr: No such file or directory"},
                             BadRow{"not_a_document", {"info", "@/junk.plr"}, kExitFailed, "junk.plr: Cannot read the file"},
                             BadRow{"render_junk", {"render", "@/junk.plr", "1", "@/x.png"}, kExitFailed, "junk.plr: Cannot read the file"},
                             BadRow{"page_zero", {"render", "@/job.plr", "0", "@/x.png"}, kExitFailed, "0: not a page number"},
                             BadRow{"page_beyond", {"encode", "@/job.plr", "3", "@/x.t4"}, kExitFailed, "no page 3 (the document has 2)"},
                             BadRow{"import_a_plr", {"import", "@/job.plr", "@/y.plr"}, kExitFailed, "The prn file's format is unexpected"},
                             BadRow{"unwritable_png", {"render", "@/job.plr", "1", "@/no/dir/x.png"}, kExitFailed, "cannot write the PNG"},
                             BadRow{"unwritable_plr", {"import", "@/job.prn", "@/no/dir/y.plr"}, kExitFailed, "Can't write file"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The expected codes are written as plain numbers, so a change to the exit code constants would
// show up here.
TEST(PlrToolProgram, ExitCodesReachTheShell)
{
    auto status = [](std::vector<std::string> args) {
        // Holds pointers into program and args, which must therefore stay alive until the spawn;
        // posix_spawn also needs the closing null entry.
        std::vector<char*> argv;
        std::string program = PLRTOOL_PROGRAM;
        argv.push_back(program.data());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's stderr to /dev/null, so the expected error messages do not clutter the
        // test output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return -1;
        int st = 0;
        waitpid(pid, &st, 0);
        // A failed spawn gives -1 and an end by signal -2. Neither can be mistaken for an exit
        // status, which lies between 0 and 255.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    };
    EXPECT_EQ(status({}), 2);
    EXPECT_EQ(status({"info", "/nonexistent/file.plr"}), 1);
}

} // namespace
