// Helpers for the simulator's tests: a raw line client over loopback, a
// reference coder (libtiff's Modified Huffman, an independent implementation),
// page rasters and a scratch folder.
#pragma once

#include "orvalis/faxsim/protocol.h"
#include "orvalis/faxsim/server.h"
#include "orvalis/faxsim/t4_decoder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace faxsim::test {

// A folder of its own for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "faxsim-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
        }
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A white page of rows x 216 bytes (bit 1 = white).
inline std::vector<uint8_t> whitePage(int rows)
{
    return std::vector<uint8_t>(static_cast<std::size_t>(rows) * kFaxRowBytes, 0xFF);
}

inline void setBlack(std::vector<uint8_t>& page, int x, int y)
{
    page[static_cast<std::size_t>(y) * kFaxRowBytes + static_cast<std::size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
}

inline bool isBlack(const std::vector<uint8_t>& page, int x, int y)
{
    return !(page[static_cast<std::size_t>(y) * kFaxRowBytes + static_cast<std::size_t>(x / 8)] & (0x80u >> (x % 8)));
}

// A page with text-like content: bars, dots and random strokes, the first
// four pixels of each row left white as the client codes them.
inline std::vector<uint8_t> patternPage(int rows, unsigned seed)
{
    std::vector<uint8_t> page = whitePage(rows);
    std::mt19937 random(seed);
    for (int y = 0; y < rows; ++y) {
        if (y % 40 < 20) {
            for (int x = 100 + (y % 7); x < 1700; x += 9 + static_cast<int>(random() % 13)) {
                const int len = 1 + static_cast<int>(random() % 6);
                for (int i = 0; i < len && x + i < kFaxRowPixels; ++i) {
                    setBlack(page, x + i, y);
                }
            }
        }
        if (y % 97 == 0) {
            for (int x = 4; x < kFaxRowPixels; ++x) {
                setBlack(page, x, y);
            }
        }
    }
    return page;
}

// Codes rows (bit 1 = white) with libtiff's CCITT Modified Huffman coder
// (byte-aligned rows, no EOL) and returns the coded bytes.
inline std::vector<uint8_t> referenceCode(const std::vector<uint8_t>& rows1IsWhite, int rowCount)
{
    char name[] = "/tmp/faxsim-ref-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return {};
    }
    close(fd);
    std::vector<uint8_t> coded;
    TIFF* tif = TIFFOpen(name, "w");
    if (tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kFaxRowPixels));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rowCount));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowCount));
        std::vector<uint8_t> row(kFaxRowBytes);
        for (int y = 0; y < rowCount; ++y) {
            for (int i = 0; i < kFaxRowBytes; ++i) {
                row[static_cast<std::size_t>(i)] = static_cast<uint8_t>(~rows1IsWhite[static_cast<std::size_t>(y) * kFaxRowBytes + static_cast<std::size_t>(i)]);
            }
            TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
        }
        TIFFClose(tif);
    }
    tif = TIFFOpen(name, "r");
    if (tif) {
        const tmsize_t size = TIFFRawStripSize(tif, 0);
        if (size > 0) {
            coded.resize(static_cast<std::size_t>(size));
            TIFFReadRawStrip(tif, 0, coded.data(), size);
        }
        TIFFClose(tif);
    }
    std::remove(name);
    return coded;
}

// Reads every page of a TIFF as rasters with bit 1 = white.
struct TiffPage {
    uint32_t width = 0, rows = 0;
    float xres = 0, yres = 0;
    uint16_t compression = 0;
    std::vector<uint8_t> bits;
};
inline std::vector<TiffPage> readTiff(const std::filesystem::path& file)
{
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) {
        return pages;
    }
    do {
        TiffPage page;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.rows);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yres);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        const auto stride = static_cast<std::size_t>(TIFFScanlineSize(tif));
        std::vector<uint8_t> row(stride);
        for (uint32_t y = 0; y < page.rows; ++y) {
            TIFFReadScanline(tif, row.data(), y, 0);
            for (std::size_t i = 0; i < stride; ++i) {
                page.bits.push_back(static_cast<uint8_t>(~row[i]));
            }
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// A client that speaks raw lines to the simulator, as a test script would.
class RawClient {
public:
    // Connects to 127.0.0.1:port, from the loopback address from (another
    // 127.x.y.z address stands for another client machine) when given.
    explicit RawClient(uint16_t port, const char* from = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    bool sendBytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendLine(const std::string& line)
    {
        const std::string text = line + "\r\n";
        return sendBytes(text.data(), text.size());
    }
    // One line without CR LF; "<eof>" when the server closed, "<timeout>" after timeoutMs.
    std::string readLine(int timeoutMs = 3000)
    {
        std::string line;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                return "<timeout>";
            }
            char c = 0;
            if (::recv(m_fd, &c, 1, 0) != 1) {
                return line.empty() ? "<eof>" : line;
            }
            if (c == '\n') {
                return line;
            }
            if (c != '\r') {
                line.push_back(c);
            }
        }
    }
    // Reads lines until one starts with three digits and a space (as the main
    // program does); returns that line, or "<eof>" / "<timeout>".
    std::string readReply(int timeoutMs = 3000, std::vector<std::string>* skipped = nullptr)
    {
        for (;;) {
            std::string line = readLine(timeoutMs);
            if (line == "<eof>" || line == "<timeout>") {
                return line;
            }
            if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) && isdigit(static_cast<unsigned char>(line[1])) &&
                isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
                return line;
            }
            if (skipped) {
                skipped->push_back(line);
            }
        }
    }
    std::string command(const std::string& line, int timeoutMs = 3000)
    {
        if (!sendLine(line)) {
            return "<send failed>";
        }
        return readReply(timeoutMs);
    }
    // CONNECT and the login response; returns the login's reply line.
    std::string login(const std::string& user, const std::string& group, const std::string& password,
                      const std::string& keyLetters = "KWTZ")
    {
        const std::string connect = command("CONNECT " + user + " " + group);
        if (connect.rfind("204 ", 0) != 0) {
            return connect;
        }
        const int challenge = std::atoi(connect.c_str() + 4);
        return command(computeLoginResponse(password, challenge, keyLetters));
    }
    // "PAGE" and the framed page data; returns the reply line.
    std::string sendPage(const std::vector<uint8_t>& coded)
    {
        sendLine("PAGE");
        std::vector<uint8_t> framed;
        std::size_t at = 0;
        while (at < coded.size()) {
            const std::size_t n = std::min<std::size_t>(255, coded.size() - at);
            framed.push_back(static_cast<uint8_t>(n));
            framed.insert(framed.end(), coded.begin() + static_cast<std::ptrdiff_t>(at), coded.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        framed.push_back(0);
        if (!sendBytes(framed.data(), framed.size())) {
            return "<send failed>";
        }
        return readReply();
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

inline int codeOf(const std::string& reply)
{
    return reply.size() >= 3 && isdigit(static_cast<unsigned char>(reply[0])) ? std::atoi(reply.substr(0, 3).c_str()) : -1;
}

} // namespace faxsim::test
