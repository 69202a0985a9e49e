// libPLRFile.so loaded with dlopen: its exported names and its behaviour.
#include "orvalis/plrfile/plrfile.h"

#include "orvalis/doc/plr_format.h"
#include "test_tools.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace orvalis;

// Checks the shared library from a caller's side: its ELF symbol table must define exactly these
// function names, and its functions are then called through pointers looked up at run time. The
// fixture writes a two-page document through the library before each of its tests, so those tests
// start from a file that a successful write produced. They read it back through page queries,
// image copies and the object cursor, provoke failures, and compare it byte for byte with the core
// writer's output. The last test builds its own damaged file by hand.
const std::set<std::string> kExports = {
    "GetImageNumber", "GetBufferSize", "GetImageWidth", "GetImageLength", "GetImageResolution",
    "GetImageOrientation", "GetPage", "GetImageBuffer", "GetImage", "FreeImageBuffer", "WritePLRFile",
    "GetCadreOpen", "GetCadre", "GetCadreData", "GetCadreClose"};

// The names of the functions a shared object defines in its dynamic symbol table.
std::set<std::string> definedFunctions(const std::string& path)
{
    const auto bytes = test::readFile(path);
    std::set<std::string> names;
    // A file too short for an ELF header gives an empty set, which the comparison with the
    // expected names then reports.
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table section, sh_link is the index of the section holding its names.
        const Elf64_Shdr& strtab = sections[sections[i].sh_link];
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        const std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (std::size_t k = 0; k < count; ++k) {
            // Undefined entries are functions the library imports. Data symbols are skipped too,
            // so the set speaks for functions only.
            if (syms[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC)
                continue;
            // Weak symbols still count, so an inline or template function that leaks out of the
            // library shows up as an extra name.
            if (ELF64_ST_BIND(syms[k].st_info) == STB_LOCAL)
                continue;
            names.insert(reinterpret_cast<const char*>(bytes.data() + strtab.sh_offset + syms[k].st_name));
        }
    }
    return names;
}

// The library's exports bound by name, as a caller outside the suite binds them.
struct Api {
    // Stays null until load() succeeds, which is how the destructor knows whether there is
    // anything to close.
    void* handle = nullptr;
    // The types come from the public header, so a changed signature there reaches these pointers
    // without an edit here. decltype does not evaluate its operand, so naming the functions does
    // not link against them. The pointers hold no usable value before load().
    decltype(&::GetImageNumber) imageNumber;
    decltype(&::GetBufferSize) bufferSize;
    decltype(&::GetImageWidth) width;
    decltype(&::GetImageLength) length;
    decltype(&::GetImageResolution) resolution;
    decltype(&::GetImageOrientation) orientation;
    decltype(&::GetPage) page;
    decltype(&::GetImageBuffer) imageBuffer;
    decltype(&::GetImage) image;
    decltype(&::FreeImageBuffer) freeImage;
    decltype(&::WritePLRFile) write;
    decltype(&::GetCadreOpen) cadreOpen;
    decltype(&::GetCadre) cadre;
    decltype(&::GetCadreData) cadreData;
    decltype(&::GetCadreClose) cadreClose;

    // A failed ASSERT returns from bind() only: load() goes on to the next name, so one run
    // reports each missing export.
    template <typename F>
    void bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }
    void load()
    {
        // RTLD_NOW resolves the library's own undefined functions at once, so a missing dependency
        // fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the
        // lookups of libraries loaded later.
        handle = dlopen(PLRFILE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        bind(imageNumber, "GetImageNumber");
        bind(bufferSize, "GetBufferSize");
        bind(width, "GetImageWidth");
        bind(length, "GetImageLength");
        bind(resolution, "GetImageResolution");
        bind(orientation, "GetImageOrientation");
        bind(page, "GetPage");
        bind(imageBuffer, "GetImageBuffer");
        bind(image, "GetImage");
        bind(freeImage, "FreeImageBuffer");
        bind(write, "WritePLRFile");
        bind(cadreOpen, "GetCadreOpen");
        bind(cadre, "GetCadre");
        bind(cadreData, "GetCadreData");
        bind(cadreClose, "GetCadreClose");
    }
    // Unloading leaves the bound pointers dangling, so nothing may call through them after the Api
    // is gone.
    ~Api()
    {
        if (handle)
            dlclose(handle);
    }
};

