// SPDX-License-Identifier: GPL-3.0-or-later
// CMarkupStatic as the windows use it: the stored texts drawn at the sizes of their
// panels, the Help link's cursor and click, and the empty panel of an unreadable text.
#include "controls/markup/MarkupHelpLink.h"
#include "controls/markup/MarkupPanels.h"
#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupText.h"
#include "controls/markup/MarkupTexts.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"
#include "tests/controls/markup/MarkupTreeSearch.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

namespace {

using namespace controls;

// Panel sizes of the program's windows, in pixels.
constexpr QSize kBannerSize(741, 78);
// StepRowBand takes the width of its rows from this size, so the two stay in step.
constexpr QSize kStepPanelSize(215, 417);
constexpr QSize kCardPanelSize(321, 372);

// Stands in for the desktop shell: it notes each path and opens nothing, so no browser starts
// during a test run.
class RecordingShell final : public platform::IShell {
public:
    bool OpenDocument(const std::string& path) override
    {
        opened.push_back(path);
        // Reporting success keeps the caller on its normal path, which is why the help test can
        // expect that no message box appears.
        return true;
    }
    std::vector<std::string> opened;
};

// Gives the first picture whose source matches, ignoring case, or null if there is none. The
// pointer leads into the tree that was passed in, so it must not be used after the panel gets
// another text.
const MarkupImage* ImageNamed(const MarkupElement& root, const QString& source)
{
    for (const MarkupImage* image : FindAll<MarkupImage>(root))
        if (image->Source().compare(source, Qt::CaseInsensitive) == 0)
            return image;
    return nullptr;
}

// A shown panel, with the shell and message-box services replaced by recorders for the
// duration of the test.
class MarkupPanel : public ::testing::Test {
protected:
    // Installing a service returns the one it replaces, which is kept so that TearDown can put it
    // back.
    void SetUp() override { m_previousShell = platform::InstallShellService(&m_shell); }
    // This runs before the fixture's members are destroyed, so the installed service never points
    // to a recorder that is gone.
    void TearDown() override { platform::InstallShellService(m_previousShell); }

    // Size and text are set before the window is shown, so the panel appears with its final
    // content. Tests read the laid-out tree and send mouse events after this call.
    void Show(const QString& text, QSize size)
    {
        m_panel.resize(size);
        m_panel.SetMarkupText(text);
        mwtest::ShowActive(&m_panel);
    }

    void Click(QPoint point) { mwtest::Click(&m_panel, point); }

    RecordingShell m_shell;
    mwtest::RecordingMessageBox m_boxes;
    // Members are destroyed in reverse order, so the panel goes before the recorders declared
    // above it.
    CMarkupStatic m_panel;

private:
    platform::IShell* m_previousShell = nullptr;
};

// What a test keeps of one click. The tag is optional because a link without a tag is different
// from one whose tag is empty.
struct ClickRecord {
    std::optional<QString> tag;
    bool handled = false;
};

// Appends a record for each link click on the panel. The connection holds a reference to the
// vector and is not undone, so no click may be sent after the vector has gone out of scope.
std::vector<ClickRecord>* RecordClicks(CMarkupStatic& panel, std::vector<ClickRecord>& records)
{
    // Qt calls slots in the order they were connected, so the handled flag noted here shows what
    // earlier connected handlers did. The values are copied out, so the records do not depend on
    // the event object.
    QObject::connect(&panel, &CMarkupStatic::HyperlinkClicked, &panel, [&records](MarkupClickEvent* event) {
        records.push_back(ClickRecord{event->Source().Tag(), event->Handled()});
    });
    return &records;
}

TEST_F(MarkupPanel, HelpIconClickOpensTheHelpFileAndIsHandled)
{
    // This has to come before RecordClicks: connected the other way round, the recorder would run
    // first and note the click as not yet handled.
    ConnectHelpLink(m_panel);
    std::vector<ClickRecord> clicks;
    RecordClicks(m_panel, clicks);
    Show(BannerMarkupText(), kBannerSize);

    const MarkupElement* root = m_panel.LaidOutRoot();
    ASSERT_TRUE(root) << m_panel.ParseError().toStdString();
    const MarkupImage* help = ImageNamed(*root, QStringLiteral("res://HELP_PNG"));
    ASSERT_TRUE(help);
    // With a banner 741 wide the left edge is 741 - 10 - 16 = 715, so the icon covers the pixels
    // 715 to 730 across and 10 to 25 down.
    const QRect icon = help->PictureRect().toRect();
    // At the top right corner of the banner: 10 pixels in from the right and the top.
    EXPECT_EQ(icon, QRect(kBannerSize.width() - 10 - 16, 10, 16, 16));

    Click(icon.center());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].tag, QStringLiteral("Help"));
    EXPECT_TRUE(clicks[0].handled);
    ASSERT_EQ(m_shell.opened.size(), 1u);
    EXPECT_EQ(m_shell.opened[0], HelpFilePath());
    EXPECT_TRUE(QString::fromStdString(HelpFilePath()).endsWith(QStringLiteral("/hvsv.html")));
    // The recording shell reported success, so there is no failure to tell the user about.
    EXPECT_TRUE(m_boxes.Count() == 0);

    // Anywhere else on the banner a click is no link click.
    Click(QPoint(200, 40));
    // Three pixels up and left of the icon's corner is (712, 7), just outside the link, so the
    // counts below must stay at one.
    Click(icon.topLeft() - QPoint(3, 3));
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_EQ(m_shell.opened.size(), 1u);
}

