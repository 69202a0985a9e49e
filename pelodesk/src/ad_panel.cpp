/*
 * Shows a picture on a dark grey background and repaints it on a timer. The pixmap is loaded anew
 * at each paint, so no image is kept between ticks.
 */
#include "orvalis/pelodesk/ad_panel.h"

#include <QPainter>
#include <QPixmap>

namespace orvalis::pelodesk {

AdPanel::AdPanel(QWidget* parent, QString resourcePrefix)
    : QWidget(parent), m_prefix(std::move(resourcePrefix))
{
    setObjectName(QStringLiteral("WinPelorinPubClass"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::darkGray);
    setPalette(p);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AdPanel::tick);
    m_timer.start();
}

void AdPanel::tick()
{
    // Runs 1, 2, 3, 4 and back to 1; a value above 4 also returns to 1.
    m_number = m_number >= 4 ? 1 : m_number + 1;
    update();
}

void AdPanel::paintEvent(QPaintEvent*)
{
    // A missing image leaves the background showing.
    QPixmap image(m_prefix + imageName() + QStringLiteral(".png"));
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, image);
}

} // namespace orvalis::pelodesk