TEST(PlrFileLibrary, ExportsExactlyTheApi)
{
    EXPECT_EQ(definedFunctions(PLRFILE_LIBRARY), kExports);
    Api api;
    api.load();
    // An internal C++ function must not be reachable by name. The mangled string spells out the
    // parameter types, so it has to follow any change to the signature; otherwise null would only
    // mean that the name is misspelt.
    EXPECT_EQ(dlsym(api.handle, "_ZN7orvalis14loadDocumentERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERNS_11FaxDocumentEPNS_13CadreToolHostERNS_8MessagesElPNS_20DocumentLoadObserverE"), nullptr);
}

// Test objects: each cadre's data is its left coordinate repeated, 4 bytes per unit of right.
struct Tools {
    // The size in bytes is right itself: 16 gives 16 bytes of data, and 0 gives an object without
    // data.
    static int32_t dataSize(void*, Cadre* c) { return c->right; }
    // The context is the Tools object registered in doc.tools, which is how a static function
    // reaches the test's state. The owner is recorded before the failure check, and a result of 0
    // makes the whole write fail.
    static int32_t write(void* context, void* owner, Cadre* c, void* buffer)
    {
        auto* self = static_cast<Tools*>(context);
        self->owner = owner;
        if (self->fail)
            return 0;
        std::memset(buffer, c->left, static_cast<std::size_t>(c->right));
        return 1;
    }
    void* owner = nullptr;
    bool fail = false;
};

// The PLRPAGE entries point into the rasters and cadre lists held by pages, so pages has to keep
// them alive for as long as doc is written.
class PlrFileApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        api.load();
        // Page 1 fine portrait without objects, page 2 landscape normal with three.
        for (int i = 0; i < 2; ++i)
            pages.push_back(i == 0 ? createBlankPage(kPortrait, kFine) : createBlankPage(kLandscape, kNormal));
        pages[0]->row(5)[3] = 0x0F;
        // The last byte of the last row: 1728 rows of 141 bytes end at row 1727, byte 140. A wrong
        // stride or a copy that stops short misses this mark.
        pages[1]->row(1727)[140] = 0x3C;
        pages[1]->header.pageNumber = 2;
        // The lefts are 10, 11 and 12, so order and data can be told apart. The middle object gets
        // right 0 to cover an object without data.
        for (int k = 0; k < 3; ++k) {
            Cadre* c = newCadre();
            c->type = 0x18;
            c->left = 10 + k;
            c->right = k == 1 ? 0 : 16;
            pages[1]->appendCadre(c);
        }
        for (int i = 0; i < 2; ++i) {
            pages[static_cast<std::size_t>(i)]->header.pageNumber = i + 1;
            plr[i] = PLRPAGE{pages[static_cast<std::size_t>(i)]->header, pages[static_cast<std::size_t>(i)]->raster.data(),
                             pages[static_cast<std::size_t>(i)]->firstCadre};
        }
        doc = PLRDOCUMENT{};
        doc.pageCount = 2;
        doc.pages = plr;
        // Set so that the 0 expected after the write proves that the write cleared it.
        doc.modified = 1;
        doc.tools = PLRTOOLCALLS{&tools, &Tools::dataSize, &Tools::write};
        path = dir.file("doc.plr");
        // Only the address matters: it must arrive unchanged in the tool's write callback.
        int owner = 0;
        ASSERT_EQ(api.write(&owner, path.c_str(), &doc), 1);
        EXPECT_EQ(tools.owner, &owner);
        EXPECT_EQ(std::string(doc.path), path);
        EXPECT_EQ(doc.modified, 0);
    }

    Api api;
    test::TempDir dir;
    std::vector<std::unique_ptr<FaxPage>> pages;
    PLRPAGE plr[2];
    PLRDOCUMENT doc;
    Tools tools;
    std::string path;
};

