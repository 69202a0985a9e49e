// Draws Pelodesk's toolbar images (16 x 16 PNG) and the background pattern
// into a folder: run it to regenerate pelodesk/resources/icons/.
//
//   pelodesk_make_icons OUT_DIR
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using Draw = std::function<void(QPainter&)>;

// These colours are shared by the helpers and the icon table below. QColor is a plain value type,
// so constants at namespace scope can be built before the application object exists.
const QColor kInk(40, 40, 48);
const QColor kPaper(250, 250, 245);
const QColor kBlue(40, 96, 190);
const QColor kGreen(30, 140, 70);
const QColor kRed(190, 40, 40);
const QColor kGold(220, 170, 30);

// Outlines a sheet with its top right corner cut off. Edges lie on half coordinates because the
// pen is centred on the path: with a 1 pixel pen, an edge at x = 3.5 fills exactly the column from
// 3 to 4, while a whole number would smear it over two. The pen and brush stay set afterwards, so
// a closed shape drawn next is filled with kPaper unless the caller changes the brush.
void page(QPainter& p, QRectF r = QRectF(3.5, 1.5, 9, 13))
{
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 3, r.top());
    path.lineTo(r.right(), r.top() + 3);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawPath(path);
}

// Draws n text lines two pixels apart, the first at y. For "fullpage", y = 5 and n = 4 give lines
// at 5, 7, 9 and 11, from x = 5.5 to 10.5. An n of 0 draws nothing.
void lines(QPainter& p, double x, double y, int n, double w)
{
    p.setPen(QPen(QColor(120, 120, 130), 1));
    for (int i = 0; i < n; ++i)
        p.drawLine(QPointF(x, y + i * 2), QPointF(x + w, y + i * 2));
}

// Draws a shaft with an open head at to. The two points must differ, since the head takes its
// direction from the line between them.
void arrow(QPainter& p, QPointF from, QPointF to, QColor c)
{
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The line runs backwards, from the tip to the tail, because setLength and setAngle keep the
    // first point fixed: both barbs therefore start at the tip. For the "send" arrow from (7, 8)
    // to (15, 8) the angle is 180, so the barbs point at 215 and 145 degrees and end near x =
    // 11.7, about 2.3 pixels below and above the shaft.
    QLineF l(to, from);
    QLineF a = l;
    a.setLength(4);
    a.setAngle(l.angle() + 35);
    QLineF b = l;
    b.setLength(4);
    b.setAngle(l.angle() - 35);
    p.drawLine(a);
    p.drawLine(b);
}

// Centres text in r, so a caller places a sign by choosing a rectangle around the wanted centre.
// In "credit", QRectF(2, 3, 10, 10) is centred on (7, 8), the middle of the coin.
void letter(QPainter& p, const QString& text, QColor c, QRectF r = QRectF(0, 0, 16, 16), int size = 9)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // A pixel size keeps the glyph in proportion to the 16 pixel image whatever the resolution of
    // the screen; a point size would depend on it.
    f.setPixelSize(size);
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

void envelope(QPainter& p, QRectF r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(255, 248, 220));
    p.drawRect(r);
    // The two strokes from the upper corners meet in the centre and form the flap.
    p.drawLine(r.topLeft(), r.center());
    p.drawLine(r.topRight(), r.center());
}

void coin(QPainter& p, QPointF c, double radius)
{
    p.setPen(QPen(QColor(150, 110, 10), 1));
    p.setBrush(kGold);
    p.drawEllipse(c, radius, radius);
}

