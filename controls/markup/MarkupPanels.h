// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The layout elements of the markup: Border (and the Page root, which lays out the same
// way), Grid, StackPanel and Image.
#include "controls/markup/MarkupBrush.h"
#include "controls/markup/MarkupNode.h"

#include <QImage>

#include <memory>
#include <optional>
#include <vector>

namespace controls {

// Holds one child inside its border and padding.
class MarkupBorder : public MarkupElement {
public:
    explicit MarkupBorder(QString typeName = QStringLiteral("Border")) : MarkupElement(std::move(typeName)) {}

    void SetChild(std::unique_ptr<MarkupElement> child);
    MarkupElement* Child() const { return m_child.get(); }
    std::vector<const MarkupNode*> Children() const override;

    std::optional<MarkupBrush> background;
    std::optional<MarkupBrush> borderBrush;
    QMarginsF borderThickness;
    QMarginsF padding;
    qreal cornerRadius = 0;

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void ArrangeOverride(const QRectF& box) override;
    void RenderOverride(QPainter& painter) const override;
    std::vector<MarkupElement*> LayoutChildren() const override;

private:
    std::unique_ptr<MarkupElement> m_child;
};

// The size of one grid row or column: a fixed number of pixels, the size of its content
// (Auto), or a share of the room left over (n*).
struct MarkupGridLength {
    enum class Unit { Pixel, Auto, Star };
    Unit unit = Unit::Star;
    qreal value = 1;
};

struct MarkupGridDefinition {
    MarkupGridLength length;
    qreal minimum = 0;
};

// An element that owns and lays out a list of children, with an optional background.
class MarkupPanel : public MarkupElement {
public:
    using MarkupElement::MarkupElement;

    void AddChild(std::unique_ptr<MarkupElement> child);
    std::vector<const MarkupNode*> Children() const override;

    std::optional<MarkupBrush> background;

protected:
    std::vector<MarkupElement*> LayoutChildren() const override;

    std::vector<std::unique_ptr<MarkupElement>> m_children;
};

// Table layout: children placed in cells by Grid.Row and Grid.Column; later children are
// drawn over earlier ones.
class MarkupGrid : public MarkupPanel {
public:
    MarkupGrid() : MarkupPanel(QStringLiteral("Grid")) {}

    std::vector<MarkupGridDefinition> columns, rows;

    // Arranged column and row sizes (after Arrange), for inspection.
    const std::vector<qreal>& ColumnSizes() const { return m_columnSizes; }
    const std::vector<qreal>& RowSizes() const { return m_rowSizes; }

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void ArrangeOverride(const QRectF& box) override;
    void RenderOverride(QPainter& painter) const override;

private:
    std::vector<qreal> m_measuredColumns, m_measuredRows;
    std::vector<qreal> m_columnSizes, m_rowSizes;
};

// Children one after another, in a column (Vertical) or a row (Horizontal).
class MarkupStackPanel : public MarkupPanel {
public:
    MarkupStackPanel() : MarkupPanel(QStringLiteral("StackPanel")) {}

    bool horizontal = false;

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void ArrangeOverride(const QRectF& box) override;
    void RenderOverride(QPainter& painter) const override;
};

// A picture, drawn at its Width and Height (its own size where they are not given; one of
// them given scales the other to keep the picture's proportions). A picture that could not
// be loaded takes its given size and draws nothing.
class MarkupImage : public MarkupElement {
public:
    MarkupImage() : MarkupElement(QStringLiteral("Image")) {}

    void SetPicture(QString source, QImage picture);
    const QString& Source() const { return m_source; }
    const QImage& Picture() const { return m_picture; }
    // Where the picture is drawn (after Arrange).
    QRectF PictureRect() const;

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void RenderOverride(QPainter& painter) const override;

private:
    QSizeF PictureSize() const;

    QString m_source;
    QImage m_picture;
};

}  // namespace controls
