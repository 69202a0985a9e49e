// The pictures of the follow-up states and the main window's icons of a
// transmission, drawn at run time: a fax sheet with the state's mark.
#include "orvalis/pelodesk/send_progress.h"

#include <QPainter>
#include <QPainterPath>

namespace orvalis::pelodesk {

namespace {

// A new value needs its own branch in the switch of draw(), or its disc is painted without a mark.
// None never gets as far as the disc.
enum class Mark {
    None,
    Dots, // waiting
    Phone, // dialling
    Tray, // spooled
    Arrow, // sending
    Waves, // synchronising
    Tick, // received
    Cross, // not arrived, failed
    Busy, // busy
    Half, // partial
    Bar, // refused
    Flash, // network error
    Question, // other end
};

// The colour fills only the disc, since the sheet's colours are fixed and the marks are white. For
// Mark::None it never shows.
struct Look {
    int id;
    Mark mark;
    QColor colour;
};

// Pictures 218-229 of the follow-up view and icons 201-221 of the main window.
const Look kLooks[] = {
    {218, Mark::Dots, QColor(90, 90, 90)},
    {219, Mark::Phone, QColor(30, 100, 200)},
    {227, Mark::Tray, QColor(30, 100, 200)},
    {221, Mark::Arrow, QColor(30, 100, 200)},
    {220, Mark::Waves, QColor(30, 100, 200)},
    {222, Mark::Tick, QColor(20, 140, 40)},
    {223, Mark::Cross, QColor(200, 110, 0)},
    {224, Mark::Busy, QColor(200, 110, 0)},
    {225, Mark::Half, QColor(200, 110, 0)},
    {229, Mark::Bar, QColor(190, 20, 20)},
    {226, Mark::Flash, QColor(190, 20, 20)},
    {228, Mark::Question, QColor(190, 20, 20)},
    // main window icons
    {201, Mark::None, QColor(60, 60, 60)},
    {202, Mark::Cross, QColor(200, 110, 0)},
    {204, Mark::Tick, QColor(20, 140, 40)},
    {205, Mark::Phone, QColor(30, 100, 200)},
    {206, Mark::Arrow, QColor(30, 100, 200)},
    {207, Mark::Half, QColor(200, 110, 0)},
    {208, Mark::Cross, QColor(190, 20, 20)},
    {209, Mark::Tick, QColor(60, 60, 60)},
    {210, Mark::Arrow, QColor(20, 140, 40)},
    {211, Mark::Arrow, QColor(30, 100, 200)},
    {212, Mark::Dots, QColor(20, 140, 40)},
    {213, Mark::Dots, QColor(30, 100, 200)},
    {215, Mark::Waves, QColor(20, 140, 40)},
    {216, Mark::Busy, QColor(200, 110, 0)},
    {217, Mark::Dots, QColor(90, 90, 90)},
    {218, Mark::Waves, QColor(30, 100, 200)},
    {219, Mark::Question, QColor(190, 20, 20)},
    {220, Mark::Bar, QColor(190, 20, 20)},
    {221, Mark::Tray, QColor(30, 100, 200)},
};

// The first match from the starting row wins, so the 12 must equal the number of picture rows at
// the top of the table. Number 218 gives Dots as a picture and Waves as an icon. A picture search
// runs on into the icon rows, so 201 is found there too.
const Look& lookOf(int id, bool icon)
{
    // Icons and pictures share numbers 218-221: icons come after the pictures.
    const size_t first = icon ? 12 : 0;
    for (size_t i = first; i < std::size(kLooks); ++i)
        if (kLooks[i].id == id)
            return kLooks[i];
    // Unknown numbers get a sheet without a mark. The object is static because the function
    // returns a reference that must outlive the call.
    static const Look plain{0, Mark::None, QColor(60, 60, 60)};
    return plain;
}

// Shapes are given on a 64 by 64 grid and scaled to the size asked for, so one set of coordinates
// serves every size.
QPixmap draw(const Look& look, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too: at size 16 the factor is 0.25 and a pen of 2 covers half a pixel.
    p.scale(size / 64.0, size / 64.0);
    // The sheet.
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10, 4, 36, 48));
    p.setPen(QPen(QColor(150, 150, 150), 2));
    for (int y = 14; y <= 38; y += 8)
        p.drawLine(QPointF(16, y), QPointF(40, y));
    // The mark in a disc at the lower right.
    if (look.mark == Mark::None)
        return pixmap;
    p.setPen(Qt::NoPen);
    p.setBrush(look.colour);
    // The disc spans 30 to 62 both ways, so it overlaps the sheet's corner and stays inside the
    // grid. The marks below are offsets from its centre (46, 46) and have a radius of 16 to fit
    // in.
    const QRectF disc(30, 30, 32, 32);
    p.drawEllipse(disc);
    // The round cap is what turns the single points of Dots and Question into round dots four
    // units wide.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = disc.center();
    switch (look.mark) {
    case Mark::None: break;
    case Mark::Dots:
        for (int i = -1; i <= 1; ++i)
            p.drawPoint(c + QPointF(i * 8, 0));
        break;
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. From 200
    // over 140 degrees is the lower part of the circle, open at the top.
    case Mark::Phone: p.drawArc(QRectF(c.x() - 9, c.y() - 9, 18, 18), 200 * 16, 140 * 16); break;
    case Mark::Tray:
        p.drawPolyline(QPolygonF({c + QPointF(-9, -2), c + QPointF(-9, 6), c + QPointF(9, 6), c + QPointF(9, -2)}));
        break;
    case Mark::Arrow:
        p.drawLine(c + QPointF(-9, 0), c + QPointF(8, 0));
        p.drawPolyline(QPolygonF({c + QPointF(2, -7), c + QPointF(9, 0), c + QPointF(2, 7)}));
        break;
    case Mark::Waves:
        // Three arcs of radius 4, 8 and 12 around one centre, each covering the right-hand
        // quarter.
        for (int i = 0; i < 3; ++i)
            p.drawArc(QRectF(c.x() - 4 - 4 * i, c.y() - 4 - 4 * i, 8 + 8 * i, 8 + 8 * i), -45 * 16, 90 * 16);
        break;
    case Mark::Tick: p.drawPolyline(QPolygonF({c + QPointF(-8, 0), c + QPointF(-2, 7), c + QPointF(9, -7)})); break;
    case Mark::Cross:
        p.drawLine(c + QPointF(-7, -7), c + QPointF(7, 7));
        p.drawLine(c + QPointF(7, -7), c + QPointF(-7, 7));
        break;
    case Mark::Busy:
        p.drawEllipse(c, 9, 9);
        p.drawLine(c, c + QPointF(0, -6));
        p.drawLine(c, c + QPointF(5, 0));
        break;
    case Mark::Half:
        // The pie needs a filled brush. It runs from twelve o'clock counter-clockwise to six,
        // which is the left half.
        p.setBrush(Qt::white);
        p.drawPie(QRectF(c.x() - 9, c.y() - 9, 18, 18), 90 * 16, 180 * 16);
        break;
    case Mark::Bar: p.drawLine(c + QPointF(-9, 0), c + QPointF(9, 0)); break;
    case Mark::Flash:
        p.drawPolyline(QPolygonF({c + QPointF(3, -10), c + QPointF(-4, 1), c + QPointF(4, 1), c + QPointF(-3, 10)}));
        break;
    case Mark::Question:
        // The arc leaves the lower left quarter open and has its lowest point at the centre, where
        // the stem starts.
        p.drawArc(QRectF(c.x() - 6, c.y() - 10, 12, 10), -90 * 16, 270 * 16);
        p.drawLine(c + QPointF(0, 0), c + QPointF(0, 3));
        p.drawPoint(c + QPointF(0, 9));
        break;
    }
    return pixmap;
}

} // namespace

QPixmap transmissionPicture(int id)
{
    return draw(lookOf(id, false), 64);
}

// Each size is drawn afresh instead of being shrunk from one picture, and the search covers only
// the icon rows.
QIcon transmissionIcon(int id)
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(draw(lookOf(id, true), size));
    return icon;
}

} // namespace orvalis::pelodesk