TEST_F(MarkupPanel, OtherTagsShowTheirTagAndUntaggedLinksAreLeftAlone)
{
    ConnectHelpLink(m_panel);
    std::vector<ClickRecord> clicks;
    RecordClicks(m_panel, clicks);
    // Both links stand alone in their text blocks, so the first piece of each block is link text
    // and its centre is a sure place to click.
    Show(QStringLiteral("<StackPanel><TextBlock FontSize='20'><Hyperlink Tag='About Mirrorwell'>about</Hyperlink>"
                        "</TextBlock><TextBlock FontSize='20'><Hyperlink>untagged</Hyperlink></TextBlock></StackPanel>"),
         QSize(300, 100));
    const auto blocks = FindAll<MarkupTextBlock>(*m_panel.LaidOutRoot());
    ASSERT_EQ(blocks.size(), 2u);

    Click(blocks[0]->Pieces().front().rect.center().toPoint());
    // A tag other than the help one is shown as the message itself, with no caption or icon, and
    // that counts as handled.
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Last().text, "About Mirrorwell");
    EXPECT_EQ(m_boxes.Last().caption, "");
    EXPECT_EQ(m_boxes.Last().icon, platform::MsgIcon::None);
    EXPECT_EQ(m_boxes.Last().buttons, platform::MsgButtons::Ok);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(clicks[0].handled);

    Click(blocks[1]->Pieces().front().rect.center().toPoint());
    // A link without a tag still sends the signal. It arrives with no tag and stays unhandled, and
    // the box count below remains at one.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(clicks[1].tag);
    EXPECT_FALSE(clicks[1].handled);
    EXPECT_EQ(m_boxes.Count(), 1u);
    EXPECT_TRUE(m_shell.opened.empty());
}

