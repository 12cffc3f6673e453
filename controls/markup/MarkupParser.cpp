// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupParser.h"

#include "controls/markup/MarkupPanels.h"
#include "controls/markup/MarkupText.h"
#include "controls/markup/MarkupValues.h"

#include <QXmlStreamReader>

namespace controls {
namespace {

using namespace markupvalues;

// Turns markup text into an element tree by recursive descent over one XML reader that only moves
// forward. ParseMarkup runs a Parser, whose Run loop hands the root's start tag to ReadElement;
// from there the method for an element takes the attributes first, then the content, and recurses
// for children. Such a method begins with the reader on its start tag and, on success, leaves it
// on the matching end tag, so the caller's loop can go on. All of them share the reader and the
// first error message. A failure travels up as false, null or an empty optional, and Run then
// drops the tree.
enum class Attr { Taken, NotMine, Bad };

// What a reading step gives back when the text cannot be read: false, no element, no brush.
struct Failure {
    // The conversions let the same "return Fail(...)" serve methods that return an element, a
    // brush or a bool, without naming the type at each place.
    template <class T>
    operator std::unique_ptr<T>() const { return nullptr; }
    template <class T>
    operator std::optional<T>() const { return std::nullopt; }
    operator bool() const { return false; }
};

// Good for one text: the reader cannot be rewound and the error is never cleared, so a second Run
// on the same object would not start afresh.
class Parser {
public:
    Parser(const QString& text, const MarkupPictureSource& pictures) : m_xml(text), m_pictures(pictures) {}

    // ReadElement consumes the whole root element, so this loop itself sees only what stands
    // before and after it. The result carries either a root or an error, never both.
    MarkupParseResult Run()
    {
        MarkupParseResult result;
        std::unique_ptr<MarkupElement> root;
        // atEnd() also turns true after a reader error. The invalid token that reports one matches
        // no branch below, and the error is picked up after the loop.
        while (!m_xml.atEnd() && !Failed()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (root) {
                    Fail(QStringLiteral("more than one root element"));
                    break;
                }
                // A null root here always comes with m_error set, which ends the loop.
                root = ReadElement();
            } else if (token == QXmlStreamReader::Characters && !m_xml.isWhitespace()) {
                Fail(QStringLiteral("text outside the root element"));
            } else if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
                Fail(QStringLiteral("document type declarations and entities are not supported"));
            }
        }
        // Asked before the check for a missing root, so that malformed XML is reported with the
        // reader's own message instead of "no root element".
        if (!Failed() && m_xml.hasError())
            Fail(m_xml.errorString());
        if (!Failed() && !root)
            Fail(QStringLiteral("no root element"));
        // Covers a root that was read completely but is followed by something wrong, such as stray
        // text: the finished tree is destroyed on return.
        if (Failed()) {
            result.error = m_error;
            return result;
        }
        result.root = std::move(root);
        return result;
    }

private:
    // The message doubles as the failure flag. This works because Fail puts "line N: " in front,
    // so even an empty message leaves m_error non-empty.
    bool Failed() const { return !m_error.isEmpty(); }

    Failure Fail(const QString& message)
    {
        // Only the first failure is kept, with the line the reader has reached, as later ones
        // would only be consequences of it. The message is inserted last, so a percent sign in it
        // is not taken for a placeholder.
        if (m_error.isEmpty())
            m_error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(message);
        return {};
    }

    Failure BadValue(QStringView name, QStringView value)
    {
        // Both texts go in with a single arg() call, which replaces in one pass; a value that
        // itself reads "%2" stays as written.
        return Fail(QStringLiteral("bad value '%1' for %2").arg(value.toString(), name.toString()));
    }

