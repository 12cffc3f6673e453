// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupText.h"

#include "controls/UiFonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace controls {
namespace {

// One item of a text block's flattened content.
struct TextItem {
    enum class Kind { Text, Break, Element };
    Kind kind = Kind::Text;
    QString text;
    MarkupTextFormat format;
    // The inline node that the item came from: the run itself, or the wrapper around a placed
    // element. Layout copies it into the piece, and HitTest returns it for text.
    const MarkupNode* owner = nullptr;
    // Not owned, and set only for Kind::Element; the MarkupInlineElement in the tree keeps the
    // element alive. It is not const because Layout measures it and ArrangeOverride positions it.
    MarkupElement* element = nullptr;
};

// Walks the inline tree depth first and appends its leaves in reading order, resolving the format
// on the way down. A run inside a hyperlink, for example, arrives with the link's underline and
// colour unless it sets its own.
void Collect(const MarkupInline& node, const MarkupTextFormat& inherited, std::vector<TextItem>& items)
{
    const MarkupTextFormat format = node.format.AppliedTo(inherited);
    if (const auto* run = dynamic_cast<const MarkupRun*>(&node)) {
        items.push_back(TextItem{TextItem::Kind::Text, run->text, format, run, nullptr});
    } else if (dynamic_cast<const MarkupLineBreak*>(&node)) {
        items.push_back(TextItem{TextItem::Kind::Break, {}, format, &node, nullptr});
    } else if (const auto* span = dynamic_cast<const MarkupSpan*>(&node)) {
        // The span itself leaves no item. Its runs still reach it through their parent pointers,
        // which is how FindHyperlink gets from a piece back to its link.
        for (const auto& child : span->Inlines())
            Collect(*child, format, items);
    } else if (const auto* inlineElement = dynamic_cast<const MarkupInlineElement*>(&node)) {
        items.push_back(TextItem{TextItem::Kind::Element, {}, format, &node, &inlineElement->Element()});
    }
}

// The longest head of <text> that ends after a space and fits in <room>; 0 if none does.
qsizetype FittingHead(const QString& text, const QFontMetricsF& metrics, qreal room)
{
    // Tries the longest head first and starts one short of the full text, which the caller has
    // already found too wide. For "ab cd ef" it tries 6 ("ab cd") and then 3 ("ab"); the space at
    // the cut does not count against the room.
    for (qsizetype i = text.size() - 1; i > 0; --i) {
        if (text[i - 1] == QLatin1Char(' ') && metrics.horizontalAdvance(text.left(i).trimmed()) <= room)
            return i;
    }
    return 0;
}

}  // namespace

QFont MarkupTextFormat::Font() const
{
    // The windows' own font service: the texts name Tahoma, drawn with the face and width
    // the templates are drawn with, so that lines fit the panels they were written for.
    QFont font = MakeQtFont(family, std::max(1, qRound(size)), static_cast<int>(weight), italic);
    // The underline is not among the values passed to MakeQtFont, so it is set on the finished
    // font.
    font.setUnderline(underline);
    return font;
}

// Works on its own copy of the parent's format, so siblings all start from the same inherited
// values. With only weight set, a parent size of 15 stays 15.
MarkupTextFormat MarkupFormatOverrides::AppliedTo(MarkupTextFormat format) const
{
    if (family)
        format.family = *family;
    if (size)
        format.size = *size;
    if (weight)
        format.weight = *weight;
    if (italic)
        format.italic = *italic;
    if (underline)
        format.underline = *underline;
    if (foreground)
        format.foreground = *foreground;
    if (baselineTop)
        format.baselineTop = *baselineTop;
    return format;
}

void MarkupSpan::AddInline(std::unique_ptr<MarkupInline> child)
{
    // Must come before the move, which leaves child empty. The child must not be null.
    child->SetParent(this);
    m_inlines.push_back(std::move(child));
}

std::vector<const MarkupNode*> MarkupSpan::Children() const
{
    std::vector<const MarkupNode*> nodes;
    for (const auto& child : m_inlines)
        nodes.push_back(child.get());
    return nodes;
}

MarkupHyperlink::MarkupHyperlink() : MarkupSpan(QStringLiteral("Hyperlink"))
{
    // These are ordinary overrides, so a Foreground set later on the link replaces the blue, and a
    // run inside the link can still choose its own.
    format.underline = true;
    format.foreground = QColor(0x00, 0x66, 0xcc);
}

MarkupInlineElement::MarkupInlineElement(std::unique_ptr<MarkupElement> element)
    : MarkupInline(QStringLiteral("InlineUIContainer")), m_element(std::move(element))
{
    // Ties the element into the parent chain, so that a hit on a picture inside a link can be
    // traced up to that link.
    m_element->SetParent(this);
}

void MarkupTextBlock::AddInline(std::unique_ptr<MarkupInline> child)
{
    child->SetParent(this);
    m_inlines.push_back(std::move(child));
}

