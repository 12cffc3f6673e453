// SPDX-License-Identifier: GPL-3.0-or-later
// Reading markup texts: every stored text of the program reads, and malformed or foreign
// texts are refused as a whole.
#include "controls/markup/MarkupPanels.h"
#include "controls/markup/MarkupParser.h"
#include "controls/markup/MarkupText.h"
#include "controls/markup/MarkupTexts.h"
#include "tests/controls/markup/MarkupTreeSearch.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

using namespace controls;

// Records the pictures asked for and gives a 4 x 3 picture for each.
struct RecordingPictures {
    // Names are kept in the order of the requests, and a repeated request is recorded again, so a
    // test can compare the whole list.
    std::vector<QString> asked;
    MarkupPictureSource Source()
    {
        // The returned function holds a pointer to this recorder, so the recorder must stay alive,
        // and must not be moved, for as long as the function may be called.
        return [this](const QString& name) {
            asked.push_back(name);
            QImage image(4, 3, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return image;
        };
    }
};

// A markup text with a readable name, which the test traces so that a failure tells which text it
// was.
struct NamedText {
    std::string name;
    QString text;
};

// Collects the banner, the start-up card, the step panels and the description cards. The jobs and
// cards are listed by hand, so a new StepJob or DescriptionCard value is tested only after it is
// added here.
std::vector<NamedText> AllStoredTexts()
{
    std::vector<NamedText> texts{{"banner", BannerMarkupText()}, {"startup card", StartupCardMarkupText()}};
    const std::pair<StepJob, const char*> jobs[] = {{StepJob::Clone, "clone"},
                                                    {StepJob::CreateImage, "create image"},
                                                    {StepJob::RestoreImage, "restore image"},
                                                    {StepJob::SurfaceScan, "surface scan"}};
    for (const auto& [job, name] : jobs) {
        // Steps count from 1, so the loop includes the size itself: a job with three step texts
        // gives the panels for current step 1, 2 and 3.
        for (int step = 1; step <= SetupStepTexts(job).size(); ++step)
            texts.push_back({std::string(name) + " set-up step " + std::to_string(step), SetupStepMarkupText(job, step)});
        // Progress has a single text per job, without a step number, so it stands outside the step
        // loop.
        texts.push_back({std::string(name) + " progress", ProgressStepMarkupText(job)});
    }
    const std::pair<DescriptionCard, const char*> cards[] = {
        {DescriptionCard::Home, "home card"},           {DescriptionCard::CloneDrive, "clone card"},
        {DescriptionCard::ImageDrive, "image card"},    {DescriptionCard::RestoreImage, "restore card"},
        {DescriptionCard::SurfaceScan, "scan card"},    {DescriptionCard::Settings, "settings card"}};
    for (const auto& [card, name] : cards)
        texts.push_back({name, DescriptionCardMarkupText(card)});
    return texts;
}

// The text of a block's inlines as the parser kept it.
QString InlineText(const MarkupNode& node)
{
    // Walks the tree depth first and joins what it meets in document order. Nodes that are neither
    // runs nor line breaks add nothing themselves, so a hyperlink or a whole block shows up
    // through its children.
    QString text;
    if (const auto* run = dynamic_cast<const MarkupRun*>(&node))
        text += run->text;
    // A break becomes '|' so that the expected strings show where it stands relative to the spaces
    // around it.
    if (dynamic_cast<const MarkupLineBreak*>(&node))
        text += QLatin1Char('|');
    for (const MarkupNode* child : node.Children())
        text += InlineText(*child);
    return text;
}

TEST(MarkupParser, EveryStoredTextReads)
{
    for (const NamedText& stored : AllStoredTexts()) {
        SCOPED_TRACE(stored.name);
        // A fresh recorder for each text makes the check below apply to that text alone and not to
        // pictures asked for by an earlier one.
        RecordingPictures pictures;
        const MarkupParseResult parsed = ParseMarkup(stored.text, pictures.Source());
        // This ends the whole test at the first text that fails to parse; the trace above names
        // it.
        ASSERT_TRUE(parsed.root) << parsed.error.toStdString();
        EXPECT_TRUE(parsed.error.isEmpty());
        // Every picture is a resource of the program, asked for once at parse time.
        ASSERT_FALSE(pictures.asked.empty());
        for (const QString& name : pictures.asked)
            EXPECT_TRUE(name.startsWith(QStringLiteral("res://"))) << name.toStdString();
    }
}

TEST(MarkupParser, CardBodyKeepsItsLinesAndSpacingExactly)
{
    // No picture source is given: the texts can be read without one, and this test looks at the
    // inlines alone.
    const MarkupParseResult parsed = ParseMarkup(DescriptionCardMarkupText(DescriptionCard::SurfaceScan), {});
    ASSERT_TRUE(parsed.root) << parsed.error.toStdString();
    const auto blocks = FindAll<MarkupTextBlock>(*parsed.root);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(InlineText(*blocks[0]), QStringLiteral("Surface Scan"));
    // The spaces before the breaks and the one before "avoiding" belong to the stored text and
    // must survive parsing. The closing '|' is a break after the last line.
    EXPECT_EQ(InlineText(*blocks[1]), QStringLiteral("Surface Scan is a process of finding bad sectors on |"
                                                     "a hard drive. This option is extremely useful in |"
                                                     " avoiding data loss, which may occur due to increase |"
                                                     "in the number of bad sectors.|"));

    const MarkupParseResult settings = ParseMarkup(DescriptionCardMarkupText(DescriptionCard::Settings), {});
    ASSERT_TRUE(settings.root);
    // The second block is the body. The "| |" stands for a line that holds a single space, which
    // must not be dropped as formatting.
    EXPECT_EQ(InlineText(*FindAll<MarkupTextBlock>(*settings.root)[1]),
              QStringLiteral("Use Settings to| |- Set number of read retries.|- Computer power options.|"));
}

TEST(MarkupParser, FormattingWhiteSpaceVanishesButTextSpacesStay)
{
    // The line feed and indentation before "first" vanish, while the two spaces inside "first
    // line" and the one before the break stay. The line feed and indentation between "second" and
    // "part" shrink to one space. Only one space ends up between "part" and "x", although a line
    // feed and the run's own leading space both lie there.
    const MarkupParseResult parsed = ParseMarkup(QStringLiteral("<TextBlock>\n    first  line <LineBreak/>\n"
                                                                "    second\n    part\n  <Run> x </Run></TextBlock>"),
                                                 {});
    ASSERT_TRUE(parsed.root) << parsed.error.toStdString();
    EXPECT_EQ(InlineText(*parsed.root), QStringLiteral("first  line |second part x "));
}

TEST(MarkupParser, ReadsLayoutAttributesAndBrushes)
{
    // One text carries many kinds of attribute value: thicknesses of one, two and four numbers,
    // the grid length forms, a named colour, and hex colours with and without alpha.
    const QString text = QStringLiteral(
        "<Grid Margin='1,2,3,4' HorizontalAlignment='Left' VerticalAlignment='Bottom'>"
        "<Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/><ColumnDefinition Width='2*' MinWidth='7'/>"
        "<ColumnDefinition Width='150'/><ColumnDefinition/></Grid.ColumnDefinitions>"
        "<Grid.Background><LinearGradientBrush StartPoint='0,0' EndPoint='0,1'>"
        "<GradientStop Color='#ffffff' Offset='0'/><GradientStop Color='#80BFDbff' Offset='1'/>"
        "</LinearGradientBrush></Grid.Background>"
        "<Border Grid.Row='0' Grid.Column='2' Padding='5' Background='White' BorderBrush='#123456' "
        "BorderThickness='1,2' CornerRadius='3'><Image Source='res://x' Width='16' Cursor='Hand'/></Border>"
        "</Grid>");
    RecordingPictures pictures;
    const MarkupParseResult parsed = ParseMarkup(text, pictures.Source());
    ASSERT_TRUE(parsed.root) << parsed.error.toStdString();
    const auto* grid = dynamic_cast<const MarkupGrid*>(parsed.root.get());
    ASSERT_TRUE(grid);
    // Four numbers mean left, top, right and bottom. They all differ, so a swapped pair would
    // show.
    EXPECT_EQ(grid->margin, QMarginsF(1, 2, 3, 4));
    EXPECT_EQ(grid->horizontalAlignment, MarkupHAlign::Left);
    EXPECT_EQ(grid->verticalAlignment, MarkupVAlign::Bottom);
    ASSERT_EQ(grid->columns.size(), 4u);
    EXPECT_EQ(grid->columns[0].length.unit, MarkupGridLength::Unit::Auto);
    EXPECT_EQ(grid->columns[1].length.unit, MarkupGridLength::Unit::Star);
    // For a star length the value is the weight, so "2*" reads as 2; for a pixel length, as in the
    // next column, it is the width.
    EXPECT_EQ(grid->columns[1].length.value, 2);
    EXPECT_EQ(grid->columns[1].minimum, 7);
    EXPECT_EQ(grid->columns[2].length.unit, MarkupGridLength::Unit::Pixel);
    EXPECT_EQ(grid->columns[2].length.value, 150);
    // A column without a Width is a star column, the same as if it said "*".
    EXPECT_EQ(grid->columns[3].length.unit, MarkupGridLength::Unit::Star);
    ASSERT_TRUE(grid->background && grid->background->IsGradient());
    ASSERT_EQ(grid->background->Stops().size(), 2u);
    // Eight hex digits put alpha first, so "#80BFDbff" is alpha 80 and then BF, DB, FF, whereas
    // QColor takes alpha last. The mixed case of the digits makes no difference.
    EXPECT_EQ(grid->background->Stops()[1].color, QColor(0xBF, 0xDB, 0xFF, 0x80));

    const auto borders = FindAll<MarkupBorder>(*grid);
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_EQ(borders[0]->gridColumn, 2);
    // A single number applies to all four sides.
    EXPECT_EQ(borders[0]->padding, QMarginsF(5, 5, 5, 5));
    // With two numbers the first is for left and right and the second for top and bottom, so "1,2"
    // becomes 1, 2, 1, 2.
    EXPECT_EQ(borders[0]->borderThickness, QMarginsF(1, 2, 1, 2));
    EXPECT_EQ(borders[0]->background->Color(), QColor(Qt::white));
    EXPECT_EQ(borders[0]->borderBrush->Color(), QColor(0x12, 0x34, 0x56));
    const auto images = FindAll<MarkupImage>(*grid);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->Cursor(), MarkupCursor::Hand);
    // Comparing the whole list also shows that the one picture was asked for just once.
    EXPECT_EQ(pictures.asked, std::vector<QString>{QStringLiteral("res://x")});
}

