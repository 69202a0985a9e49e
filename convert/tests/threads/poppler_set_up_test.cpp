// Poppler makes its colour profiles (sRGB and XYZ) for the whole process
// when the first page state is made, and nothing keeps two threads from doing
// so at once, which frees a profile twice. The converter makes them on the
// calling thread before its drawing threads start: this program watches the
// calls through its own copies of the two functions, which the dynamic
// linker binds in place of the colour library's. A program of its own, so
// that nothing has drawn a page before the test.
#include "orvalis/convert/convert.h"
#include "sample_files.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex callsMutex;
std::vector<std::thread::id> calls; // the threads that made a profile

void* madeBy(const char* name)
{
    {
        const std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back(std::this_thread::get_id());
    }
    using Maker = void* (*)();
    auto real = reinterpret_cast<Maker>(dlsym(RTLD_NEXT, name));
    return real ? real() : nullptr;
}

} // namespace

extern "C" {
void* cmsCreate_sRGBProfile();
void* cmsCreateXYZProfile();
}

void* cmsCreate_sRGBProfile()
{
    return madeBy("cmsCreate_sRGBProfile");
}

void* cmsCreateXYZProfile()
{
    return madeBy("cmsCreateXYZProfile");
}

namespace orvalis::convert {
namespace {

using namespace testing;

TEST(PopplerSetUp, colour_profiles_are_made_once_on_the_calling_thread_before_the_drawing_threads)
{
    const std::string pdf = makeFontKindsPdf(8);
    ASSERT_FALSE(pdf.empty()) << "the fonts DejaVu Sans, Liberation Serif and Nimbus Sans (OpenType) are needed";
    const auto path = scratchFolder("orvalis-poppler-set-up-tests") / "font-kinds.pdf";
    writeFile(path, pdf);
    ConvertOptions options;
    options.threads = 8;
    for (int run = 0; run < 2; ++run) {
        const ConvertResult r = convertFile(path.string(), options);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.pages.size(), 8u);
    }
    const std::lock_guard<std::mutex> lock(callsMutex);
    ASSERT_EQ(calls.size(), 2u) << "each profile made once (none seen: the watch is not in place)";
    for (const std::thread::id& id : calls)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
} // namespace orvalis::convert
