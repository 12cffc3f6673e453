// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/ColorStatic.h"

#include "controls/Colors.h"

#include <QPainter>

CColorStatic::CColorStatic(QWidget* parent)
    : QWidget(parent), m_color(controls::SystemButtonFaceColor())
{
    // The paint covers every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CColorStatic::SetColor(const QColor& color)
{
    m_color = color;
    update();
}

void CColorStatic::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRect whole = rect();
    painter.fillRect(whole, Qt::black);
    const QRect inside = whole.adjusted(1, 1, -1, -1);
    if (inside.isValid())
        painter.fillRect(inside, m_color);
}
