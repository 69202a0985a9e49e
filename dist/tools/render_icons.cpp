// Draws the programs' icons for the hicolor theme at build time: each SVG
// given is rendered, smoothed and centred, into OUT/NxN/apps/<name>.png at
// every size the desktops ask for.
//
//   orvalis_render_icons OUT ICON.svg...
//
// Exit 0 when every picture was written, 1 otherwise (what failed on stderr).
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvalis_render_icons OUT ICON.svg...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const QString svg = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "orvalis_render_icons: %s is not a picture\n", argv[i]);
            return 1;
        }
        const QString name = QFileInfo(svg).completeBaseName();
        for (int size : kSizes) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                // Kept square: a picture that is not is centred.
                QSizeF drawn = renderer.defaultSize().toSizeF().scaled(size, size, Qt::KeepAspectRatio);
                renderer.render(&painter, QRectF((size - drawn.width()) / 2, (size - drawn.height()) / 2, drawn.width(), drawn.height()));
            }
            const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
            const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
            if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
                std::fprintf(stderr, "orvalis_render_icons: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
