// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CImageList: the small icons of a report list, addressed by index (the job log's event kinds).
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>

class CImageList {
public:
    explicit CImageList(QSize iconSize = QSize(16, 16));

    // Appends a bitmap whose pixels of `transparentColor` are see-through; returns its index,
    // or -1 for a null bitmap (nothing is added).
    int Add(const QImage& bitmap, const QColor& transparentColor);
    int Count() const { return static_cast<int>(m_icons.size()); }
    // The icon at `index`; an empty icon when there is none.
    QIcon Icon(int index) const;
    QSize IconSize() const { return m_iconSize; }

private:
    QSize m_iconSize;
    QList<QIcon> m_icons;
};