// Maps each file name, without its suffix, to the function that paints it. Within a function the
// order of calls is the stacking order, so later shapes cover earlier ones. Coordinates assume a
// 16 x 16 canvas.
std::map<std::string, Draw> icons()
{
    return {
        {"fullpage", [](QPainter& p) { page(p); lines(p, 5.5, 5, 4, 5); }},
        {"zoom", [](QPainter& p) {
             p.setPen(QPen(kInk, 1.5));
             p.setBrush(QColor(210, 230, 255));
             p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
             p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(10, 10), QPointF(14, 14));
         }},
        {"pagewidth", [](QPainter& p) {
             page(p);
             arrow(p, QPointF(5, 9), QPointF(1, 9), kBlue);
             arrow(p, QPointF(11, 9), QPointF(15, 9), kBlue);
         }},
        {"send", [](QPainter& p) { page(p, QRectF(1.5, 2.5, 8, 11)); arrow(p, QPointF(7, 8), QPointF(15, 8), kGreen); }},
        {"mailfile", [](QPainter& p) { page(p, QRectF(1.5, 1.5, 8, 10)); envelope(p, QRectF(6.5, 8.5, 8, 6)); }},
        {"mailclip", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(200, 160, 110));
             p.drawRect(QRectF(2.5, 2.5, 8, 11));
             p.setBrush(QColor(190, 190, 200));
             p.drawRect(QRectF(4.5, 1.5, 4, 2));
             envelope(p, QRectF(7.5, 8.5, 7, 6));
         }},
        {"prevpage", [](QPainter& p) { page(p); arrow(p, QPointF(13, 8), QPointF(3, 8), kBlue); }},
        {"nextpage", [](QPainter& p) { page(p); arrow(p, QPointF(3, 8), QPointF(13, 8), kBlue); }},
        {"balance", [](QPainter& p) { coin(p, QPointF(6, 9), 4.5); coin(p, QPointF(10, 6), 4.5); letter(p, "$", kInk, QRectF(5, 1, 10, 10), 7); }},
        {"credit", [](QPainter& p) { coin(p, QPointF(7, 8), 5.5); letter(p, "+", kGreen, QRectF(2, 3, 10, 10), 10); }},
        {"ack", [](QPainter& p) {
             page(p);
             p.setPen(QPen(kGreen, 2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(5, 9), QPointF(7.5, 11.5));
             p.drawLine(QPointF(7.5, 11.5), QPointF(12, 5));
         }},
        {"IDB_UNDO", [](QPainter& p) {
             p.setPen(QPen(kBlue, 2));
             p.setBrush(Qt::NoBrush);
             // Arc angles are in sixteenths of a degree, counted from three o'clock, positive
             // counterclockwise. This one starts at the left and runs 200 degrees clockwise over
             // the top; the arrow head sits at its left end.
             p.drawArc(QRectF(3, 4, 10, 9), 180 * 16, -200 * 16);
             arrow(p, QPointF(4, 11), QPointF(3, 7), kBlue);
         }},
        {"IDB_REDO", [](QPainter& p) {
             p.setPen(QPen(kBlue, 2));
             p.setBrush(Qt::NoBrush);
             // The mirror image of the undo arc: from the right, 200 degrees counterclockwise over
             // the top, with the head at the right end.
             p.drawArc(QRectF(3, 4, 10, 9), 0, 200 * 16);
             arrow(p, QPointF(12, 11), QPointF(13, 7), kBlue);
         }},
        {"cut", [](QPainter& p) {
             p.setPen(QPen(kInk, 1.5));
             p.drawLine(QPointF(5, 2), QPointF(10, 11));
             p.drawLine(QPointF(11, 2), QPointF(6, 11));
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(kRed, 1.5));
             p.drawEllipse(QPointF(5, 12.5), 2.2, 2.2);
             p.drawEllipse(QPointF(11, 12.5), 2.2, 2.2);
         }},
        {"copy", [](QPainter& p) { page(p, QRectF(1.5, 1.5, 8, 10)); page(p, QRectF(6.5, 4.5, 8, 10)); }},
        {"paste", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(200, 160, 110));
             p.drawRect(QRectF(1.5, 2.5, 9, 12));
             page(p, QRectF(6.5, 5.5, 8, 9));
         }},
        {"IDB_PROPERTIES", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kPaper);
             p.drawRect(QRectF(1.5, 2.5, 13, 11));
             p.setBrush(kBlue);
             p.drawRect(QRectF(1.5, 2.5, 13, 2));
             lines(p, 4, 7, 3, 8);
         }},
        {"NO_TOOL", [](QPainter& p) {
             // drawPolygon joins the last point to the first, which gives the cursor's long
             // slanting edge.
             QPolygonF cursor({QPointF(4, 1), QPointF(4, 14), QPointF(7, 11), QPointF(9.5, 15), QPointF(11.5, 14),
                               QPointF(9, 10), QPointF(13, 10)});
             p.setPen(QPen(kInk, 1));
             p.setBrush(Qt::white);
             p.drawPolygon(cursor);
         }},
        {"tool", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(QColor(230, 200, 120));
             p.drawRect(QRectF(2.5, 4.5, 11, 8));
             letter(p, "T", kInk);
         }},
        {"new", [](QPainter& p) { page(p); letter(p, "*", kGold, QRectF(6, 0, 10, 10), 10); }},
        {"open", [](QPainter& p) {
             p.setPen(QPen(QColor(140, 100, 20), 1));
             p.setBrush(kGold);
             p.drawRect(QRectF(1.5, 4.5, 13, 9));
             p.drawRect(QRectF(1.5, 3.5, 5, 2));
         }},
        {"save", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kBlue);
             p.drawRect(QRectF(1.5, 1.5, 13, 13));
             p.setBrush(Qt::white);
             p.drawRect(QRectF(4.5, 1.5, 7, 5));
         }},
        {"saveas", [](QPainter& p) {
             p.setPen(QPen(kInk, 1));
             p.setBrush(kBlue);
             // Two pixels smaller than the disk of "save", which leaves the lower right corner
             // free for the plus sign.
             p.drawRect(QRectF(1.5, 1.5, 11, 11));
             letter(p, "+", kGold, QRectF(7, 7, 9, 9), 9);
         }},
        {"setup", [](QPainter& p) {
             p.setPen(QPen(kInk, 2));
             p.setBrush(QColor(170, 170, 180));
             p.drawEllipse(QPointF(8, 8), 5, 5);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(8, 8), 1.5, 1.5);
         }},
        {"quit", [](QPainter& p) {
             p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(4, 4), QPointF(12, 12));
             p.drawLine(QPointF(12, 4), QPointF(4, 12));
         }},
        {"delete", [](QPainter& p) { letter(p, "x", kRed, QRectF(0, 0, 16, 16), 13); }},
        {"selectall", [](QPainter& p) {
             p.setPen(QPen(kBlue, 1, Qt::DashLine));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(1.5, 1.5, 13, 13));
         }},
        {"delpageobj", [](QPainter& p) { page(p); letter(p, "x", kRed, QRectF(3, 2, 10, 12), 10); }},
        {"deldocobj", [](QPainter& p) { page(p, QRectF(1.5, 1.5, 8, 11)); page(p, QRectF(6.5, 3.5, 8, 11)); letter(p, "x", kRed, QRectF(5, 3, 10, 12), 10); }},
        {"redraw", [](QPainter& p) {
             p.setPen(QPen(kGreen, 2));
             p.setBrush(Qt::NoBrush);
             // Covers 30 to 330 degrees and leaves a 60 degree gap on the right. The arrow ends at
             // the arc's upper end, near (12.3, 5.5).
             p.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 300 * 16);
             arrow(p, QPointF(11, 2), QPointF(12.5, 5.5), kGreen);
         }},
        {"delpage", [](QPainter& p) { page(p); p.setPen(QPen(kRed, 2)); p.drawLine(QPointF(4, 12), QPointF(12, 4)); }},
        {"insertdoc", [](QPainter& p) { page(p, QRectF(1.5, 1.5, 8, 11)); page(p, QRectF(6.5, 3.5, 8, 11)); letter(p, "+", kGreen, QRectF(6, 4, 8, 10), 10); }},
        {"insertpage", [](QPainter& p) { page(p); letter(p, "+", kGreen, QRectF(3, 2, 10, 12), 11); }},
        {"cleartemplate", [](QPainter& p) { page(p); p.setPen(QPen(kBlue, 1, Qt::DotLine)); p.drawRect(QRectF(5, 4, 5, 8)); }},
        {"modtemplate", [](QPainter& p) { page(p); p.setPen(QPen(kBlue, 1)); p.drawRect(QRectF(5, 4, 5, 8)); }},
        {"help", [](QPainter& p) {
             p.setPen(QPen(kBlue, 1));
             p.setBrush(kBlue);
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             letter(p, "?", Qt::white, QRectF(0, 0, 16, 16), 11);
         }},
        {"about", [](QPainter& p) {
             p.setPen(QPen(kBlue, 1));
             p.setBrush(kBlue);
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             letter(p, "i", Qt::white, QRectF(0, 0, 16, 16), 11);
         }},
    };
}

} // namespace

