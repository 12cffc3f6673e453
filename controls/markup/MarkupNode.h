// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The element tree of a parsed markup text: the node base shared by layout elements and
// inline text elements, and the layout element base with measure, arrange, render and
// hit-testing. Lengths are pixels; a thickness is left, top, right, bottom.
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

class QPainter;

namespace controls {

inline constexpr qreal kMarkupInfinity = std::numeric_limits<qreal>::infinity();

enum class MarkupHAlign { Stretch, Left, Center, Right };
enum class MarkupVAlign { Stretch, Top, Center, Bottom };
enum class MarkupCursor { Arrow, Hand };

// Any node of the tree: a layout element or an inline text element.
class MarkupNode {
public:
    virtual ~MarkupNode() = default;
    MarkupNode(const MarkupNode&) = delete;
    MarkupNode& operator=(const MarkupNode&) = delete;

    // The element name as written in the markup ("Grid", "Run", "Hyperlink", ...).
    const QString& TypeName() const { return m_typeName; }
    const MarkupNode* Parent() const { return m_parent; }
    virtual std::vector<const MarkupNode*> Children() const { return {}; }

    // The Tag attribute; none when the markup gives no Tag.
    const std::optional<QString>& Tag() const { return m_tag; }
    void SetTag(QString tag) { m_tag = std::move(tag); }
    // The Cursor attribute; none when the markup gives no Cursor.
    const std::optional<MarkupCursor>& Cursor() const { return m_cursor; }
    void SetCursor(MarkupCursor cursor) { m_cursor = cursor; }

    void SetParent(const MarkupNode* parent) { m_parent = parent; }

protected:
    explicit MarkupNode(QString typeName) : m_typeName(std::move(typeName)) {}

private:
    QString m_typeName;
    const MarkupNode* m_parent = nullptr;
    std::optional<QString> m_tag;
    std::optional<MarkupCursor> m_cursor;
};

// A layout element: sized by Measure, placed by Arrange (in the coordinates of the panel
// that shows the tree), drawn by Render. Children are not clipped to their parent: text
// wider than its cell draws past the cell, as the program's step panels rely on.
class MarkupElement : public MarkupNode {
public:
    void Measure(QSizeF available);
    void Arrange(const QRectF& slot);
    void Render(QPainter& painter) const;
    // The deepest node under <point>, later children before earlier ones; none if no node
    // of this subtree is there.
    virtual const MarkupNode* HitTest(QPointF point) const;

    // Measured size including the margin, never larger than the available size.
    QSizeF DesiredSize() const { return m_desired; }
    // The arranged box without the margin.
    QRectF Bounds() const { return m_bounds; }

    // Layout properties common to every element.
    QMarginsF margin;
    std::optional<qreal> width, height;
    qreal minWidth = 0, minHeight = 0;
    MarkupHAlign horizontalAlignment = MarkupHAlign::Stretch;
    MarkupVAlign verticalAlignment = MarkupVAlign::Stretch;
    int gridRow = 0, gridColumn = 0;

protected:
    using MarkupNode::MarkupNode;
    // The content's size for the available size (margin and explicit size already applied).
    virtual QSizeF MeasureOverride(QSizeF available) = 0;
    // Places the children inside <box> (the element's bounds).
    virtual void ArrangeOverride(const QRectF& box) { (void)box; }
    virtual void RenderOverride(QPainter& painter) const { (void)painter; }
    // The layout children, in drawing order.
    virtual std::vector<MarkupElement*> LayoutChildren() const { return {}; }

private:
    QSizeF m_natural;  // measured size without margin, before clipping to the available size
    QSizeF m_desired;
    QRectF m_bounds;
};

}  // namespace controls