    // Hands every attribute of the current element to <take>; an attribute that it does
    // not know fails the text.
    template <class Take>
    bool ReadAttributes(Take take)
    {
        // The attributes belong to the start tag the reader stands on, so this has to run before
        // ReadContent moves the reader on.
        const QString element = m_xml.name().toString();
        for (const QXmlStreamAttribute& attribute : m_xml.attributes()) {
            // The qualified name keeps a prefix, which is how x:Name is told from Name. Both are
            // views, so a taker that keeps a value makes its own copy with toString().
            const QStringView name = attribute.qualifiedName();
            const QStringView value = attribute.value();
            // Accepted and ignored on every element, including those whose taker refuses all
            // attributes, such as LineBreak.
            if (name == u"Name" || name == u"x:Name")
                continue;
            switch (take(name, value)) {
            case Attr::Taken:
                continue;
            case Attr::Bad:
                return BadValue(name, value);
            case Attr::NotMine:
                return Fail(QStringLiteral("%1 has no attribute %2").arg(element, name.toString()));
            }
        }
        return true;
    }

    // For a target with a plain default. An empty parse result leaves the default alone and
    // becomes Bad, which ReadAttributes reports with the attribute's name and value.
    template <class T>
    static Attr Set(std::optional<T> parsed, T& target)
    {
        if (!parsed)
            return Attr::Bad;
        target = *parsed;
        return Attr::Taken;
    }

    // For a target that can itself be unset, such as a format override. T is deduced from both
    // arguments, so the overload above cannot match here: T would have to be the value type and
    // its optional at once.
    template <class T>
    static Attr Set(std::optional<T> parsed, std::optional<T>& target)
    {
        if (!parsed)
            return Attr::Bad;
        target = parsed;
        return Attr::Taken;
    }

    // The last taker in the chain for layout elements, runs and spans. What it answers with
    // NotMine has been refused by all the takers before it and fails the text.
    Attr NodeAttribute(MarkupNode& node, QStringView name, QStringView value)
    {
        if (name == u"Tag") {
            node.SetTag(value.toString());
            return Attr::Taken;
        }
        if (name == u"Cursor") {
            const auto cursor =
                ParseKeyword<MarkupCursor>(value, {{u"Hand", MarkupCursor::Hand}, {u"Arrow", MarkupCursor::Arrow}});
            if (!cursor)
                return Attr::Bad;
            node.SetCursor(*cursor);
            return Attr::Taken;
        }
        return Attr::NotMine;
    }

