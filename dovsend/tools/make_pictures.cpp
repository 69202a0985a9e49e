// Draws Dovsend's status pictures (64 x 64 BMP) into a folder; the build runs
// it into the program folder's res/.
//
//   dovsend_make_pictures OUT_DIR
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

const QColor kInk(40, 40, 48);
const QColor kPaper(250, 250, 245);
const QColor kBlue(40, 96, 190);
const QColor kGreen(30, 140, 70);
const QColor kRed(190, 40, 40);
const QColor kGold(220, 170, 30);
const QColor kGrey(120, 120, 120);

// Draws a page with its top left corner at (x, y). It leaves a grey pen and the paper brush set,
// so whatever is drawn next must choose its own.
void sheet(QPainter& p, double x = 14, double y = 8)
{
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kPaper);
    p.drawRect(QRectF(x, y, 28, 38));
    p.setPen(QPen(kGrey, 1.5));
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(x + 5, y + 8 + i * 6), QPointF(x + 23, y + 8 + i * 6));
}

// Draws a disc centred on (47, 47) and leaves a thick white pen for the sign that the caller draws
// on it. Call it after sheet(), whose lower right corner it covers. The brush keeps the disc's
// colour, so a filled sign needs a new brush first.
void badge(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(34, 34, 26, 26));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// The shaft runs at y = 56, below the default sheet's bottom edge at 46; both strokes of the head
// end at its tip (30, 56).
void arrow(QPainter& p, const QColor& colour)
{
    p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(6, 56), QPointF(30, 56));
    p.drawLine(QPointF(24, 50), QPointF(30, 56));
    p.drawLine(QPointF(24, 62), QPointF(30, 56));
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before the QGuiApplication is created, so the usage message appears even where Qt
    // finds no display platform.
    if (argc != 2) {
        std::fprintf(stderr, "usage: dovsend_make_pictures OUT_DIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    using Draw = std::function<void(QPainter&)>;
    // Each function starts from a fresh painter and draws back to front. Qt counts angles in
    // sixteenths of a degree, counter-clockwise from three o'clock: the pie from 90 * 16 over 180
    // * 16 fills the left half of its circle.
    const std::map<std::string, Draw> pictures = {
        {"transmission.bmp", [](QPainter& p) { sheet(p); arrow(p, kBlue); }},
        {"waiting.bmp", [](QPainter& p) { sheet(p); badge(p, kGold); p.drawLine(QPointF(47, 38), QPointF(47, 47)); p.drawLine(QPointF(47, 47), QPointF(54, 51)); }},
        {"spools.bmp", [](QPainter& p) { sheet(p, 8, 4); sheet(p, 14, 10); sheet(p, 20, 16); }},
        {"numerot.bmp", [](QPainter& p) {
             p.setPen(QPen(kInk, 2));
             p.setBrush(kPaper);
             p.drawRoundedRect(QRectF(10, 10, 44, 44), 6, 6);
             p.setBrush(kInk);
             // Dots 6 wide at 18, 29 and 40 end at 46, which leaves 8 free on each side of the 10
             // to 54 frame.
             for (int r = 0; r < 3; ++r)
                 for (int c = 0; c < 3; ++c)
                     p.drawEllipse(QRectF(18 + c * 11, 18 + r * 11, 6, 6));
         }},
        {"sendpage.bmp", [](QPainter& p) { sheet(p); arrow(p, kGreen); }},
        {"ackpage.bmp", [](QPainter& p) { sheet(p); badge(p, kBlue); p.drawLine(QPointF(40, 47), QPointF(54, 47)); }},
        {"fax_ok.bmp", [](QPainter& p) { sheet(p); badge(p, kGreen); p.drawLine(QPointF(40, 47), QPointF(45, 53)); p.drawLine(QPointF(45, 53), QPointF(54, 40)); }},
        {"fax_bad.bmp", [](QPainter& p) { sheet(p); badge(p, kRed); p.drawLine(QPointF(41, 41), QPointF(53, 53)); p.drawLine(QPointF(53, 41), QPointF(41, 53)); }},
        {"fax_busy.bmp", [](QPainter& p) { sheet(p); badge(p, kGold); p.drawLine(QPointF(40, 47), QPointF(54, 47)); }},
        {"fax_part.bmp", [](QPainter& p) { sheet(p); badge(p, kGold); p.setBrush(Qt::white); p.drawPie(QRectF(40, 40, 14, 14), 90 * 16, 180 * 16); }},
        {"fax_error.bmp", [](QPainter& p) { sheet(p); badge(p, kRed); p.drawLine(QPointF(47, 39), QPointF(47, 49)); p.drawPoint(QPointF(47, 54)); }},
        {"fax_black.bmp", [](QPainter& p) { sheet(p); badge(p, kInk); p.drawLine(QPointF(40, 54), QPointF(54, 40)); }},
        {"fax_unknow.bmp", [](QPainter& p) { sheet(p); badge(p, kGrey); p.drawArc(QRectF(42, 39, 10, 9), 0, 180 * 16); p.drawLine(QPointF(52, 43), QPointF(47, 49)); p.drawPoint(QPointF(47, 54)); }},
    };
    for (const auto& [name, draw] : pictures) {
        QImage image(64, 64, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels and this format has no transparency, so the
        // background must be painted in full.
        image.fill(QColor(212, 208, 200));
        // One painter per picture keeps the pen and brush left by one drawing out of the next.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        // The painter is still in scope here, so painting is ended explicitly before the image is
        // saved.
        painter.end();
        const std::string path = std::string(argv[1]) + "/" + name;
        // QImage::save does not create folders, so OUT_DIR must exist. The first failure ends the
        // run; pictures earlier in name order are already written and stay.
        if (!image.save(QString::fromStdString(path), "BMP")) {
            std::fprintf(stderr, "dovsend_make_pictures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
