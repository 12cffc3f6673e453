// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupPanels.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace controls {
namespace {

// Lays out and paints the border, grid, stack panel and image elements. In the measure pass a
// container measures its children and adds up their desired sizes; in the arrange pass it divides
// its final box among them. The grid carries its measured column and row sizes from the first pass
// to the second, so the two must run in that order on the same definitions. Painting covers only
// an element's own background, border or picture, as the base class draws the children afterwards.
// Containers own their children and hand out plain pointers to them.
QSizeF Deflated(QSizeF size, const QMarginsF& by)
{
    return QSizeF(std::max<qreal>(0, size.width() - by.left() - by.right()),
                  std::max<qreal>(0, size.height() - by.top() - by.bottom()));
}

QSizeF Inflated(QSizeF size, const QMarginsF& by)
{
    return QSizeF(size.width() + by.left() + by.right(), size.height() + by.top() + by.bottom());
}

QPainterPath BoxPath(const QRectF& box, qreal radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(box, radius, radius);
    else
        path.addRect(box);
    return path;
}

void PaintBackground(QPainter& painter, const std::optional<MarkupBrush>& brush, const QRectF& box,
                     qreal radius = 0)
{
    // An element without a brush paints nothing, which leaves whatever lies behind it visible.
    if (!brush || box.isEmpty())
        return;
    painter.fillPath(BoxPath(box, radius), brush->ForBox(box));
}

template <class Owned>
std::vector<const MarkupNode*> NodesOf(const std::vector<std::unique_ptr<Owned>>& children)
{
    // The pointers are borrowed: they hold only as long as <children> keeps its elements.
    std::vector<const MarkupNode*> nodes;
    nodes.reserve(children.size());
    for (const auto& child : children)
        nodes.push_back(child.get());
    return nodes;
}

template <class Owned>
std::vector<MarkupElement*> ElementsOf(const std::vector<std::unique_ptr<Owned>>& children)
{
    std::vector<MarkupElement*> elements;
    elements.reserve(children.size());
    for (const auto& child : children)
        elements.push_back(child.get());
    return elements;
}

// ---- grid sizing ----

using Definitions = std::vector<MarkupGridDefinition>;

Definitions OrDefault(const Definitions& definitions)
{
    // A grid without definitions is treated as having one default column or row, so there is at
    // least one cell and Clamped has a valid range.
    return definitions.empty() ? Definitions{MarkupGridDefinition{}} : definitions;
}

bool IsStar(const MarkupGridDefinition& d)
{
    return d.length.unit == MarkupGridLength::Unit::Star;
}

qreal StarWeight(const MarkupGridDefinition& d)
{
    // A negative weight counts as zero, so it cannot reduce the total the other shares are divided
    // by.
    return std::max<qreal>(0, d.length.value);
}

qreal FixedSize(const MarkupGridDefinition& d)
{
    return std::max(d.length.value, d.minimum);
}

int Clamped(int index, size_t count)
{
    // An index outside the grid lands in the nearest cell: with three columns, 5 becomes 2 and -1
    // becomes 0. <count> must be at least 1, which OrDefault sees to.
    return std::clamp(index, 0, static_cast<int>(count) - 1);
}

// Sizes of the star definitions when <room> is shared among them by weight; each gets at
// least its minimum.
std::vector<qreal> ShareStars(const Definitions& definitions, qreal room)
{
    // Weights 1 and 3 in a room of 200 get 50 and 150. With a minimum of 80 on the first, the
    // sizes are 80 and 150: a minimum is not taken off the other shares, so the sum can exceed the
    // room.
    qreal totalWeight = 0;
    for (const auto& d : definitions)
        if (IsStar(d))
            totalWeight += StarWeight(d);
    std::vector<qreal> sizes(definitions.size(), 0);
    for (size_t i = 0; i < definitions.size(); ++i) {
        if (!IsStar(definitions[i]))
            continue;
        // The test on the total avoids a division by zero when the weights are all zero, and a
        // negative room counts as none.
        const qreal share =
            totalWeight > 0 ? std::max<qreal>(0, room) * StarWeight(definitions[i]) / totalWeight : 0;
        sizes[i] = std::max(share, definitions[i].minimum);
    }
    return sizes;
}

// The room left for star definitions once the fixed and content-sized ones are served.
qreal StarRoom(const Definitions& definitions, const std::vector<qreal>& nonStarSizes, qreal total)
{
    // Entries of star definitions are skipped, so callers may pass a list that holds sizes for
    // them too. The result is negative when the others need more than <total>; ShareStars copes
    // with that.
    qreal used = 0;
    for (size_t i = 0; i < definitions.size(); ++i)
        if (!IsStar(definitions[i]))
            used += nonStarSizes[i];
    return total - used;
}

}  // namespace

