// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/BitmapStatic.h"

#include "resources/Resources.h"

#include <QPainter>

CBitmapStatic::CBitmapStatic(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CBitmapStatic::SetBitmapId(int bitmapId)
{
    m_bitmapId = bitmapId;
    update();
}

void CBitmapStatic::paintEvent(QPaintEvent* event)
{
    if (m_bitmapId == kNoBitmap) {
        QLabel::paintEvent(event);
        return;
    }
    // Loaded on every paint: the owner may switch the id at any time.
    const QImage bitmap = ResourceBitmap(m_bitmapId);
    if (bitmap.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), bitmap);
}