// Returns 0 when every image was written, 1 when one could not be saved and 2 for a wrong argument
// count.
int main(int argc, char** argv)
{
    // Counted before Qt removes its own options from the arguments, so a Qt option on the command
    // line is refused too.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelodesk_make_icons OUT_DIR\n");
        return 2;
    }
    // Must exist before the first icon is painted, because drawing text needs Qt's font system.
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const auto& [name, draw] : icons()) {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so the transparent background has to be set
        // explicitly.
        image.fill(Qt::transparent);
        // A fresh painter for each image keeps one icon's pen, brush and font from leaking into
        // the next.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        painter.end();
        // The suffix selects the PNG format. arg() applies to the literal alone, so a percent sign
        // in the folder name is left as it is. The folder is not created here: if it is missing,
        // the first save fails. Images written before a failure stay.
        if (!image.save(folder + QStringLiteral("/%1.png").arg(QString::fromStdString(name))))
            return 1;
    }
    // The background pattern behind the page: a fine diagonal weave.
    QImage pattern(8, 8, QImage::Format_RGB32);
    // Sets all 64 pixels, so no fill is needed. Row 0 is dark at x = 0 and 4, row 1 at x = 3 and
    // 7. As 8 is a multiple of 4, the diagonals continue without a seam when the image is tiled.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pattern.setPixel(x, y, ((x + y) % 4 == 0) ? qRgb(96, 104, 120) : qRgb(128, 136, 152));
    return pattern.save(folder + QStringLiteral("/IDB_BACKGROUND.png")) ? 0 : 1;
}