// ---- Border ----

void MarkupBorder::SetChild(std::unique_ptr<MarkupElement> child)
{
    // The border takes ownership, and a previous child is destroyed here. Null leaves the border
    // empty.
    m_child = std::move(child);
    if (m_child)
        m_child->SetParent(this);
}

std::vector<const MarkupNode*> MarkupBorder::Children() const
{
    if (!m_child)
        return {};
    return {m_child.get()};
}

std::vector<MarkupElement*> MarkupBorder::LayoutChildren() const
{
    if (!m_child)
        return {};
    return {m_child.get()};
}

QSizeF MarkupBorder::MeasureOverride(QSizeF available)
{
    const QMarginsF chrome = borderThickness + padding;
    // Without a child the border still asks for its thickness and padding.
    if (!m_child)
        return Inflated(QSizeF(0, 0), chrome);
    m_child->Measure(Deflated(available, chrome));
    return Inflated(m_child->DesiredSize(), chrome);
}

void MarkupBorder::ArrangeOverride(const QRectF& box)
{
    if (m_child)
        m_child->Arrange(box.marginsRemoved(borderThickness + padding));
}

void MarkupBorder::RenderOverride(QPainter& painter) const
{
    const QRectF box = Bounds();
    // The background stays inside the border strips, so a translucent border brush does not mix
    // with it.
    PaintBackground(painter, background, box.marginsRemoved(borderThickness), cornerRadius);
    if (borderBrush && !borderThickness.isNull()) {
        // The outer and inner outlines go into one path, and the odd-even rule fills only the area
        // between them. The inner corners shrink with the left thickness: radius 8 and thickness 3
        // give 5, and never less than 0.
        QPainterPath ring = BoxPath(box, cornerRadius);
        ring.addPath(BoxPath(box.marginsRemoved(borderThickness),
                             std::max<qreal>(0, cornerRadius - borderThickness.left())));
        ring.setFillRule(Qt::OddEvenFill);
        painter.fillPath(ring, borderBrush->ForBox(box));
    }
}

// ---- Panels ----

void MarkupPanel::AddChild(std::unique_ptr<MarkupElement> child)
{
    // The child must not be null. The parent is set before the move, which leaves <child> empty.
    child->SetParent(this);
    m_children.push_back(std::move(child));
}

std::vector<const MarkupNode*> MarkupPanel::Children() const
{
    return NodesOf(m_children);
}

std::vector<MarkupElement*> MarkupPanel::LayoutChildren() const
{
    return ElementsOf(m_children);
}

// ---- Grid ----

