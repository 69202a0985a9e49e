// Documents for the sending tests: a fine and a normal portrait page with
// black shapes, and the fine rows the server must receive for them.
#pragma once

#include "orvalis/doc/document.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace faxsend::test {

inline void blacken(orvalis::FaxPage& page, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1 && y < page.header.rows; ++y)
        for (int x = x0; x < x1 && x < page.header.width; ++x)
            page.row(y)[x / 8] = static_cast<uint8_t>(page.row(y)[x / 8] & ~(0x80 >> (x % 8)));
}

// Page 1 fine with a frame, bars and a stripe reaching the first pixels;
// page 2 normal with a checker block and a diagonal.
inline std::unique_ptr<orvalis::FaxDocument> twoPageDocument()
{
    auto doc = std::make_unique<orvalis::FaxDocument>();
    auto fine = orvalis::createBlankPage(orvalis::kPortrait, orvalis::kFine);
    blacken(*fine, 100, 100, 1628, 110);
    blacken(*fine, 100, 100, 110, 2156);
    for (int i = 0; i < 40; ++i)
        blacken(*fine, 200 + i * 30, 300, 210 + i * 30, 900 + i * 20);
    blacken(*fine, 0, 1000, 1728, 1004); // a stripe over the first pixels too
    auto normal = orvalis::createBlankPage(orvalis::kPortrait, orvalis::kNormal);
    for (int by = 0; by < 20; ++by)
        for (int bx = 0; bx < 20; ++bx)
            if ((bx + by) % 2 == 0)
                blacken(*normal, 300 + bx * 8, 200 + by * 8, 308 + bx * 8, 208 + by * 8);
    for (int y = 500; y < 1100; ++y)
        blacken(*normal, y, y, y + 3, y + 1);
    doc->appendPage(std::move(fine));
    doc->appendPage(std::move(normal));
    return doc;
}

// The fine rows (216 bytes, 1 = white) the server receives for a portrait
// page: the four leftmost pixels white, normal rows twice.
inline std::vector<uint8_t> expectedFineRows(const orvalis::FaxPage& page)
{
    std::vector<uint8_t> rows;
    const int copies = page.header.rows == orvalis::kNormalRows ? 2 : 1;
    for (int y = 0; y < page.header.rows; ++y)
        for (int c = 0; c < copies; ++c) {
            const uint8_t* r = page.row(y);
            rows.push_back(static_cast<uint8_t>(r[0] | 0xF0));
            rows.insert(rows.end(), r + 1, r + orvalis::kFaxRowBytes);
        }
    return rows;
}

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
            ("faxsend-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace faxsend::test
