// In-process object tools and small file helpers for the document tests.
#pragma once

#include "orvalis/doc/plr_format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::test {

// A tool whose object data is a byte vector; Write gives it back, Read takes it.
class BytesTool : public CadreTool {
public:
    explicit BytesTool(uint32_t code)
        : m_code(code) { }

    uint32_t code() const { return m_code; }
    // The tool's own address serves as its module handle: toolOf compares it with cadre.tool and
    // nothing here dereferences it as a ToolModule.
    ToolModule* module() override { return reinterpret_cast<ToolModule*>(this); }
    void* instance() override { return &m_instance; }
    bool hasRead() const override { return readable; }
    bool hasWrite() const override { return true; }
    bool hasGetDataSize() const override { return true; }
    bool hasFreeDataCadre() const override { return true; }

    // Copies the bytes into a new vector owned by the cadre and returns 1. On a forced failure it
    // returns 0 and leaves toolData and live alone, but the call has already been counted in
    // reads. Setting cadre->tool is left to the caller.
    int32_t Read(intptr_t windowOrSize, Cadre* cadre, const void* data, int32_t size) override
    {
        lastWindowOrSize = windowOrSize;
        ++reads;
        if (failRead)
            return 0;
        auto* bytes = new std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        cadre->toolData = bytes;
        ++live;
        return 1;
    }
    // The buffer must have room for the number of bytes GetDataSize reports. An object without
    // data or with an empty vector writes nothing and still succeeds.
    int32_t Write(void* owner, Cadre* cadre, void* buffer) override
    {
        lastOwner = owner;
        if (failWrite)
            return 0;
        const auto* bytes = static_cast<std::vector<uint8_t>*>(cadre->toolData);
        if (bytes && !bytes->empty())
            std::memcpy(buffer, bytes->data(), bytes->size());
        return 1;
    }
    int32_t GetDataSize(Cadre* cadre) override
    {
        const auto* bytes = static_cast<std::vector<uint8_t>*>(cadre->toolData);
        return bytes ? static_cast<int32_t>(bytes->size()) : 0;
    }
    // Call this once for each object attached or read, because live drops even when toolData is
    // already null.
    void FreeDataCadre(Cadre* cadre) override
    {
        delete static_cast<std::vector<uint8_t>*>(cadre->toolData);
        cadre->toolData = nullptr;
        --live;
    }

    // Gives a new object data owned by this tool.
    void attach(Cadre* cadre, std::vector<uint8_t> data)
    {
        // The cadre must not hold data yet, since the old pointer is overwritten without being
        // freed.
        cadre->toolData = new std::vector<uint8_t>(std::move(data));
        // Without this link toolOf could not find the tool that has to write or free the data.
        cadre->tool = module();
        ++live;
    }

    bool readable = true;
    bool failRead = false;
    bool failWrite = false;
    // Counts failed calls too; FailFirst in the format tests relies on that.
    int reads = 0;
    int live = 0; // objects whose data is not freed
    intptr_t lastWindowOrSize = 0;
    void* lastOwner = nullptr;

private:
    uint32_t m_code;
    int m_instance = 0;
};

// The loaded tools of a test: looked up by code, owners found through cadre.tool.
class TestHost : public CadreToolHost {
public:
    // Tools are held by unique_ptr, so the returned reference stays valid when the vector grows
    // with later calls.
    BytesTool& add(uint32_t code)
    {
        m_tools.push_back(std::make_unique<BytesTool>(code));
        return *m_tools.back();
    }
    // Returns the first tool with this code, or null. There is no fallback here: a test that wants
    // one for unknown types adds a tool with code 0.
    CadreTool* findTool(uint32_t code) override
    {
        for (auto& t : m_tools)
            if (t->code() == code)
                return t.get();
        return nullptr;
    }
    CadreTool* toolOf(const Cadre& cadre) override
    {
        for (auto& t : m_tools)
            if (t->module() == cadre.tool)
                return t.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<BytesTool>> m_tools;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the value low byte first whatever the host's byte order: BD 18 FA 09 gives 0x09FA18BD.
// The vector must hold at least at + 4 bytes.
inline uint32_t le32(const std::vector<uint8_t>& b, std::size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
        static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline void putLe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A fresh folder below the test runtime folder, removed when destroyed.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
        std::string name = "doctest-XXXXXX";
        std::string templ = (root / name).string();
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // copy of the template.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        m_path = ::mkdtemp(buf.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace orvalis::test
