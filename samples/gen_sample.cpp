// Writes the bundled printer-output sample: three A4 pages as the virtual
// printer's driver sends them (fine 204 x 196, normal 204 x 98, and the
// 102 x 98 mode whose dots are doubled on import), with text rendered by
// FreeType in mono mode and some boxes.
//
//   gen_sample FONT.ttf BOLD.ttf OUT.prn
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One page of the printable area, 1 = black, rows of `bytes` bytes.
struct Canvas {
    int width; // dots across
    int rows;
    int hdpi, vdpi;
    std::vector<uint8_t> bits;
    Canvas(int w, int r, int h, int v)
        : width(w), rows(r), hdpi(h), vdpi(v), bits(static_cast<size_t>(r) * bytes()) { }
    size_t bytes() const { return static_cast<size_t>(width + 7) / 8; }
    void set(int x, int y)
    {
        if (x >= 0 && x < width && y >= 0 && y < rows)
            bits[static_cast<size_t>(y) * bytes() + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    void fill(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y);
    }
    // A frame given in 1/196 inch both ways; its lines are `t` units thick.
    void box(int x0, int y0, int x1, int y1, int t)
    {
        const auto X = [&](int u) { return u * hdpi / 196; };
        const auto Y = [&](int u) { return u * vdpi / 196; };
        const int tx = std::max(1, X(t)), ty = std::max(1, Y(t));
        fill(X(x0), Y(y0), X(x1), Y(y0) + ty);
        fill(X(x0), Y(y1) - ty, X(x1), Y(y1));
        fill(X(x0), Y(y0), X(x0) + tx, Y(y1));
        fill(X(x1) - tx, Y(y0), X(x1), Y(y1));
    }
};

class Fonts {
public:
    Fonts(const char* regular, const char* bold)
    {
        ok = FT_Init_FreeType(&m_lib) == 0 && FT_New_Face(m_lib, regular, 0, &m_regular) == 0 &&
            FT_New_Face(m_lib, bold, 0, &m_bold) == 0;
    }
    ~Fonts()
    {
        if (m_bold)
            FT_Done_Face(m_bold);
        if (m_regular)
            FT_Done_Face(m_regular);
        if (m_lib)
            FT_Done_FreeType(m_lib);
    }
    // Draws text with its baseline at (x, y) in 1/196 inch; returns the advance in units.
    int text(Canvas& c, int x, int y, const std::string& s, int points, bool bold = false)
    {
        FT_Face face = bold ? m_bold : m_regular;
        FT_Set_Char_Size(face, 0, points * 64, static_cast<FT_UInt>(c.hdpi), static_cast<FT_UInt>(c.vdpi));
        long penX = static_cast<long>(x) * c.hdpi / 196 * 64;
        const int baseY = y * c.vdpi / 196;
        for (const char sc : s) {
            const auto ch = static_cast<unsigned char>(sc);
            if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
                continue;
            const FT_GlyphSlot g = face->glyph;
            const int left = static_cast<int>(penX >> 6) + g->bitmap_left;
            const int top = baseY - g->bitmap_top;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                const uint8_t* line = g->bitmap.buffer + static_cast<long>(row) * g->bitmap.pitch;
                for (unsigned col = 0; col < g->bitmap.width; ++col)
                    if (line[col / 8] & (0x80 >> (col % 8)))
                        c.set(left + static_cast<int>(col), top + static_cast<int>(row));
            }
            penX += g->advance.x;
        }
        return static_cast<int>((penX >> 6) * 196 / c.hdpi) - x;
    }
    bool ok = false;

private:
    FT_Library m_lib = nullptr;
    FT_Face m_regular = nullptr;
    FT_Face m_bold = nullptr;
};

void command(std::string& out, const char* name, const std::string& arg = {})
{
    out += '\x1b';
    out += name;
    out += arg;
    out += '~';
}