QSizeF MarkupGrid::MeasureOverride(QSizeF available)
{
    const Definitions cols = OrDefault(columns);
    const Definitions rws = OrDefault(rows);

    // The room a child may take in one dimension: a fixed definition's size, unbounded for
    // a content-sized one, and for a star definition its share of what the fixed ones leave.
    const auto constraints = [](const Definitions& defs, qreal total, const std::vector<qreal>* autoSizes) {
        // With <autoSizes> null, content-sized definitions count as 0 here and set no limit below.
        // Take a total of 300 with a fixed 100, a content-sized and a star column: the star's
        // limit is 200 at first, and 140 once the content-sized column is known to need 60.
        std::vector<qreal> nonStar(defs.size(), 0);
        for (size_t i = 0; i < defs.size(); ++i) {
            if (defs[i].length.unit == MarkupGridLength::Unit::Pixel)
                nonStar[i] = FixedSize(defs[i]);
            else if (defs[i].length.unit == MarkupGridLength::Unit::Auto)
                nonStar[i] = autoSizes ? (*autoSizes)[i] : 0;
        }
        std::vector<qreal> limits(defs.size(), kMarkupInfinity);
        // An infinite total cannot be shared out, and infinity times a zero weight would not even
        // be a number. Star definitions then keep the infinite limit and are sized by their
        // content.
        const std::vector<qreal> stars =
            std::isinf(total) ? std::vector<qreal>{} : ShareStars(defs, StarRoom(defs, nonStar, total));
        for (size_t i = 0; i < defs.size(); ++i) {
            if (defs[i].length.unit == MarkupGridLength::Unit::Pixel)
                limits[i] = nonStar[i];
            else if (defs[i].length.unit == MarkupGridLength::Unit::Auto)
                limits[i] = autoSizes ? (*autoSizes)[i] : kMarkupInfinity;
            else if (!std::isinf(total))
                limits[i] = stars[i];
        }
        return limits;
    };

    const auto measureAll = [&](const std::vector<qreal>& colLimits, const std::vector<qreal>& rowLimits) {
        for (const auto& child : m_children) {
            // Measuring, content sizing and arranging clamp the indices alike, so a child is
            // counted in the very cell it is placed in.
            const int c = Clamped(child->gridColumn, cols.size());
            const int r = Clamped(child->gridRow, rws.size());
            child->Measure(QSizeF(colLimits[c], rowLimits[r]));
        }
    };

    const auto contentSizes = [&](const Definitions& defs, bool horizontal) {
        std::vector<qreal> sizes(defs.size(), 0);
        // Starting from the minimum keeps an empty column or row at that size. Among several
        // children in one, the largest counts.
        for (size_t i = 0; i < defs.size(); ++i)
            sizes[i] = defs[i].minimum;
        for (const auto& child : m_children) {
            const int i = horizontal ? Clamped(child->gridColumn, defs.size()) : Clamped(child->gridRow, defs.size());
            const qreal size = horizontal ? child->DesiredSize().width() : child->DesiredSize().height();
            sizes[i] = std::max(sizes[i], size);
        }
        return sizes;
    };

    // First pass: content-sized definitions learn their size; second pass: every child is
    // measured against the room its cell finally has.
    measureAll(constraints(cols, available.width(), nullptr), constraints(rws, available.height(), nullptr));
    // Both lists must be taken before the next measureAll, which overwrites the children's desired
    // sizes.
    const std::vector<qreal> autoCols = contentSizes(cols, true);
    const std::vector<qreal> autoRows = contentSizes(rws, false);
    measureAll(constraints(cols, available.width(), &autoCols), constraints(rws, available.height(), &autoRows));
    const std::vector<qreal> finalCols = contentSizes(cols, true);
    const std::vector<qreal> finalRows = contentSizes(rws, false);

    const auto measured = [](const Definitions& defs, const std::vector<qreal>& content) {
        std::vector<qreal> sizes(defs.size(), 0);
        // A fixed definition keeps its size whatever its children need. A star reports its content
        // and not its share: with a limit of 140 and a child of 90 it asks for 90, and grows only
        // in ArrangeOverride.
        for (size_t i = 0; i < defs.size(); ++i)
            sizes[i] = defs[i].length.unit == MarkupGridLength::Unit::Pixel ? FixedSize(defs[i]) : content[i];
        return sizes;
    };
    // Kept for ArrangeOverride, which reads one entry for each definition.
    m_measuredColumns = measured(cols, finalCols);
    m_measuredRows = measured(rws, finalRows);

    QSizeF size(0, 0);
    for (qreal w : m_measuredColumns)
        size.rwidth() += w;
    for (qreal h : m_measuredRows)
        size.rheight() += h;
    return size;
}

void MarkupGrid::ArrangeOverride(const QRectF& box)
{
    const Definitions cols = OrDefault(columns);
    const Definitions rws = OrDefault(rows);

    // Fixed and content-sized definitions keep their measured size; star definitions share
    // what is left of the box.
    const auto resolve = [](const Definitions& defs, const std::vector<qreal>& measured, qreal total) {
        std::vector<qreal> sizes = measured;
        // The shares are worked out anew because the final box may differ from the room offered
        // while measuring.
        const std::vector<qreal> stars = ShareStars(defs, StarRoom(defs, measured, total));
        for (size_t i = 0; i < defs.size(); ++i)
            if (IsStar(defs[i]))
                sizes[i] = stars[i];
        return sizes;
    };
    m_columnSizes = resolve(cols, m_measuredColumns, box.width());
    m_rowSizes = resolve(rws, m_measuredRows, box.height());

    const auto starts = [](const std::vector<qreal>& sizes, qreal origin) {
        // Sizes 100, 60 and 140 from an origin of 10 start at 10, 110 and 170.
        std::vector<qreal> positions(sizes.size(), origin);
        for (size_t i = 1; i < sizes.size(); ++i)
            positions[i] = positions[i - 1] + sizes[i - 1];
        return positions;
    };
    const std::vector<qreal> xs = starts(m_columnSizes, box.left());
    const std::vector<qreal> ys = starts(m_rowSizes, box.top());

    for (const auto& child : m_children) {
        const int c = Clamped(child->gridColumn, cols.size());
        const int r = Clamped(child->gridRow, rws.size());
        child->Arrange(QRectF(xs[c], ys[r], m_columnSizes[c], m_rowSizes[r]));
    }
}

