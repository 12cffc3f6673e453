// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Brushes of the markup: a solid colour or a linear gradient whose start and end points are
// relative to the painted box (0,0 its top left, 1,1 its bottom right).
#include <QBrush>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace controls {

struct MarkupGradientStop {
    QColor color;
    qreal offset = 0;
};

class MarkupBrush {
public:
    static MarkupBrush Solid(QColor color);
    static MarkupBrush LinearGradient(QPointF start, QPointF end, std::vector<MarkupGradientStop> stops);

    // A Qt brush that paints <box> the way the markup brush means.
    QBrush ForBox(const QRectF& box) const;

    bool IsGradient() const { return m_gradient; }
    QColor Color() const { return m_color; }
    const std::vector<MarkupGradientStop>& Stops() const { return m_stops; }

private:
    bool m_gradient = false;
    QColor m_color;
    QPointF m_start, m_end;
    std::vector<MarkupGradientStop> m_stops;
};

// "#AARRGGBB", "#RRGGBB", "#RGB" or a colour name ("Black", "White", "Transparent", ...);
// none when the text is no colour.
std::optional<QColor> ParseMarkupColor(const QString& text);

}  // namespace controls