TEST_F(MarkupPanel, PressOnTheLinkAndReleaseElsewhereIsNoClick)
{
    std::vector<ClickRecord> clicks;
    RecordClicks(m_panel, clicks);
    Show(BannerMarkupText(), kBannerSize);
    // The help handler is not connected in this test; what counts is whether the panel sends the
    // signal at all.
    const QPoint icon = ImageNamed(*m_panel.LaidOutRoot(), QStringLiteral("res://HELP_PNG"))->PictureRect().center().toPoint();
    // First half: the press is on the link and the release at (100, 40), on the plain banner.
    QTest::mousePress(m_panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, icon);
    QTest::mouseMove(m_panel.windowHandle(), QPoint(100, 40));
    QTest::mouseRelease(m_panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
    // Second half, the other way round: pressed on the plain banner and released on the link. Both
    // ends must be on the link to make a click.
    QTest::mousePress(m_panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
    QTest::mouseMove(m_panel.windowHandle(), icon);
    QTest::mouseRelease(m_panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, icon);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(MarkupPanel, HandCursorOnlyOverTheLink)
{
    Show(BannerMarkupText(), kBannerSize);
    const QRect icon = ImageNamed(*m_panel.LaidOutRoot(), QStringLiteral("res://HELP_PNG"))->PictureRect().toRect();
    // Moves the mouse and then reads the cursor set on the panel itself, so each call tests the
    // change from the previous position.
    const auto cursorAt = [this](QPoint point) {
        mwtest::MoveMouse(&m_panel, point);
        return m_panel.cursor().shape();
    };
    EXPECT_EQ(cursorAt(QPoint(300, 40)), Qt::ArrowCursor);
    EXPECT_EQ(cursorAt(icon.center()), Qt::PointingHandCursor);
    EXPECT_EQ(cursorAt(icon.topLeft()), Qt::PointingHandCursor);
    // The icon's left edge is at x = 715, so 713 is outside it while the corner tested just before
    // belongs to the link.
    EXPECT_EQ(cursorAt(icon.topLeft() - QPoint(2, 0)), Qt::ArrowCursor);
    EXPECT_EQ(cursorAt(QPoint(20, 20)), Qt::ArrowCursor);
    // Going back to the icon leaves the hand cursor set, so the check after the new text really
    // tests a reset.
    EXPECT_EQ(cursorAt(icon.center()), Qt::PointingHandCursor);
    // A new text starts with the normal cursor.
    m_panel.SetMarkupText(DescriptionCardMarkupText(DescriptionCard::Home));
    EXPECT_EQ(m_panel.cursor().shape(), Qt::ArrowCursor);
}

// Row n of the step grid: the title row is 27 pixels high, every step row 20.
QRectF StepRowBand(int row)
{
    // Row 0 is the title. Row 2, for example, starts at 27 + 20 * 1 = 47 and ends at 67.
    return row == 0 ? QRectF(0, 0, kStepPanelSize.width(), 27)
                    : QRectF(0, 27 + 20 * (row - 1), kStepPanelSize.width(), 20);
}

TEST_F(MarkupPanel, StepIndicatorMarksTheCurrentStepWithArrowAndBold)
{
    Show(SetupStepMarkupText(StepJob::Clone, 2), kStepPanelSize);
    const MarkupElement* root = m_panel.LaidOutRoot();
    ASSERT_TRUE(root) << m_panel.ParseError().toStdString();

    const MarkupImage* arrow = ImageNamed(*root, QStringLiteral("res://ARROW_PNG"));
    ASSERT_TRUE(arrow);
    EXPECT_TRUE(StepRowBand(2).contains(arrow->PictureRect()));
    EXPECT_EQ(FindAll<MarkupImage>(*root).size(), 2u);  // the background and the one arrow

    const QStringList steps = SetupStepTexts(StepJob::Clone);
    std::vector<qreal> textStarts;
    // The tree does not say which block belongs to which step, so each block is assigned to a row
    // by the vertical middle of its first piece.
    for (const MarkupTextBlock* block : FindAll<MarkupTextBlock>(*root)) {
        const MarkupTextPiece piece = block->Pieces().front();
        const qreal middle = piece.rect.center().y();
        int row = 0;
        // Goes down the rows until one contains the middle; x = 1 is just a point inside each
        // band. If none fits, row ends one past the last step, 4 for three steps, and the
        // assertion below stops the test before steps is indexed.
        while (row <= steps.size() && !StepRowBand(row).contains(QPointF(1, middle)))
            ++row;
        ASSERT_LE(row, steps.size()) << piece.text.toStdString() << " lies in no row";
        SCOPED_TRACE(piece.text.toStdString());
        // The title has its own look and is left out of textStarts, which compares the indentation
        // of the steps.
        if (row == 0) {
            EXPECT_EQ(piece.text, QStringLiteral("Cloning"));
            EXPECT_TRUE(piece.format.underline);
            EXPECT_EQ(piece.format.weight, QFont::Bold);
            continue;
        }
        // Row 0 is the title, so the step in row n is entry n - 1 of the list.
        EXPECT_EQ(piece.text, steps[row - 1]);
        EXPECT_EQ(piece.format.size, 13);
        EXPECT_EQ(piece.format.weight, row == 2 ? QFont::Bold : QFont::Normal);
        if (row == 2) {
            EXPECT_LT(arrow->PictureRect().right(), piece.rect.left());
        }
        textStarts.push_back(piece.rect.left());
    }
    // One start per step. This also makes sure the list is not empty before the lowest and highest
    // are dereferenced below.
    ASSERT_EQ(textStarts.size(), 3u);
    const auto [lowest, highest] = std::minmax_element(textStarts.begin(), textStarts.end());
    // Neither the arrow nor the bold type may push the current step's text out of line with the
    // others.
    EXPECT_LE(*highest - *lowest, 2.0);
    EXPECT_GE(*lowest, 35.0);
}

TEST_F(MarkupPanel, StepIndicatorDrawsTheArrowOnlyInTheCurrentRow)
{
    // Step 2 current against step 1 current: the arrow's pixels move from row 1 to row 2,
    // and nothing else of row 3 changes.
    Show(SetupStepMarkupText(StepJob::Clone, 2), kStepPanelSize);
    const QImage second = mwtest::Grab(&m_panel);
    mwtest::SaveForReview(&m_panel, QStringLiteral("step-clone-2"));
    m_panel.SetMarkupText(SetupStepMarkupText(StepJob::Clone, 1));
    const QImage first = mwtest::Grab(&m_panel);
    // Only the horizontal range is used, which is why the height is 0; the rows come from
    // StepRowBand. The columns compared are 14 to 30, left of the step texts, which start at 35 or
    // later, so a change between bold and normal type does not count as an arrow.
    const QRect arrowArea(14, 0, 16, 0);
    const auto differs = [&](int row) {
        // The bottom of a QRect is its last pixel row and not the one after it, so the loop
        // includes it: row 2 covers 47 to 66.
        const QRect band = StepRowBand(row).toRect();
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = arrowArea.left(); x <= arrowArea.left() + arrowArea.width(); ++x)
                if (first.pixel(x, y) != second.pixel(x, y))
                    return true;
        return false;
    };
    // Row 1 gains the arrow and row 2 loses it, so both differ between the two pictures.
    EXPECT_TRUE(differs(1));
    EXPECT_TRUE(differs(2));
    EXPECT_FALSE(differs(3));
}

TEST_F(MarkupPanel, DescriptionCardPaintsItsGradientPictureAndText)
{
    Show(DescriptionCardMarkupText(DescriptionCard::CloneDrive), kCardPanelSize);
    const QImage image = mwtest::Grab(&m_panel);
    mwtest::SaveForReview(&m_panel, QStringLiteral("card-clone-drive"));
    // The pixel positions below are worked out from this size, so it has to be right before they
    // are read.
    ASSERT_EQ(image.size(), kCardPanelSize);
    // Left edge, away from the text and the picture: white at the top to #BFDBFF at the bottom.
    const QColor top = image.pixelColor(2, 2);
    // The image is 372 pixels high, so this reads row 370, just short of the gradient's end; the
    // tolerance of 4 below leaves room for that.
    const QColor bottom = image.pixelColor(2, image.height() - 2);
    // Blue is not checked at the top because it is 0xFF at both ends of the gradient and would
    // tell nothing.
    EXPECT_GE(top.red(), 250);
    EXPECT_GE(top.green(), 250);
    EXPECT_NEAR(bottom.red(), 0xBF, 4);
    EXPECT_NEAR(bottom.green(), 0xDB, 4);
    EXPECT_NEAR(bottom.blue(), 0xFF, 4);

    // The body text's lines are black and do not run into the picture below them.
    const MarkupElement* root = m_panel.LaidOutRoot();
    const auto blocks = FindAll<MarkupTextBlock>(*root);
    ASSERT_EQ(blocks.size(), 2u);
    const MarkupImage* picture = ImageNamed(*root, QStringLiteral("res://Clone_Drive_1_png"));
    ASSERT_TRUE(picture);
    // Bottom right, inside the 6-pixel right column of the card and that of its inner grid.
    EXPECT_EQ(picture->PictureRect(), QRectF(kCardPanelSize.width() - 12 - 228, kCardPanelSize.height() - 202, 228, 202));
    // Compares the top of the last piece with the picture's top at 372 - 202 = 170, so the last
    // line of the body has to begin above the picture.
    EXPECT_LT(blocks[1]->Pieces().back().rect.top(), picture->PictureRect().top());
    // The layout says where the title should be and the grabbed image whether anything was drawn
    // there, so this ties the tree to the painting.
    const QRect title = blocks[0]->Pieces().front().rect.toRect();
    EXPECT_GT(mwtest::CountInk(image, title, Qt::white, 160), 20);
}

TEST_F(MarkupPanel, UnreadableTextPaintsAnEmptyPanel)
{
    // A readable text comes first, so the checks below prove that the old tree is dropped and not
    // just that none was ever built.
    Show(BannerMarkupText(), kBannerSize);
    ASSERT_TRUE(m_panel.Root());
    const QColor window = m_panel.palette().color(QPalette::Base);

    // One text that is not well-formed, one with an unknown element, and a null string, set one
    // after the other on the same panel.
    for (const QString& bad : {QStringLiteral("<Grid><Border></Grid>"), QStringLiteral("<Grid><Button/></Grid>"),
                               QString()}) {
        SCOPED_TRACE(bad.toStdString());
        m_panel.SetMarkupText(bad);
        EXPECT_FALSE(m_panel.Root());
        EXPECT_FALSE(m_panel.LaidOutRoot());
        const QImage image = mwtest::Grab(&m_panel);
        // With no tolerance and the whole image counted, a single pixel that differs from the base
        // colour fails the test.
        EXPECT_EQ(mwtest::CountInk(image, image.rect(), window, 0), 0);
        // This is (723, 18), inside the area the help icon covered in the banner, so a leftover
        // node would be found here.
        EXPECT_EQ(m_panel.NodeAt(QPoint(kBannerSize.width() - 18, 18)), nullptr);
    }
    // After the loop this is the error for the null string: an empty text is reported as an error
    // too, not taken as a blank panel.
    EXPECT_FALSE(m_panel.ParseError().isEmpty());
}

}  // namespace
