/*
 * Paints a cover in memory, a sky gradient, six translucent ellipses and a dark band at the foot,
 * and returns it PNG-encoded; every colour and position comes from arithmetic on the seed, so
 * equal arguments give the same picture.
 */
#include "CoverPainter.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

QByteArray CoverPainter::png(int seed, int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    const int hue = (seed * 47) % 360;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 90));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        // For seed 2 and i 0 the radius is 20 + 78 % 50 = 48.
        const int r = 20 + (seed * (i + 3) * 13) % 50;
        const int x = (seed * (i + 1) * 37) % width;
        const int y = (seed * (i + 2) * 53) % height;
        p.setBrush(QColor::fromHsv((hue + i * 40) % 360, 160, 250, 140));
        p.drawEllipse(QPoint(x, y), r, r);
    }
    p.setBrush(QColor(20, 20, 28, 200));
    p.drawRect(0, height * 3 / 4, width, height / 4);
    // Painting must finish before the image is encoded below.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}
