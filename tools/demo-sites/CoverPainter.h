#pragma once

#include <QByteArray>

// Draws an original cover picture (abstract shapes, no text) for a sample series as PNG bytes.
class CoverPainter {
public:
    static QByteArray png(int seed, int width = 190, int height = 260);
};