TEST(MarkupParser, RefusesWhatItCannotRead)
{
    // These cover broken XML, unknown names, bad values and misplaced elements. The document type
    // case is refused although its entity is declared, and "&nbsp;" is refused because XML itself
    // does not define that entity.
    const struct {
        const char* why;
        const char* text;
    } cases[] = {
        {"empty text", ""},
        {"not XML", "Mirrorwell"},
        {"unclosed element", "<Grid><Border></Grid>"},
        {"two roots", "<Grid/><Grid/>"},
        {"unknown element", "<Grid><Button/></Grid>"},
        {"unknown attribute", "<Grid Colour='Red'/>"},
        {"bad number", "<Border Padding='5,x'/>"},
        {"three-number thickness", "<Border Margin='1,2,3'/>"},
        {"negative width", "<Image Width='-4'/>"},
        {"bad colour", "<Border Background='#12345'/>"},
        {"unknown colour name", "<Border Background='Blurple'/>"},
        {"bad alignment", "<Grid VerticalAlignment='Middle'/>"},
        {"bad grid length", "<Grid><Grid.RowDefinitions><RowDefinition Height='x*'/></Grid.RowDefinitions></Grid>"},
        {"text in a grid", "<Grid>hello</Grid>"},
        {"text outside the root", "<Grid/>tail"},
        {"border with two children", "<Border><Grid/><Grid/></Border>"},
        {"element inside a run", "<TextBlock><Run><Bold/></Run></TextBlock>"},
        {"brush that is no brush", "<Grid><Grid.Background><Grid/></Grid.Background></Grid>"},
        {"unknown entity", "<TextBlock>&nbsp;</TextBlock>"},
        {"document type", "<!DOCTYPE x [<!ENTITY e 'boom'>]><TextBlock>&e;</TextBlock>"},
        {"inline at the root", "<Run>text</Run>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const MarkupParseResult parsed = ParseMarkup(QString::fromUtf8(c.text), {});
        // A refusal means no root at all plus a message; a partly built tree is never handed out.
        // EXPECT lets the remaining cases run after a failure.
        EXPECT_FALSE(parsed.root);
        EXPECT_FALSE(parsed.error.isEmpty());
    }
}

TEST(MarkupParser, StepTextsAreEscapedNotInterpreted)
{
    // The title and the steps hold characters that mean something in XML. Put in unescaped,
    // "<Grid/>" would become an element and the lone '&' would make the text unreadable.
    const QString text = StepIndicatorMarkupText(QStringLiteral("res://4_png"), QStringLiteral("A & B"),
                                                 {QStringLiteral("<Grid/>"), QStringLiteral("it's")}, 1);
    const MarkupParseResult parsed = ParseMarkup(text, {});
    ASSERT_TRUE(parsed.root) << parsed.error.toStdString();
    const auto blocks = FindAll<MarkupTextBlock>(*parsed.root);
    // One block for the title and one for each of the two steps; the step that looks like an
    // element has to arrive as text.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(InlineText(*blocks[0]), QStringLiteral("A & B"));
    EXPECT_EQ(InlineText(*blocks[1]), QStringLiteral("<Grid/>"));
    EXPECT_EQ(InlineText(*blocks[2]), QStringLiteral("it's"));
}

}  // namespace
