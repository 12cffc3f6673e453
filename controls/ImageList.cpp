// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/ImageList.h"

#include <QPixmap>

CImageList::CImageList(QSize iconSize) : m_iconSize(iconSize) {}

int CImageList::Add(const QImage& bitmap, const QColor& transparentColor)
{
    if (bitmap.isNull())
        return -1;
    // This format stores a pixel as one 32-bit QRgb with alpha, which the scan-line cast below
    // relies on. The caller's bitmap stays unchanged.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparentColor.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is masked out on both sides, so only an exact match of red, green and blue
            // makes a pixel see-through.
            if ((line[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu))
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    m_icons.append(QIcon(QPixmap::fromImage(image)));
    return Count() - 1;
}

QIcon CImageList::Icon(int index) const
{
    return index >= 0 && index < Count() ? m_icons.at(index) : QIcon();
}
