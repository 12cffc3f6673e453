// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of markup trees: grid sizing, stacking, alignment and text lines, measured and
// arranged the way a panel does it.
#include "controls/markup/MarkupPanels.h"
#include "controls/markup/MarkupParser.h"
#include "controls/markup/MarkupText.h"
#include "tests/controls/markup/MarkupTreeSearch.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

namespace {

using namespace controls;

// Pictures of the size their name says: "res://WxH".
QImage SizedPicture(const QString& source)
{
    const QStringList size = source.mid(6).split(QLatin1Char('x'));
    // A name without exactly one 'x' after the scheme gives a null image instead of one with a
    // made-up size.
    if (size.size() != 2)
        return {};
    QImage image(size[0].toInt(), size[1].toInt(), QImage::Format_ARGB32);
    image.fill(Qt::blue);
    return image;
}

// Parses the text, then measures and arranges the tree at the origin of a panel of the given size.
// The caller owns the returned tree and must keep it alive while using node pointers found in it.
// A text that does not parse records a failure and gives null, so the tests assert on the root
// before using it.
std::unique_ptr<MarkupElement> LaidOut(const QString& text, QSizeF panel)
{
    // The picture source makes images from their names, so a test sets a picture's natural size in
    // the markup itself and needs no resources.
    MarkupParseResult parsed = ParseMarkup(text, SizedPicture);
    EXPECT_TRUE(parsed.root) << parsed.error.toStdString();
    if (!parsed.root)
        return nullptr;
    // Measuring comes first because arranging hands out room on the strength of the measured
    // sizes. Both passes get the same panel size.
    parsed.root->Measure(panel);
    parsed.root->Arrange(QRectF(QPointF(0, 0), panel));
    // The root is a member of the parse result and not a local variable, so it would not be moved
    // implicitly; the unique_ptr needs the explicit move.
    return std::move(parsed.root);
}

TEST(MarkupLayout, GridSharesRoomAmongFixedContentAndStarDefinitions)
{
    // The expected widths follow from the panel width and the 50-pixel picture in column 0. In the
    // second case 600 - 50 - 150 leaves 400, which weights 1 and 2 split into 133.33 and 266.67.
    // In the third only 200 - 50 - 6 = 144 is left for the star, so its minimum of 300 wins and
    // the columns add up to 356, wider than the panel. In the last the star gets 741 - 150 = 591.
    const struct {
        const char* why;
        const char* columns;
        qreal panelWidth;
        std::vector<qreal> expected;
    } cases[] = {
        {"one star takes everything", "<ColumnDefinition/>", 600, {600}},
        {"auto fits its content, pixel is fixed, stars share by weight",
         "<ColumnDefinition Width='Auto'/><ColumnDefinition Width='*'/><ColumnDefinition Width='2*'/>"
         "<ColumnDefinition Width='150'/>",
         600, {50, 400.0 / 3, 800.0 / 3, 150}},
        {"a star keeps its minimum when no room is left",
         "<ColumnDefinition Width='Auto'/><ColumnDefinition MinWidth='300'/><ColumnDefinition Width='6'/>", 200,
         {50, 300, 6}},
        {"'Auto' as a minimum means none", "<ColumnDefinition MinWidth='Auto'/><ColumnDefinition Width='150'/>", 741,
         {591, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString text = QStringLiteral("<Grid><Grid.ColumnDefinitions>%1</Grid.ColumnDefinitions>"
                                            "<Image Grid.Column='0' Source='res://50x10'/></Grid>")
                                 .arg(QString::fromLatin1(c.columns));
        const auto root = LaidOut(text, QSizeF(c.panelWidth, 100));
        ASSERT_TRUE(root);
        const auto* grid = dynamic_cast<const MarkupGrid*>(root.get());
        // The count has to match before the loop below indexes both lists by the same position.
        ASSERT_EQ(grid->ColumnSizes().size(), c.expected.size());
        // Star shares such as 400 / 3 are not exact in floating point, hence the small tolerance.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(grid->ColumnSizes()[i], c.expected[i], 0.01) << "column " << i;
    }
}

TEST(MarkupLayout, ChildrenSitInTheirCellsAndAlignThere)
{
    // The description card's picture corner: a right/bottom aligned panel in a star cell
    // next to a 6-pixel column; a child placed past the last row lands in the last row.
    const auto root = LaidOut(QStringLiteral(
                                  "<Grid><Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition Width='6'/>"
                                  "</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition Height='27'/>"
                                  "<RowDefinition MinHeight='65'/></Grid.RowDefinitions>"
                                  "<StackPanel Grid.Row='1' HorizontalAlignment='Right' VerticalAlignment='Bottom'>"
                                  "<Image Source='res://228x202'/></StackPanel>"
                                  "<Image Grid.Row='7' Grid.Column='1' Source='res://6x6' Margin='0,3,0,0' "
                                  "VerticalAlignment='Top'/></Grid>"),
                              QSizeF(321, 372));
    ASSERT_TRUE(root);
    // The pictures come back in document order: first the one inside the stack panel, then the
    // direct child of the grid.
    const auto images = FindAll<MarkupImage>(*root);
    ASSERT_EQ(images.size(), 2u);
    // The star column is 321 - 6 = 315 wide, so a right-aligned picture 228 wide starts at x = 87.
    // The second row reaches the panel's bottom at 372, so the bottom-aligned picture starts at y
    // = 170.
    EXPECT_EQ(images[0]->PictureRect(), QRectF(321 - 6 - 228, 372 - 202, 228, 202));
    // Row 7 does not exist and falls back to row 1, which starts at y = 27 below the fixed first
    // row. The top margin of 3 moves the picture to y = 30, and column 1 starts at x = 315.
    EXPECT_EQ(images[1]->PictureRect(), QRectF(315, 27 + 3, 6, 6));
}

TEST(MarkupLayout, StackPanelsStackAndApplyMarginsAndPadding)
{
    const auto root = LaidOut(QStringLiteral("<Border Padding='5,0,0,0'><StackPanel Orientation='Horizontal' VerticalAlignment='Top'>"
                                             "<Image Source='res://80x80' Margin='3,0,0,0'/>"
                                             "<StackPanel Margin='2,4,0,0'><Image Source='res://10x20'/>"
                                             "<Image Source='res://10x30'/></StackPanel></StackPanel></Border>"),
                              QSizeF(300, 200));
    ASSERT_TRUE(root);
    const auto images = FindAll<MarkupImage>(*root);
    ASSERT_EQ(images.size(), 3u);
    // The border's left padding of 5 and the picture's own left margin of 3 add up to x = 8.
    EXPECT_EQ(images[0]->PictureRect(), QRectF(8, 0, 80, 80));
    // The inner panel follows the first picture, which ends at x = 88. Its margin of 2 and 4 then
    // puts its content at (90, 4).
    EXPECT_EQ(images[1]->PictureRect(), QRectF(8 + 80 + 2, 4, 10, 20));
    // The inner panel has no orientation set and stacks downwards, so this picture starts below
    // the 20 pixels of the one before it, at 4 + 20 = 24.
    EXPECT_EQ(images[2]->PictureRect(), QRectF(8 + 80 + 2, 24, 10, 30));
    // The root stretches over the panel; its content keeps its own size.
    EXPECT_EQ(root->Bounds(), QRectF(0, 0, 300, 200));
}

TEST(MarkupLayout, TextLinesFollowLineBreaksAndStartAfterThePadding)
{
    const auto root = LaidOut(QStringLiteral("<TextBlock Padding='5,10,0,0' FontSize='15' FontWeight='Bold'>Title"
                                             "<Run FontSize='11'/><LineBreak/>"
                                             "<Run FontWeight='Normal' FontSize='13'>body</Run><LineBreak/></TextBlock>"),
                              QSizeF(300, 200));
    ASSERT_TRUE(root);
    const auto* block = dynamic_cast<const MarkupTextBlock*>(root.get());
    ASSERT_TRUE(block);
    // Each line break reads back as a newline, including the last one, which has no text after it.
    EXPECT_EQ(block->PlainText(), QStringLiteral("Title\nbody\n"));
    const std::vector<MarkupTextPiece> pieces = block->Pieces();
    // The empty run still makes a piece of its own between "Title" and "body", while the closing
    // line break makes none.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].rect.topLeft(), QPointF(5, 10));
    EXPECT_EQ(pieces[0].format.weight, QFont::Bold);
    EXPECT_EQ(pieces[0].format.size, 15);
    EXPECT_EQ(pieces[1].format.size, 11);
    // Both pieces of the first line stand on one baseline; the second line starts below it.
    EXPECT_EQ(pieces[0].baseline, pieces[1].baseline);
    EXPECT_EQ(pieces[2].format.weight, QFont::Normal);
    EXPECT_EQ(pieces[2].rect.left(), 5);
    EXPECT_GE(pieces[2].rect.top(), pieces[0].rect.bottom());
    const QFontMetricsF title(pieces[0].format.Font());
    // The larger bold title sets the first line's baseline: the top padding of 10 plus that font's
    // ascent. The metrics come from the piece's own font, so the check does not depend on which
    // font is installed.
    EXPECT_NEAR(pieces[0].baseline, 10 + title.ascent(), 0.01);
}

TEST(MarkupLayout, WrappingTextBreaksAtSpacesWithinTheWidth)
{
    const QString words = QStringLiteral("one two three four five six seven eight nine ten");
    const auto root = LaidOut(QStringLiteral("<TextBlock TextWrapping='Wrap' FontSize='13'>%1</TextBlock>").arg(words),
                              QSizeF(90, 400));
    ASSERT_TRUE(root);
    const auto* block = dynamic_cast<const MarkupTextBlock*>(root.get());
    const QStringList lines = block->PlainText().split(QLatin1Char('\n'));
    // The exact number of lines depends on the installed font, so the test only asks for at least
    // three.
    EXPECT_GT(lines.size(), 2);
    // Joining the lines with nothing between them must give back the original words, so breaking a
    // line may neither drop a space nor add a character.
    EXPECT_EQ(lines.join(QString()), words);
    // The spaces kept at the breaks are trimmed off before measuring, so just the visible words
    // have to fit into the 90 pixels.
    for (const MarkupTextPiece& piece : block->Pieces())
        EXPECT_LE(QFontMetricsF(piece.format.Font()).horizontalAdvance(piece.text.trimmed()), 90) << piece.text.toStdString();

    // The same text in the same width stays on one line when wrapping is not asked for, even if it
    // is wider than the panel.
    const auto unwrapped = LaidOut(QStringLiteral("<TextBlock FontSize='13'>%1</TextBlock>").arg(words), QSizeF(90, 400));
    EXPECT_EQ(dynamic_cast<const MarkupTextBlock*>(unwrapped.get())->PlainText(), words);
}

TEST(MarkupLayout, HitTestFindsTheDeepestNodeAndTheLinkAroundIt)
{
    const auto root = LaidOut(QStringLiteral("<Grid><TextBlock>plain <Hyperlink Tag='About'>link</Hyperlink></TextBlock>"
                                             "<Image Source='res://16x16' HorizontalAlignment='Right' "
                                             "VerticalAlignment='Top' Cursor='Hand'/></Grid>"),
                              QSizeF(200, 50));
    ASSERT_TRUE(root);
    const auto* block = FindAll<MarkupTextBlock>(*root).front();
    const std::vector<MarkupTextPiece> pieces = block->Pieces();
    // The plain text and the link's text are separate pieces, so the centre of each one is a sure
    // point on it for the hit tests below.
    ASSERT_EQ(pieces.size(), 2u);

    const MarkupNode* overLink = root->HitTest(pieces[1].rect.center());
    ASSERT_TRUE(FindHyperlink(overLink));
    EXPECT_EQ(FindHyperlink(overLink)->Tag(), QStringLiteral("About"));
    // The hyperlink sets no Cursor attribute here; the hand comes with being a link.
    EXPECT_EQ(EffectiveCursor(overLink), MarkupCursor::Hand);

    const MarkupNode* overPlain = root->HitTest(pieces[0].rect.center());
    EXPECT_FALSE(FindHyperlink(overPlain));
    EXPECT_EQ(EffectiveCursor(overPlain), MarkupCursor::Arrow);

    // The picture is 16 pixels square in the top right corner of a panel 200 wide, so it covers x
    // from 184 to 200 and (192, 8) is its centre. It shows the hand through its Cursor attribute
    // without being inside a link.
    const MarkupNode* overImage = root->HitTest(QPointF(192, 8));
    EXPECT_FALSE(FindHyperlink(overImage));
    EXPECT_EQ(EffectiveCursor(overImage), MarkupCursor::Hand);
    EXPECT_EQ(EffectiveCursor(root->HitTest(QPointF(100, 40))), MarkupCursor::Arrow);
}

}  // namespace