std::vector<const MarkupNode*> MarkupTextBlock::Children() const
{
    std::vector<const MarkupNode*> nodes;
    for (const auto& child : m_inlines)
        nodes.push_back(child.get());
    return nodes;
}

// Reads the laid-out lines and not the inline tree, so the list is empty until Layout has run.
// Layout places each inline element exactly once, so none appears twice.
std::vector<MarkupElement*> MarkupTextBlock::LayoutChildren() const
{
    std::vector<MarkupElement*> elements;
    for (const Line& line : m_lines)
        for (const MarkupTextPiece& piece : line.pieces)
            if (piece.element)
                elements.push_back(piece.element);
    return elements;
}

// Works in two passes: the first cuts the items into lines and sets horizontal positions, the
// second sets heights and baselines, which need all pieces of a line. Coordinates are relative to
// the text origin; maxWidth counts only when wrap is set.
void MarkupTextBlock::Layout(qreal maxWidth)
{
    const MarkupTextFormat base = format.AppliedTo(MarkupTextFormat{});
    std::vector<TextItem> items;
    for (const auto& child : m_inlines)
        Collect(*child, base, items);

    // There is at least one line from the start, so m_lines.back() is valid in place, and a block
    // without content is still one line high.
    m_lines.assign(1, Line{});
    qreal x = 0;
    const auto newLine = [&] {
        m_lines.push_back(Line{});
        x = 0;
    };
    // Puts a piece at the current x and moves x past it, so the pieces of a line touch. Top and
    // height stay 0 until the second pass.
    const auto place = [&](const TextItem& item, const QString& text, qreal width) {
        MarkupTextPiece piece;
        piece.text = text;
        piece.format = item.format;
        piece.owner = item.owner;
        piece.element = item.element;
        piece.rect = QRectF(x, 0, width, 0);
        m_lines.back().pieces.push_back(piece);
        x += width;
    };

    for (const TextItem& item : items) {
        switch (item.kind) {
        case TextItem::Kind::Break:
            // A break adds no piece, so two in a row leave an empty line between them.
            newLine();
            break;
        case TextItem::Kind::Element: {
            item.element->Measure(QSizeF(kMarkupInfinity, kMarkupInfinity));
            const qreal width = item.element->DesiredSize().width();
            // The x > 0 test keeps an element wider than the block on the line it starts; without
            // it an empty line would be added first.
            if (wrap && x > 0 && x + width > maxWidth)
                newLine();
            place(item, {}, width);
            break;
        }
        case TextItem::Kind::Text: {
            const QFontMetricsF metrics(item.format.Font());
            QString rest = item.text;
            // Each turn places the rest and ends, or starts a new line. With maxWidth 100, words
            // 40 wide and spaces 5, "aaa bbb ccc" (130) is cut after "aaa bbb " (85 without its
            // last space), and "ccc" goes on the next line.
            while (true) {
                const qreal width = metrics.horizontalAdvance(rest);
                if (!wrap || rest.isEmpty() || x + width <= maxWidth) {
                    place(item, rest, width);
                    break;
                }
                qsizetype head = FittingHead(rest, metrics, maxWidth - x);
                // Nothing fits beside the earlier pieces, so the same text is tried again on a
                // fresh line. There x is 0, so this branch cannot repeat endlessly.
                if (head == 0 && x > 0) {
                    newLine();
                    continue;
                }
                if (head == 0) {
                    // A word wider than the whole line: it overflows, the rest goes on.
                    head = rest.indexOf(QLatin1Char(' ')) + 1;
                    // Without a space, or with one only at the very end, there is nothing to carry
                    // over and the rest is placed whole. "abcdefgh ij" gives head 9 of 11, so "ij"
                    // moves to the next line.
                    if (head <= 0 || head >= rest.size()) {
                        place(item, rest, width);
                        break;
                    }
                }
                place(item, rest.left(head), metrics.horizontalAdvance(rest.left(head)));
                rest = rest.mid(head);
                newLine();
            }
            break;
        }
        }
    }

    // Line heights: the tallest ascent and descent (with the font's leading) of the pieces
    // standing on the baseline, or the full height of a piece hanging from the top,
    // whichever is more. A line without pieces is as high as the block's own font.
    const QFontMetricsF baseMetrics(base.Font());
    qreal top = 0;
    for (Line& line : m_lines) {
        qreal ascent = 0, descent = 0, hanging = 0;
        if (line.pieces.empty()) {
            ascent = baseMetrics.ascent();
            descent = baseMetrics.descent() + std::max<qreal>(0, baseMetrics.leading());
        }
        for (const MarkupTextPiece& piece : line.pieces) {
            if (piece.element) {
                // An element stands on the baseline with its full height above it and adds nothing
                // to the descent.
                ascent = std::max(ascent, piece.element->DesiredSize().height());
                continue;
            }
            const QFontMetricsF metrics(piece.format.Font());
            if (piece.format.baselineTop) {
                hanging = std::max(hanging, metrics.ascent() + metrics.descent() + std::max<qreal>(0, metrics.leading()));
            } else {
                ascent = std::max(ascent, metrics.ascent());
                descent = std::max(descent, metrics.descent() + std::max<qreal>(0, metrics.leading()));
            }
        }
        line.top = top;
        line.height = std::max(ascent + descent, hanging);
        for (MarkupTextPiece& piece : line.pieces) {
            // setTop keeps the bottom edge and so changes the height; setHeight has to follow it.
            piece.rect.setTop(top);
            piece.rect.setHeight(line.height);
            // Hanging text gets a baseline from its own ascent, while everything else on the line
            // shares the line's baseline.
            if (!piece.element && piece.format.baselineTop)
                piece.baseline = top + QFontMetricsF(piece.format.Font()).ascent();
            else
                piece.baseline = top + ascent;
        }
        top += line.height;
    }
}

