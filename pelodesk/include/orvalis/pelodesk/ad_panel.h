// The advertising panel ("WinPelorinPubClass"): a child window that shows
// the images IMAGEPUB1 to IMAGEPUB4 in turn, one every 10 seconds. The
// program registers the class but creates no such window.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace orvalis::pelodesk {

class AdPanel final : public QWidget {
    Q_OBJECT
public:
    // resourcePrefix: where the images are looked up (":/images/" by default).
    explicit AdPanel(QWidget* parent = nullptr, QString resourcePrefix = QStringLiteral(":/images/"));

    int imageNumber() const { return m_number; }
    QString imageName() const { return QStringLiteral("IMAGEPUB%1").arg(m_number); }
    // One timer tick: the next image (1, 2, 3, 4, 1, ...), whole window redrawn.
    void tick();

    static constexpr int kIntervalMs = 10000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_prefix;
    int m_number = 1;
    QTimer m_timer;
};

} // namespace orvalis::pelodesk