TEST_F(PlrFileApi, PageQueriesAnswerFromTheHeader)
{
    const char* p = path.c_str();
    EXPECT_EQ(api.imageNumber(p), 2);
    // Pages count from 1 here, so 0 and 3 both lie outside a two-page document.
    EXPECT_EQ(api.width(p, 0), -1);
    EXPECT_EQ(api.width(p, 3), -1);
    EXPECT_EQ(api.width(p, 1), 1728);
    EXPECT_EQ(api.length(p, 1), 2256);
    // 1728 dots are 216 bytes, times 2256 rows.
    EXPECT_EQ(api.bufferSize(p, 1), 487296);
    EXPECT_EQ(api.resolution(p, 1), 1);
    EXPECT_EQ(api.orientation(p, 1), 0);
    EXPECT_EQ(api.width(p, 2), 1128);
    EXPECT_EQ(api.length(p, 2), 1728);
    // This is the size with the file's stride: 1128 dots are 141 bytes, times 1728 rows. With the
    // 144-byte memory stride it would be 248832.
    EXPECT_EQ(api.bufferSize(p, 2), 243648);
    EXPECT_EQ(api.resolution(p, 2), 0);
    EXPECT_EQ(api.orientation(p, 2), 1);
    PageHeader h{};
    // The result is the page's number of objects, so 0 is a valid answer and only -1 means that
    // there is no such page.
    EXPECT_EQ(api.page(p, 2, &h), 3);
    EXPECT_EQ(h.bytesPerRow, 141);
    EXPECT_EQ(h.pageNumber, 2);
    EXPECT_EQ(api.page(p, 1, &h), 0);
    EXPECT_EQ(api.page(p, 9, &h), -1);
}

TEST_F(PlrFileApi, BadPathsFail)
{
    const std::string longPath(261, 'a');
    EXPECT_EQ(api.imageNumber(nullptr), -1);
    EXPECT_EQ(api.imageNumber(""), -1);
    EXPECT_EQ(api.imageNumber(longPath.c_str()), -1);
    EXPECT_EQ(api.imageNumber(dir.file("missing.plr").c_str()), -1);
    EXPECT_EQ(api.width(nullptr, 1), -1);
    EXPECT_EQ(api.image(nullptr, 1), nullptr);
    EXPECT_EQ(api.cadreOpen(nullptr, 0), nullptr);
    // GetCadreOpen allows one character less than the other calls.
    const std::string at260 = dir.path().string() + "/" + std::string(259 - dir.path().string().size(), 'b');
    ASSERT_EQ(at260.size(), 260u);
    EXPECT_EQ(api.cadreOpen(at260.c_str(), 0), nullptr);
    // There is no result to check; the call only has to return.
    api.cadreClose(nullptr);
}

TEST_F(PlrFileApi, ImageBufferUsesTheMemoryStride)
{
    const char* p = path.c_str();
    // Landscape normal: 141 bytes per row in the file, 144 apart in memory.
    std::vector<uint8_t> buffer(1728 * 144, 0x55);
    ASSERT_EQ(api.imageBuffer(p, 2, buffer.data()), 1);
    // Row 1727 starts at 1727 * 144 = 248688, so the mark sits at 248828, just before the last
    // row's three padding bytes.
    EXPECT_EQ(buffer[1727 * 144 + 140], 0x3C);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[141], 0x55); // padding left as it was
    // Failure is 0 here, not the -1 of the page queries.
    EXPECT_EQ(api.imageBuffer(p, 3, buffer.data()), 0);

    uint8_t* image = api.image(p, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[1727 * 144 + 140], 0x3C);
    EXPECT_EQ(image[141], 0x00); // padding zero-filled
    // The library allocated the image, so it goes back through the library's own release call.
    EXPECT_EQ(api.freeImage(image), 1);

    image = api.image(p, 1);
    ASSERT_NE(image, nullptr);
    // A fine portrait row is 216 bytes both in the file and in memory, so there is no padding to
    // step over.
    EXPECT_EQ(image[5 * 216 + 3], 0x0F);
    EXPECT_EQ(api.freeImage(image), 1);
}

TEST_F(PlrFileApi, CadreCursorReadsObjectsAndData)
{
    // The cursor counts pages from 0, unlike the queries above. Page 0 has no objects, yet it
    // opens: an empty page gives a cursor that ends at once, not a null one.
    PLRCADRECURSOR* none = api.cadreOpen(path.c_str(), 0);
    ASSERT_NE(none, nullptr);
    Cadre c{};
    EXPECT_EQ(api.cadre(none, &c), 0);
    api.cadreClose(none);

    PLRCADRECURSOR* cursor = api.cadreOpen(path.c_str(), 1);
    ASSERT_NE(cursor, nullptr);
    std::vector<int> lefts;
    int result;
    // 1 means an object was read, 0 the end of the page's objects and -1 an error, so the loop's
    // last result is checked afterwards.
    while ((result = api.cadre(cursor, &c)) == 1) {
        lefts.push_back(c.left);
        EXPECT_EQ(c.page, 2);
        EXPECT_EQ(c.next, nullptr);
        // The data must be read before the next object is asked for. The object with left 11 has
        // none, so the read is skipped for it.
        if (cursor->dataSize != 0) {
            std::vector<uint8_t> data(cursor->dataSize);
            ASSERT_EQ(api.cadreData(cursor, nullptr, data.data()), 1);
            EXPECT_EQ(data, std::vector<uint8_t>(16, static_cast<uint8_t>(c.left)));
        }
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lefts, (std::vector<int>{10, 11, 12}));
    api.cadreClose(cursor);

    // Skipping the data makes the next call read it as a chunk header.
    cursor = api.cadreOpen(path.c_str(), 1);
    // The first object has to carry data for this case; without any, nothing would be left unread.
    ASSERT_EQ(api.cadre(cursor, &c), 1);
    EXPECT_EQ(api.cadre(cursor, &c), -1);
    api.cadreClose(cursor);

    // Index 2 would be a third page.
    EXPECT_EQ(api.cadreOpen(path.c_str(), 2), nullptr);
}

