// The bundled printer-output sample and its generator.
#include "orvalis/base/messages.h"
#include "orvalis/doc/prn_import.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

// Imports printer output and checks the shape of the resulting three-page fax: sizes, resolutions,
// the amount of ink and the width of one box. The same checks run on the bundled sample and on a
// file that the generator program, started as a child process, has just written.
extern char** environ;

namespace {

using namespace orvalis;

const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A failed import is recorded but does not stop the test, so the caller still gets a document,
// perhaps without the pages it expects.
std::unique_ptr<FaxDocument> importFile(const std::string& path)
{
    auto doc = std::make_unique<FaxDocument>();
    SilentMessageSink sink;
    Messages messages(sink, "test");
    EXPECT_EQ(importPrinterOutput(path, *doc, messages), ImportStatus::Ok) << path;
    return doc;
}

int inkedRows(const FaxPage& page)
{
    int count = 0;
    for (int32_t y = 0; y < page.header.rows; ++y)
        count += std::any_of(page.row(y), page.row(y) + 216, [](uint8_t b) { return b != 0xFF; });
    return count;
}

// The dots from the first to the last black one of a row, 0 for a white row.
int inkedSpan(const FaxPage& page, int32_t y)
{
    int first = -1, last = -1;
    for (int x = 0; x < 1728; ++x) {
        // A clear bit is black, and the leftmost dot is the highest bit: x = 10 is tested in byte
        // 1 with mask 0x20.
        if (!(page.row(y)[x / 8] & (0x80 >> (x % 8)))) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    // Both ends count: black from dot 100 to dot 765 is a span of 666.
    return first < 0 ? 0 : last - first + 1;
}

void expectSampleShape(const FaxDocument& doc)
{
    // Must stop here on a wrong count, because the lines below dereference pages 1 to 3.
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.page(1)->header.resolution, 1);
    EXPECT_EQ(doc.page(1)->header.rows, 2256);
    EXPECT_EQ(doc.page(2)->header.resolution, 0);
    EXPECT_EQ(doc.page(2)->header.rows, 1128);
    EXPECT_EQ(doc.page(3)->header.rows, 1128);
    for (int n = 1; n <= 3; ++n)
        EXPECT_GT(inkedRows(*doc.page(n)), 100) << "page " << n;
    // Page 1's address box is 640/196 inch wide; the driver prints 204 dots
    // per inch across, so it spans 666 dots of the fax row.
    EXPECT_NEAR(inkedSpan(*doc.page(1), 530), 640.0 * 204 / 196, 1);
}

TEST(Sample, ImportsAsThreePagesWithText)
{
    const std::string path = std::string(ORVALIS_SAMPLES_DIR) + "/orvalis-sample.prn";
    EXPECT_LT(test::readFile(path).size(), 200u * 1024u);
    expectSampleShape(*importFile(path));
}

TEST(Sample, GeneratorWritesTheSameShape)
{
    if (!std::filesystem::exists(kRegular) || !std::filesystem::exists(kBold))
        GTEST_SKIP() << "DejaVu fonts not installed";
    test::TempDir dir;
    const std::string out = dir.file("gen.prn");
    std::vector<std::string> args = {GEN_SAMPLE_PROGRAM, kRegular, kBold, out};
    // posix_spawn wants mutable char pointers. They point into the strings of args, which must
    // stay unchanged until the call.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The argument list ends at a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program is given by path, with no PATH search, and inherits this process's environment.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Waits for the generator to finish, since its output file is read next.
    waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, so death by a signal fails the
    // first half.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectSampleShape(*importFile(out));
}

} // namespace
