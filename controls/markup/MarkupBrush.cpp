// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupBrush.h"

#include <QLinearGradient>

#include <algorithm>

namespace controls {

// Holds a colour or a gradient in box-relative points, turns it into a Qt brush once the painted
// box is known, and reads colours from markup text.
MarkupBrush MarkupBrush::Solid(QColor color)
{
    MarkupBrush brush;
    brush.m_color = color;
    return brush;
}

MarkupBrush MarkupBrush::LinearGradient(QPointF start, QPointF end, std::vector<MarkupGradientStop> stops)
{
    MarkupBrush brush;
    brush.m_gradient = true;
    brush.m_start = start;
    brush.m_end = end;
    brush.m_stops = std::move(stops);
    return brush;
}

QBrush MarkupBrush::ForBox(const QRectF& box) const
{
    if (!m_gradient)
        return QBrush(m_color);
    // With a box at left 10 and 200 wide, a relative x of 0.5 gives 10 + 0.5 * 200 = 110.
    const auto at = [&box](QPointF relative) {
        return QPointF(box.left() + relative.x() * box.width(), box.top() + relative.y() * box.height());
    };
    QLinearGradient gradient(at(m_start), at(m_end));
    // Qt paints a gradient without stops from black to white, so no stops means transparent here.
    if (m_stops.empty())
        return QBrush(Qt::transparent);
    for (const MarkupGradientStop& stop : m_stops)
        gradient.setColorAt(std::clamp<qreal>(stop.offset, 0, 1), stop.color);
    return QBrush(gradient);
}

std::optional<QColor> ParseMarkupColor(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('#'))) {
        // Qt also reads nine and twelve digits, which the markup does not have.
        const qsizetype digits = trimmed.size() - 1;
        if (digits != 3 && digits != 6 && digits != 8)
            return std::nullopt;
    }
    const QColor color = QColor::fromString(trimmed);
    if (!color.isValid())
        return std::nullopt;
    return color;
}

}  // namespace controls