    // The attributes common to all layout elements. A reading method tries its own names first and
    // passes the rest here, and from here they go on to NodeAttribute.
    Attr ElementAttribute(MarkupElement& e, QStringView name, QStringView value)
    {
        if (name == u"Margin")
            return Set(ParseThickness(value), e.margin);
        if (name == u"Width")
            return Set(ParseLength(value), e.width);
        if (name == u"Height")
            return Set(ParseLength(value), e.height);
        if (name == u"MinWidth")
            return Set(ParseMinimum(value), e.minWidth);
        if (name == u"MinHeight")
            return Set(ParseMinimum(value), e.minHeight);
        if (name == u"HorizontalAlignment")
            return Set(ParseKeyword<MarkupHAlign>(value, {{u"Stretch", MarkupHAlign::Stretch},
                                                          {u"Left", MarkupHAlign::Left},
                                                          {u"Center", MarkupHAlign::Center},
                                                          {u"Right", MarkupHAlign::Right}}),
                       e.horizontalAlignment);
        if (name == u"VerticalAlignment")
            return Set(ParseKeyword<MarkupVAlign>(value, {{u"Stretch", MarkupVAlign::Stretch},
                                                          {u"Top", MarkupVAlign::Top},
                                                          {u"Center", MarkupVAlign::Center},
                                                          {u"Bottom", MarkupVAlign::Bottom}}),
                       e.verticalAlignment);
        // Accepted on any layout element, whatever its parent, and not compared with the grid's
        // definitions here. Indexes count from 0: " 2 " gives 2 after trimming, while "-1", "1.5"
        // and an empty value are bad.
        if (name == u"Grid.Row" || name == u"Grid.Column") {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0)
                return Attr::Bad;
            (name == u"Grid.Row" ? e.gridRow : e.gridColumn) = index;
            return Attr::Taken;
        }
        return NodeAttribute(e, name, value);
    }

    // An attribute can only give a single colour; a gradient has to be written as a property
    // element. Since attributes are read before content, a brush from a property element replaces
    // the one set here.
    Attr BrushAttribute(std::optional<MarkupBrush>& brush, QStringView value)
    {
        const auto color = ParseMarkupColor(value.toString());
        if (!color)
            return Attr::Bad;
        brush = MarkupBrush::Solid(*color);
        return Attr::Taken;
    }

    // Writes only the overrides that are named, so the others stay unset. NotMine lets the caller
    // go on to its next taker, while Bad must be passed on as it is, or a wrong value would be
    // reported as an unknown attribute.
    Attr FormatAttribute(MarkupFormatOverrides& f, QStringView name, QStringView value)
    {
        if (name == u"FontSize") {
            const auto size = ParseLength(value);
            // Zero parses as a length but is no usable font size, so it is refused here.
            if (!size || *size <= 0)
                return Attr::Bad;
            f.size = size;
            return Attr::Taken;
        }
        if (name == u"FontWeight")
            return Set(ParseFontWeight(value), f.weight);
        if (name == u"FontFamily") {
            if (value.trimmed().isEmpty())
                return Attr::Bad;
            f.family = value.trimmed().toString();
            return Attr::Taken;
        }
        // Oblique is stored as italic, there being just one flag. Normal stores false, which is
        // not the same as leaving the override unset.
        if (name == u"FontStyle")
            return Set(ParseKeyword<bool>(value, {{u"Normal", false}, {u"Italic", true}, {u"Oblique", true}}),
                       f.italic);
        if (name == u"Foreground") {
            const auto color = ParseMarkupColor(value.toString());
            if (!color)
                return Attr::Bad;
            f.foreground = color;
            return Attr::Taken;
        }
        if (name == u"TextDecorations")
            return Set(ParseKeyword<bool>(value, {{u"None", false}, {u"Underline", true}}), f.underline);
        if (name == u"BaselineAlignment")
            return Set(ParseKeyword<bool>(value, {{u"Baseline", false}, {u"Top", true}}), f.baselineTop);
        return Attr::NotMine;
    }

    // Reads the content of the current element up to its end tag: <onElement> takes each
    // child element (the reader at its start tag), <onText> each piece of text.
    template <class OnElement, class OnText>
    bool ReadContent(OnElement onElement, OnText onText)
    {
        // Text is collected across tokens, because the reader can deliver one stretch in pieces.
        // In "ab<!-- note -->cd" the comment does not flush, so NormalizeText sees "abcd" once and
        // not two halves.
        QString pendingText;
        const auto flushText = [&]() -> bool {
            const QString text = NormalizeText(pendingText);
            pendingText.clear();
            // Text that normalizes to nothing is skipped, so <onText> never gets an empty string
            // and NoText does not complain about it.
            return text.isEmpty() || onText(text);
        };
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                // The text before a child is handed over first, which keeps text and children in
                // their written order. <onElement> must consume the child up to its end tag;
                // otherwise that tag would be taken below for the end of this element.
                if (!flushText() || !onElement())
                    return false;
                break;
            case QXmlStreamReader::EndElement:
                // Children have consumed their own end tags, so this one closes the current
                // element.
                return flushText();
            case QXmlStreamReader::Characters:
                pendingText += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            // Predefined entities such as &amp; arrive as ordinary characters; only a reference
            // the reader cannot resolve comes here.
            case QXmlStreamReader::EntityReference:
                return Fail(QStringLiteral("unknown entity"));
            default:
                return Fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("unexpected markup"));
            }
        }
        return Fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("unexpected end of text"));
    }

    // The <onText> of elements that may hold no text. It always returns false, which stops
    // ReadContent.
    bool NoText(const QString& text)
    {
        return Fail(QStringLiteral("unexpected text '%1'").arg(text));
    }

    // ---- layout elements ----

    std::unique_ptr<MarkupElement> ReadElement()
    {
        const QStringView name = m_xml.name();
        // name() is the local name, without a prefix, and the comparison is case-sensitive.
        if (name == u"Border" || name == u"Page")
            return ReadBorder();
        if (name == u"Grid")
            return ReadGrid();
        if (name == u"StackPanel")
            return ReadStackPanel();
        if (name == u"TextBlock")
            return ReadTextBlock();
        if (name == u"Image")
            return ReadImage();
        // A property element under the wrong parent ends here too: Border.Background inside a Grid
        // is not matched by ReadGrid and is looked up as an element.
        return Fail(QStringLiteral("unknown element %1").arg(name.toString()));
    }

    std::unique_ptr<MarkupElement> ReadBorder()
    {
        // Page and Border share the class and differ in the type name kept. The property names
        // below are built from it, so a Page accepts Page.Background but not Border.Background.
        auto border = std::make_unique<MarkupBorder>(m_xml.name().toString());
        const QString backgroundProperty = border->TypeName() + QStringLiteral(".Background");
        const QString borderBrushProperty = border->TypeName() + QStringLiteral(".BorderBrush");
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Background")
                return BrushAttribute(border->background, value);
            if (name == u"BorderBrush")
                return BrushAttribute(border->borderBrush, value);
            if (name == u"BorderThickness")
                return Set(ParseThickness(value), border->borderThickness);
            if (name == u"Padding")
                return Set(ParseThickness(value), border->padding);
            if (name == u"CornerRadius")
                return Set(ParseLength(value), border->cornerRadius);
            return ElementAttribute(*border, name, value);
        });
        if (!ok)
            return nullptr;
        // The lambda states its bool return type because its branches return both bool and
        // Failure, from which no common type could be deduced.
        const bool content = ReadContent(
            [&]() -> bool {
                const QStringView name = m_xml.name();
                if (name == backgroundProperty)
                    return ReadBrushProperty(border->background);
                if (name == borderBrushProperty)
                    return ReadBrushProperty(border->borderBrush);
                // Checked before the child is read, so the error carries the line of the second
                // child. Property elements have returned by now and do not count as the child.
                if (border->Child())
                    return Fail(QStringLiteral("%1 holds only one element").arg(border->TypeName()));
                auto child = ReadElement();
                if (!child)
                    return false;
                border->SetChild(std::move(child));
                return true;
            },
            [&](const QString& text) { return NoText(text); });
        if (!content)
            return nullptr;
        return border;
    }

    std::unique_ptr<MarkupElement> ReadGrid()
    {
        auto grid = std::make_unique<MarkupGrid>();
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Background")
                return BrushAttribute(grid->background, value);
            return ElementAttribute(*grid, name, value);
        });
        if (!ok)
            return nullptr;
        // Definitions may stand before, between or after the children, and a repeated definitions
        // element appends to the same list. Children are added in text order, which decides what
        // is drawn on top.
        const bool content = ReadContent(
            [&]() -> bool {
                const QStringView name = m_xml.name();
                if (name == u"Grid.Background")
                    return ReadBrushProperty(grid->background);
                if (name == u"Grid.RowDefinitions")
                    return ReadDefinitions(u"RowDefinition", u"Height", u"MinHeight", grid->rows);
                if (name == u"Grid.ColumnDefinitions")
                    return ReadDefinitions(u"ColumnDefinition", u"Width", u"MinWidth", grid->columns);
                auto child = ReadElement();
                if (!child)
                    return false;
                grid->AddChild(std::move(child));
                return true;
            },
            [&](const QString& text) { return NoText(text); });
        if (!content)
            return nullptr;
        return grid;
    }

    // Serves rows and columns alike; the caller passes the names to expect and the list to fill.
    // The order of the list is the order in the text.
    bool ReadDefinitions(QStringView elementName, QStringView sizeName, QStringView minimumName,
                         std::vector<MarkupGridDefinition>& definitions)
    {
        if (!ReadAttributes([](QStringView, QStringView) { return Attr::NotMine; }))
            return false;
        return ReadContent(
            [&]() -> bool {
                if (m_xml.name() != elementName)
                    return Fail(QStringLiteral("unexpected %1 among %2s")
                                    .arg(m_xml.name().toString(), elementName.toString())),
                           false;
                // The defaults stand for whatever is not given: a bare <RowDefinition/> becomes
                // one star with a minimum of 0.
                MarkupGridDefinition definition;
                const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
                    if (name == sizeName)
                        return Set(ParseGridLength(value), definition.length);
                    if (name == minimumName)
                        return Set(ParseMinimum(value), definition.minimum);
                    return Attr::NotMine;
                });
                if (!ok || !ReadEmptyContent())
                    return false;
                definitions.push_back(definition);
                return true;
            },
            [&](const QString& text) { return NoText(text); });
    }

    std::unique_ptr<MarkupElement> ReadStackPanel()
    {
        auto panel = std::make_unique<MarkupStackPanel>();
        // Without an Orientation the panel keeps its default, a column.
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Orientation")
                return Set(ParseKeyword<bool>(value, {{u"Horizontal", true}, {u"Vertical", false}}), panel->horizontal);
            if (name == u"Background")
                return BrushAttribute(panel->background, value);
            return ElementAttribute(*panel, name, value);
        });
        if (!ok)
            return nullptr;
        const bool content = ReadContent(
            [&]() -> bool {
                if (m_xml.name() == u"StackPanel.Background")
                    return ReadBrushProperty(panel->background);
                auto child = ReadElement();
                if (!child)
                    return false;
                panel->AddChild(std::move(child));
                return true;
            },
            [&](const QString& text) { return NoText(text); });
        if (!content)
            return nullptr;
        return panel;
    }

    std::unique_ptr<MarkupElement> ReadImage()
    {
        auto image = std::make_unique<MarkupImage>();
        // Held back until the whole element has been read, so the picture source is not asked for
        // an image that fails.
        QString source;
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Source") {
                source = value.trimmed().toString();
                return Attr::Taken;
            }
            return ElementAttribute(*image, name, value);
        });
        if (!ok || !ReadEmptyContent())
            return nullptr;
        // Calling an empty std::function would throw, so a missing picture source gives a null
        // image, as an empty Source does. Neither fails the text.
        image->SetPicture(source, source.isEmpty() || !m_pictures ? QImage() : m_pictures(source));
        return image;
    }

    // Needed for self-closing tags as well: the reader reports an end tag for <LineBreak/> too,
    // and this call consumes it.
    bool ReadEmptyContent()
    {
        return ReadContent(
            [&]() -> bool {
                return Fail(QStringLiteral("unexpected element %1").arg(m_xml.name().toString()));
            },
            [&](const QString& text) { return NoText(text); });
    }

    // ---- text ----

    std::unique_ptr<MarkupElement> ReadTextBlock()
    {
        auto block = std::make_unique<MarkupTextBlock>();
        QString textAttribute;
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Padding")
                return Set(ParseThickness(value), block->padding);
            if (name == u"TextWrapping")
                return Set(ParseKeyword<bool>(value, {{u"NoWrap", false}, {u"Wrap", true}, {u"WrapWithOverflow", true}}),
                           block->wrap);
            if (name == u"Text") {
                textAttribute = value.toString();
                return Attr::Taken;
            }
            // The result is passed on unless it is NotMine, so a bad FontSize is reported as a bad
            // value and does not fall through to the layout attributes.
            const Attr format = FormatAttribute(block->format, name, value);
            if (format != Attr::NotMine)
                return format;
            return ElementAttribute(*block, name, value);
        });
        if (!ok)
            return nullptr;
        // Added before the content is read, so it comes first: <TextBlock Text="a">b</TextBlock>
        // holds the runs "a" and "b". Text from the attribute is taken as written, without
        // NormalizeText.
        if (!textAttribute.isEmpty())
            block->AddInline(MakeRun(textAttribute));
        if (!ReadInlines([&](std::unique_ptr<MarkupInline> child) { block->AddInline(std::move(child)); }))
            return nullptr;
        return block;
    }

    static std::unique_ptr<MarkupInline> MakeRun(const QString& text)
    {
        auto run = std::make_unique<MarkupRun>();
        run->text = text;
        return run;
    }

    // Reads inline content up to the current element's end tag; text becomes Runs and
    // layout elements are placed inline.
    template <class Add>
    bool ReadInlines(Add add)
    {
        // Works for a text block and for a span, as <add> decides who receives the inline.
        // "a<Bold>b</Bold>c" gives a run "a", a span holding the run "b", and a run "c".
        return ReadContent(
            [&]() -> bool {
                auto child = ReadInline();
                if (!child)
                    return false;
                add(std::move(child));
                return true;
            },
            [&](const QString& text) {
                add(MakeRun(text));
                return true;
            });
    }

    std::unique_ptr<MarkupInline> ReadInline()
    {
        const QStringView name = m_xml.name();
        if (name == u"Run")
            return ReadRun();
        if (name == u"LineBreak") {
            auto lineBreak = std::make_unique<MarkupLineBreak>();
            if (!ReadAttributes([](QStringView, QStringView) { return Attr::NotMine; }) || !ReadEmptyContent())
                return nullptr;
            return lineBreak;
        }
        if (name == u"Span" || name == u"Bold" || name == u"Italic" || name == u"Underline" || name == u"Hyperlink")
            return ReadSpan();
        // Anything that is not an inline name is tried as a layout element, so an unknown name
        // fails there with the message of ReadElement.
        auto element = ReadElement();
        if (!element)
            return nullptr;
        return std::make_unique<MarkupInlineElement>(std::move(element));
    }

    std::unique_ptr<MarkupInline> ReadRun()
    {
        auto run = std::make_unique<MarkupRun>();
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"Text") {
                run->text = value.toString();
                return Attr::Taken;
            }
            const Attr format = FormatAttribute(run->format, name, value);
            if (format != Attr::NotMine)
                return format;
            return NodeAttribute(*run, name, value);
        });
        if (!ok)
            return nullptr;
        const bool content = ReadContent(
            [&]() -> bool {
                return Fail(QStringLiteral("a Run holds only text, not %1").arg(m_xml.name().toString()));
            },
            [&](const QString& text) {
                // Appended because the Text attribute may have filled the run already: <Run
                // Text="a">b</Run> reads "ab".
                run->text += text;
                return true;
            });
        if (!content)
            return nullptr;
        return run;
    }

    std::unique_ptr<MarkupInline> ReadSpan()
    {
        // A view into the reader's current token, valid here because reading attributes does not
        // advance the reader.
        const QStringView name = m_xml.name();
        std::unique_ptr<MarkupSpan> span;
        if (name == u"Hyperlink") {
            span = std::make_unique<MarkupHyperlink>();
        } else {
            // The preset is made before the attributes are read, so an explicit attribute wins:
            // <Italic FontStyle="Normal"> ends with italic set to false.
            span = std::make_unique<MarkupSpan>(name.toString());
            if (name == u"Bold")
                span->format.weight = QFont::Bold;
            else if (name == u"Italic")
                span->format.italic = true;
            else if (name == u"Underline")
                span->format.underline = true;
        }
        const bool ok = ReadAttributes([&](QStringView attribute, QStringView value) {
            const Attr format = FormatAttribute(span->format, attribute, value);
            if (format != Attr::NotMine)
                return format;
            return NodeAttribute(*span, attribute, value);
        });
        if (!ok)
            return nullptr;
        if (!ReadInlines([&](std::unique_ptr<MarkupInline> child) { span->AddInline(std::move(child)); }))
            return nullptr;
        return span;
    }

    // ---- brushes ----

    // A property element such as <Grid.Background> holding one brush.
    bool ReadBrushProperty(std::optional<MarkupBrush>& target)
    {
        if (!ReadAttributes([](QStringView, QStringView) { return Attr::NotMine; }))
            return false;
        // Counts within this one property element. An empty one is accepted and leaves the target
        // as it was, with the brush from the attribute if there was one.
        bool seen = false;
        return ReadContent(
            [&]() -> bool {
                if (seen)
                    return Fail(QStringLiteral("a brush property holds one brush"));
                seen = true;
                auto brush = ReadBrush();
                if (!brush)
                    return false;
                target = std::move(brush);
                return true;
            },
            [&](const QString& text) { return NoText(text); });
    }

    std::optional<MarkupBrush> ReadBrush()
    {
        const QStringView name = m_xml.name();
        if (name == u"SolidColorBrush") {
            std::optional<QColor> color;
            const bool ok = ReadAttributes([&](QStringView attribute, QStringView value) {
                if (attribute == u"Color")
                    return Set(ParseMarkupColor(value.toString()), color);
                return Attr::NotMine;
            });
            if (!ok || !ReadEmptyContent())
                return std::nullopt;
            // A brush without a Color is no error; it becomes a transparent one, which still
            // counts as a brush that is set.
            return MarkupBrush::Solid(color.value_or(Qt::transparent));
        }
        if (name == u"LinearGradientBrush")
            return ReadLinearGradient();
        return Fail(QStringLiteral("unknown brush %1").arg(name.toString()));
    }

    std::optional<MarkupBrush> ReadLinearGradient()
    {
        // These points stand when the attributes are left out.
        QPointF start(0, 0), end(1, 1);
        const bool ok = ReadAttributes([&](QStringView name, QStringView value) {
            if (name == u"StartPoint")
                return Set(ParsePoint(value), start);
            if (name == u"EndPoint")
                return Set(ParsePoint(value), end);
            return Attr::NotMine;
        });
        if (!ok)
            return std::nullopt;
        std::vector<MarkupGradientStop> stops;
        // Shared by the two accepted forms, stops directly in the brush or inside
        // LinearGradientBrush.GradientStops. Both append to one list, in text order.
        const auto readStop = [&]() -> bool {
            if (m_xml.name() != u"GradientStop")
                return Fail(QStringLiteral("unexpected %1 in a gradient").arg(m_xml.name().toString()));
            MarkupGradientStop stop;
            const bool stopOk = ReadAttributes([&](QStringView name, QStringView value) {
                if (name == u"Color")
                    return Set(ParseMarkupColor(value.toString()), stop.color);
                if (name == u"Offset")
                    return Set(ParseNumber(value), stop.offset);
                return Attr::NotMine;
            });
            if (!stopOk || !ReadEmptyContent())
                return false;
            stops.push_back(stop);
            return true;
        };
        const bool content = ReadContent(
            [&]() -> bool {
                if (m_xml.name() != u"LinearGradientBrush.GradientStops")
                    return readStop();
                if (!ReadAttributes([](QStringView, QStringView) { return Attr::NotMine; }))
                    return false;
                return ReadContent(readStop, [&](const QString& text) { return NoText(text); });
            },
            [&](const QString& text) { return NoText(text); });
        if (!content)
            return std::nullopt;
        return MarkupBrush::LinearGradient(start, end, std::move(stops));
    }

    QXmlStreamReader m_xml;
    // Only a reference: the callable must outlive the Parser. In ParseMarkup it does, as the
    // Parser is a temporary that is gone when the call returns.
    const MarkupPictureSource& m_pictures;
    QString m_error;
};

}  // namespace

MarkupParseResult ParseMarkup(const QString& text, const MarkupPictureSource& pictures)
{
    return Parser(text, pictures).Run();
}

}  // namespace controls
