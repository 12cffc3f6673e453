// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text in the markup: the TextBlock element and the inline elements it is made of (Run,
// Bold, Italic, Underline, Span, Hyperlink, LineBreak, and pictures or other elements
// placed inline).
#include "controls/markup/MarkupNode.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>

#include <memory>
#include <optional>
#include <vector>

namespace controls {

// The resolved formatting of a piece of text.
struct MarkupTextFormat {
    QString family = QStringLiteral("Tahoma");
    qreal size = 12;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    bool underline = false;
    QColor foreground = Qt::black;
    bool baselineTop = false;  // BaselineAlignment Top: the text hangs from the line's top

    QFont Font() const;
};

// Formatting that an element sets; what it leaves unset comes from its parent.
struct MarkupFormatOverrides {
    std::optional<QString> family;
    std::optional<qreal> size;
    std::optional<QFont::Weight> weight;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<QColor> foreground;
    std::optional<bool> baselineTop;

    MarkupTextFormat AppliedTo(MarkupTextFormat format) const;
};

class MarkupInline : public MarkupNode {
public:
    MarkupFormatOverrides format;

protected:
    using MarkupNode::MarkupNode;
};

class MarkupRun : public MarkupInline {
public:
    MarkupRun() : MarkupInline(QStringLiteral("Run")) {}
    QString text;
};

class MarkupLineBreak : public MarkupInline {
public:
    MarkupLineBreak() : MarkupInline(QStringLiteral("LineBreak")) {}
};

// Inline content with its own formatting: Span, Bold, Italic, Underline, Hyperlink.
class MarkupSpan : public MarkupInline {
public:
    explicit MarkupSpan(QString typeName = QStringLiteral("Span")) : MarkupInline(std::move(typeName)) {}

    void AddInline(std::unique_ptr<MarkupInline> child);
    const std::vector<std::unique_ptr<MarkupInline>>& Inlines() const { return m_inlines; }
    std::vector<const MarkupNode*> Children() const override;

private:
    std::vector<std::unique_ptr<MarkupInline>> m_inlines;
};

// Clickable inline content; a click raises the panel's hyperlink click event with its Tag.
class MarkupHyperlink : public MarkupSpan {
public:
    MarkupHyperlink();
};

// A layout element (a picture, usually) placed inside a line of text, standing on the
// line's baseline.
class MarkupInlineElement : public MarkupInline {
public:
    explicit MarkupInlineElement(std::unique_ptr<MarkupElement> element);
    MarkupElement& Element() const { return *m_element; }
    std::vector<const MarkupNode*> Children() const override { return {m_element.get()}; }

private:
    std::unique_ptr<MarkupElement> m_element;
};

// One laid-out piece of a text block: a stretch of text in one format, or an inline element.
struct MarkupTextPiece {
    QString text;
    MarkupTextFormat format;
    const MarkupNode* owner = nullptr;       // the innermost inline the piece comes from
    MarkupElement* element = nullptr;        // set for an inline element
    QRectF rect;                             // the piece's box across its line's height
    qreal baseline = 0;                      // y of the text's baseline
};

class MarkupTextBlock : public MarkupElement {
public:
    MarkupTextBlock() : MarkupElement(QStringLiteral("TextBlock")) {}

    void AddInline(std::unique_ptr<MarkupInline> child);
    const std::vector<std::unique_ptr<MarkupInline>>& Inlines() const { return m_inlines; }
    std::vector<const MarkupNode*> Children() const override;
    const MarkupNode* HitTest(QPointF point) const override;

    // The block's own formatting over the defaults (Tahoma 12 pixels, normal, black).
    MarkupFormatOverrides format;
    QMarginsF padding;
    bool wrap = false;  // TextWrapping Wrap: lines break at spaces to fit the width

    // The laid-out pieces in panel coordinates (after Arrange).
    std::vector<MarkupTextPiece> Pieces() const;
    // All text of the block, lines joined with '\n'.
    QString PlainText() const;

protected:
    QSizeF MeasureOverride(QSizeF available) override;
    void ArrangeOverride(const QRectF& box) override;
    void RenderOverride(QPainter& painter) const override;
    std::vector<MarkupElement*> LayoutChildren() const override;

private:
    struct Line {
        std::vector<MarkupTextPiece> pieces;  // rect and baseline relative to the text origin
        qreal top = 0, height = 0;
    };
    void Layout(qreal maxWidth);

    std::vector<std::unique_ptr<MarkupInline>> m_inlines;
    std::vector<Line> m_lines;
    QPointF m_origin;
};

// The hyperlink that <node> belongs to (itself or an ancestor); none if it is in no link.
const MarkupHyperlink* FindHyperlink(const MarkupNode* node);
// The cursor over <node>: the nearest explicit Cursor up the tree, the hand over a
// hyperlink, the arrow otherwise.
MarkupCursor EffectiveCursor(const MarkupNode* node);

}  // namespace controls