// The page as the driver sends it: blank rows as SL skips in 1/196 inch, each
// other row as SB with its bytes up to the last one that has ink.
void emitPage(std::string& out, const Canvas& c, int sr)
{
    command(out, "SR", std::to_string(sr));
    command(out, "BP");
    command(out, "OP");
    command(out, "PF");
    const int unitsPerRow = 196 / c.vdpi;
    int blank = 0;
    for (int y = 0; y < c.rows; ++y) {
        const uint8_t* row = c.bits.data() + static_cast<size_t>(y) * c.bytes();
        size_t used = c.bytes();
        while (used > 0 && row[used - 1] == 0)
            --used;
        if (used == 0) {
            ++blank;
            continue;
        }
        if (blank > 0)
            command(out, "SL", std::to_string(blank * unitsPerRow));
        blank = 0;
        command(out, "SB", std::to_string(used));
        out.append(reinterpret_cast<const char*>(row), used);
    }
    command(out, "EP");
}

const char* kParagraph[] = {
    "This page was printed to the virtual printer at fine resolution,",
    "204 dots per inch across, 196 down. The capture holds the raster",
    "commands the driver sent: a skip for each run of blank rows and",
    "one data block for every row that carries ink.",
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_sample FONT.ttf BOLD.ttf OUT.prn\n");
        return 2;
    }
    Fonts fonts(argv[1], argv[2]);
    if (!fonts.ok) {
        std::fprintf(stderr, "gen_sample: cannot load the fonts %s, %s\n", argv[1], argv[2]);
        return 1;
    }
    std::string out;
    command(out, "BD");

    // Page 1, fine: heading, paragraph, an address box and a small table.
    {
        Canvas c(1600, 2256, 204, 196);
        fonts.text(c, 60, 140, "Orvalis fax sample", 26, true);
        c.fill(60, 165, 1540, 169);
        int y = 260;
        for (const char* line : kParagraph) {
            fonts.text(c, 60, y, line, 11);
            y += 50;
        }
        c.box(60, 520, 700, 760, 3);
        fonts.text(c, 90, 580, "To: Service Accounts", 11, true);
        fonts.text(c, 90, 630, "Fax: +33 1 23 45 67 89", 11);
        fonts.text(c, 90, 680, "Pages: 3", 11);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k)
                c.box(60 + 250 * k, 900 + 70 * r, 60 + 250 * (k + 1) + 3, 900 + 70 * (r + 1) + 3, 3);
        const char* cells[] = {"Item", "Qty", "Price", "Paper", "12", "4.80", "Toner", "1", "39.00", "Total", "", "43.80"};
        for (int i = 0; i < 12; ++i)
            fonts.text(c, 80 + 250 * (i % 3), 950 + 70 * (i / 3), cells[i], 10, i < 3);
        fonts.text(c, 60, 2150, "Page 1 of 3 - fine", 9);
        emitPage(out, c, 1);
    }
    // Page 2, normal: the same sheet at 98 lines per inch.
    {
        Canvas c(1600, 1128, 204, 98);
        fonts.text(c, 60, 140, "Normal resolution", 22, true);
        fonts.text(c, 60, 240, "Rows are 1/98 inch apart: half as many as on a fine page.", 11);
        fonts.text(c, 60, 290, "Skips are still counted in 1/196 inch.", 11);
        c.box(60, 400, 1000, 1200, 4);
        fonts.text(c, 100, 480, "A framed area for the reply.", 12);
        fonts.text(c, 60, 2150, "Page 2 of 3 - normal", 9);
        emitPage(out, c, 0);
    }
    // Page 3, 102 x 98: every dot is doubled across on import.
    {
        Canvas c(800, 1128, 102, 98);
        fonts.text(c, 60, 160, "Draft mode, 102 x 98", 20, true);
        fonts.text(c, 60, 260, "Each dot of this page is doubled across.", 12);
        c.box(60, 360, 1000, 700, 6);
        fonts.text(c, 60, 2150, "Page 3 of 3 - draft", 9);
        emitPage(out, c, 2);
    }
    command(out, "ED");

    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "gen_sample: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[3], out.size());
    return 0;
}