void MarkupGrid::RenderOverride(QPainter& painter) const
{
    PaintBackground(painter, background, Bounds());
}

// ---- StackPanel ----

QSizeF MarkupStackPanel::MeasureOverride(QSizeF available)
{
    // Children may be as long as they like in the stacking direction; only the other one is
    // limited.
    const QSizeF childRoom = horizontal ? QSizeF(kMarkupInfinity, available.height())
                                        : QSizeF(available.width(), kMarkupInfinity);
    QSizeF size(0, 0);
    for (const auto& child : m_children) {
        child->Measure(childRoom);
        const QSizeF desired = child->DesiredSize();
        // Lengths add up along the stack and the largest counts across it: children of 40 x 20 and
        // 60 x 30 side by side need 100 x 30.
        if (horizontal) {
            size.rwidth() += desired.width();
            size.setHeight(std::max(size.height(), desired.height()));
        } else {
            size.rheight() += desired.height();
            size.setWidth(std::max(size.width(), desired.width()));
        }
    }
    return size;
}

void MarkupStackPanel::ArrangeOverride(const QRectF& box)
{
    qreal position = horizontal ? box.left() : box.top();
    for (const auto& child : m_children) {
        const QSizeF desired = child->DesiredSize();
        // A child gets just its desired length along the stack but the full extent of the box
        // across it, so its alignment shows mainly in the cross direction.
        if (horizontal) {
            child->Arrange(QRectF(position, box.top(), desired.width(), box.height()));
            position += desired.width();
        } else {
            child->Arrange(QRectF(box.left(), position, box.width(), desired.height()));
            position += desired.height();
        }
    }
}

void MarkupStackPanel::RenderOverride(QPainter& painter) const
{
    PaintBackground(painter, background, Bounds());
}

// ---- Image ----

void MarkupImage::SetPicture(QString source, QImage picture)
{
    m_source = std::move(source);
    // Converted once here, to the format the painter draws fastest, not on every paint.
    m_picture = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QSizeF MarkupImage::PictureSize() const
{
    const QSizeF natural = m_picture.isNull() ? QSizeF(0, 0) : QSizeF(m_picture.size());
    // With both sizes given the picture is stretched to them. With one, the other follows the
    // proportions: a 200 x 100 picture with width 50 gets the height 100 * 50 / 200 = 25. A
    // missing picture has no proportions, so the other side is 0.
    if (width && height)
        return QSizeF(*width, *height);
    if (width)
        return QSizeF(*width, natural.width() > 0 ? natural.height() * *width / natural.width() : 0);
    if (height)
        return QSizeF(natural.height() > 0 ? natural.width() * *height / natural.height() : 0, *height);
    return natural;
}

QSizeF MarkupImage::MeasureOverride(QSizeF available)
{
    (void)available;
    // The room is ignored, so a large picture is not shrunk to fit; Measure limits just the
    // desired size.
    return PictureSize();
}

QRectF MarkupImage::PictureRect() const
{
    const QSizeF size = PictureSize();
    const QRectF box = Bounds();
    // The picture is centred in a larger box. In a smaller one it starts at the left or top edge
    // and reaches past the other side at its full size.
    const qreal x = box.width() > size.width() ? box.left() + (box.width() - size.width()) / 2 : box.left();
    const qreal y = box.height() > size.height() ? box.top() + (box.height() - size.height()) / 2 : box.top();
    return QRectF(QPointF(x, y), size);
}

void MarkupImage::RenderOverride(QPainter& painter) const
{
    if (m_picture.isNull())
        return;
    const QRectF target = PictureRect();
    if (target.isEmpty())
        return;
    painter.save();
    // Smoothing is needed only when the picture is scaled. The save and restore around it keep the
    // hint from reaching elements drawn later.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != QSizeF(m_picture.size()));
    painter.drawImage(target, m_picture);
    painter.restore();
}

}  // namespace controls
