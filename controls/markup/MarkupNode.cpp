// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupNode.h"

#include <algorithm>
#include <cmath>

namespace controls {
namespace {

// Runs the layout steps common to the elements and leaves their content to the overrides. Measure
// passes the room down and remembers the natural size; Arrange turns that size and a slot into the
// bounds, so it must come after Measure. HitTest then reads those bounds.
qreal Deflate(qreal length, qreal by)
{
    return std::max<qreal>(0, length - by);
}

// Where a box of <size> starts inside a slot of <slotSize>; a box larger than its slot
// starts at the slot's start.
qreal AlignmentOffset(qreal slotSize, qreal size, bool toStart, bool toEnd)
{
    if (size >= slotSize || toStart)
        return 0;
    if (toEnd)
        return slotSize - size;
    return (slotSize - size) / 2;
}

}  // namespace

void MarkupElement::Measure(QSizeF available)
{
    const qreal horizontalMargin = margin.left() + margin.right();
    const qreal verticalMargin = margin.top() + margin.bottom();
    QSizeF inner(Deflate(available.width(), horizontalMargin), Deflate(available.height(), verticalMargin));
    if (width)
        inner.setWidth(*width);
    if (height)
        inner.setHeight(*height);
    // The minimum is applied last and so beats an explicit size: width 50 with minWidth 80 gives
    // 80.
    inner.setWidth(std::max(inner.width(), minWidth));
    inner.setHeight(std::max(inner.height(), minHeight));

    QSizeF content = MeasureOverride(inner);
    // Applied again because MeasureOverride may answer with a size other than the room it was
    // given.
    if (width)
        content.setWidth(*width);
    if (height)
        content.setHeight(*height);
    content.setWidth(std::max(content.width(), minWidth));
    content.setHeight(std::max(content.height(), minHeight));
    m_natural = content;

    // Content 120 wide with margins of 10 in a room of 100 reports 100, while m_natural stays 120
    // for Arrange.
    m_desired = QSizeF(std::min(content.width() + horizontalMargin, available.width()),
                      std::min(content.height() + verticalMargin, available.height()));
}

void MarkupElement::Arrange(const QRectF& slot)
{
    const QRectF inner = slot.marginsRemoved(margin);
    const qreal slotWidth = std::max<qreal>(0, inner.width());
    const qreal slotHeight = std::max<qreal>(0, inner.height());

    // An explicit size turns stretching off, and the box is then centred: width 60 in a slot of
    // 100 starts at 20.
    const bool stretchWidth = horizontalAlignment == MarkupHAlign::Stretch && !width;
    const bool stretchHeight = verticalAlignment == MarkupVAlign::Stretch && !height;
    const qreal w = stretchWidth ? std::max(slotWidth, m_natural.width()) : m_natural.width();
    const qreal h = stretchHeight ? std::max(slotHeight, m_natural.height()) : m_natural.height();

    const qreal x = AlignmentOffset(slotWidth, w, horizontalAlignment == MarkupHAlign::Left,
                                    horizontalAlignment == MarkupHAlign::Right);
    const qreal y = AlignmentOffset(slotHeight, h, verticalAlignment == MarkupVAlign::Top,
                                    verticalAlignment == MarkupVAlign::Bottom);
    m_bounds = QRectF(inner.left() + x, inner.top() + y, w, h);
    ArrangeOverride(m_bounds);
}

void MarkupElement::Render(QPainter& painter) const
{
    RenderOverride(painter);
    for (const MarkupElement* child : LayoutChildren())
        child->Render(painter);
}

const MarkupNode* MarkupElement::HitTest(QPointF point) const
{
    const std::vector<MarkupElement*> children = LayoutChildren();
    // Children are asked before the own bounds are tested, since a child can reach outside them.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (const MarkupNode* hit = (*it)->HitTest(point))
            return hit;
    }
    return m_bounds.contains(point) ? this : nullptr;
}

}  // namespace controls