TEST_F(PlrFileApi, FailedWriteKeepsThePreviousFile)
{
    const auto before = test::readFile(path);
    tools.fail = true;
    // The write in SetUp cleared the flag. It is set again to show that a failed write leaves it
    // alone.
    doc.modified = 1;
    EXPECT_EQ(api.write(nullptr, path.c_str(), &doc), 0);
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(doc.modified, 1);
    EXPECT_EQ(api.write(nullptr, dir.file("no/such/dir.plr").c_str(), &doc), 0);
    EXPECT_EQ(api.write(nullptr, path.c_str(), nullptr), 0);
}

TEST_F(PlrFileApi, WrittenFileMatchesTheCoreWriter)
{
    // The same document written through the core gives the same bytes.
    test::TestHost host;
    // Size and data must match Tools exactly, or the two files would differ for reasons unrelated
    // to the writers.
    struct Sized : test::BytesTool {
        using BytesTool::BytesTool;
        int32_t GetDataSize(Cadre* c) override { return c->right; }
        int32_t Write(void*, Cadre* c, void* buffer) override
        {
            std::memset(buffer, c->left, static_cast<std::size_t>(c->right));
            return 1;
        }
    };
    Sized tool(0x18);
    // Answers each lookup with the same tool, which is enough because the test's cadres all have
    // type 0x18.
    struct One : CadreToolHost {
        CadreTool* t;
        CadreTool* findTool(uint32_t) override { return t; }
        CadreTool* toolOf(const Cadre&) override { return t; }
    } one;
    one.t = &tool;
    FaxDocument core;
    for (auto& p : pages)
        core.heldPages().push_back(std::move(p));
    // The loop moved the pages into core, so only empty pointers are left to drop.
    pages.clear();
    ASSERT_EQ(writeDocument(dir.file("core.plr"), core, &one, nullptr), 1);
    EXPECT_EQ(test::readFile(dir.file("core.plr")), test::readFile(path));
}

} // namespace

namespace {

TEST_F(PlrFileApi, CorruptHeadersGetNoBuffer)
{
    // One row of one byte claiming a width of two billion pixels: GetImage
    // would have to allocate a 250 MB row for it.
    std::vector<uint8_t> b;
    // Appends one chunk: four little-endian words (type, payload size, magic, extra), then the
    // payload. The size is taken from the payload, so the chunk framing stays consistent and only
    // the page header is false.
    auto chunk = [&](uint32_t type, uint32_t extra, const std::vector<uint8_t>& payload) {
        test::putLe32(b, type);
        test::putLe32(b, static_cast<uint32_t>(payload.size()));
        test::putLe32(b, kPlrMagic);
        test::putLe32(b, extra);
        b.insert(b.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {1u, 4u, 0u, 0u, 1u, 1u, 2u, 0u})
        test::putLe32(header, v);
    chunk(1, 0, header);
    std::vector<uint8_t> page(kPageHeaderSize);
    encodePageHeader(PageHeader{2000000000, 1, 1, 0, 0, 1, 0, 0, 0}, page.data());
    // The single byte of raster that follows the page header.
    page.push_back(0xFF);
    chunk(2, 0, page);
    const std::string bad = dir.file("bad.plr");
    test::writeFile(bad, b);
    // The width query repeats the header's claim as it stands; it is the image call that has to
    // refuse it.
    EXPECT_EQ(api.width(bad.c_str(), 1), 2000000000);
    EXPECT_EQ(api.image(bad.c_str(), 1), nullptr);
}

} // namespace