QSizeF MarkupTextBlock::MeasureOverride(QSizeF available)
{
    const qreal room = available.width() - padding.left() - padding.right();
    Layout(std::max<qreal>(0, room));
    qreal width = 0, height = 0;
    for (const Line& line : m_lines) {
        qreal lineWidth = 0;
        for (const MarkupTextPiece& piece : line.pieces)
            lineWidth += piece.rect.width();
        width = std::max(width, lineWidth);
        height += line.height;
    }
    return QSizeF(width + padding.left() + padding.right(), height + padding.top() + padding.bottom());
}

// Relies on the lines from the last MeasureOverride and does not break them again for the box's
// width. Only inline elements need placing; text follows m_origin through Pieces.
void MarkupTextBlock::ArrangeOverride(const QRectF& box)
{
    m_origin = QPointF(box.left() + padding.left(), box.top() + padding.top());
    for (const Line& line : m_lines) {
        for (const MarkupTextPiece& piece : line.pieces) {
            if (!piece.element)
                continue;
            const QSizeF size = piece.element->DesiredSize();
            // The element's bottom edge lands on the baseline: origin 10, baseline 20 and height
            // 16 give a top of 14.
            piece.element->Arrange(QRectF(m_origin.x() + piece.rect.left(), m_origin.y() + piece.baseline - size.height(),
                                          size.width(), size.height()));
        }
    }
}

// Shifts copies by m_origin and leaves the stored lines relative, so arranging the block again
// never adds up offsets.
std::vector<MarkupTextPiece> MarkupTextBlock::Pieces() const
{
    std::vector<MarkupTextPiece> pieces;
    for (const Line& line : m_lines) {
        for (MarkupTextPiece piece : line.pieces) {
            piece.rect.translate(m_origin);
            piece.baseline += m_origin.y();
            pieces.push_back(piece);
        }
    }
    return pieces;
}

// Joins the lines as laid out, so a wrapped line end yields '\n' just as a LineBreak does. Inline
// elements add no text.
QString MarkupTextBlock::PlainText() const
{
    QStringList lines;
    for (const Line& line : m_lines) {
        QString text;
        for (const MarkupTextPiece& piece : line.pieces)
            text += piece.text;
        lines.push_back(text);
    }
    return lines.join(QLatin1Char('\n'));
}

void MarkupTextBlock::RenderOverride(QPainter& painter) const
{
    for (const MarkupTextPiece& piece : Pieces()) {
        if (piece.element || piece.text.isEmpty())
            continue;
        painter.setFont(piece.format.Font());
        painter.setPen(piece.format.foreground);
        // drawText takes the baseline as its y, not the top of the box.
        painter.drawText(QPointF(piece.rect.left(), piece.baseline), piece.text);
    }
}

// Text is hit anywhere in its piece's box, which spans the full line height. Padding and the space
// beside short lines give the block itself, so they do not count as part of a link.
const MarkupNode* MarkupTextBlock::HitTest(QPointF point) const
{
    for (const MarkupTextPiece& piece : Pieces()) {
        if (piece.element) {
            if (const MarkupNode* hit = piece.element->HitTest(point))
                return hit;
        } else if (piece.rect.contains(point)) {
            return piece.owner;
        }
    }
    return Bounds().contains(point) ? this : nullptr;
}

// Starts at the node itself and climbs, so the innermost link wins; a null node gives null.
const MarkupHyperlink* FindHyperlink(const MarkupNode* node)
{
    for (; node; node = node->Parent())
        if (const auto* link = dynamic_cast<const MarkupHyperlink*>(node))
            return link;
    return nullptr;
}

MarkupCursor EffectiveCursor(const MarkupNode* node)
{
    for (; node; node = node->Parent()) {
        // Checked before the link test, so a link's own Cursor, or one on a picture inside it,
        // beats the hand. A Cursor set above the link is not reached.
        if (node->Cursor())
            return *node->Cursor();
        if (dynamic_cast<const MarkupHyperlink*>(node))
            return MarkupCursor::Hand;
    }
    return MarkupCursor::Arrow;
}

}  // namespace controls
