// The image button driven as a user: hovering gives the focus and the focused face, Tab moves
// both, clicks outside the rounded corners miss, Space presses it, and its label is drawn
// with literal ampersands and an ending ellipsis.
#include "controls/CustomButton.h"
#include "controls/XTMYDiaolg.h"
#include "resources/Resources.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;

constexpr int kCloneId = 1052;
constexpr int kImageId = 1054;
constexpr int kSinkId = 1086;

const DialogTemplate kButtons{
    .id = 102, .caption = "Buttons", .width = 494, .height = 150,
    .controls = {
        {.id = kCloneId, .kind = ControlKind::ImageButton, .text = "&Clone Drive", .rect = DluRect{13, 10, 229, 42}},
        {.id = kImageId, .kind = ControlKind::ImageButton, .text = "&Image Drive", .rect = DluRect{13, 57, 229, 42}},
        {.id = kSinkId, .kind = ControlKind::ImageButton, .rect = DluRect{300, 130, 6, 6}},
    }};

// A point inside both faces (clear of the rounded corners) where the two bitmaps differ.
QPoint WhereFacesDiffer(const QImage& normal, const QImage& focused)
{
    for (int y = 20; y < normal.height() - 20; ++y)
        for (int x = 20; x < normal.width() - 20; ++x)
            if (normal.pixel(x, y) != focused.pixel(x, y))
                return QPoint(x, y);
    return QPoint(-1, -1);
}

class ButtonTest : public ::testing::Test {
protected:
    ButtonTest()
        : window(kButtons),
          clone(window.FindControl<CCustomButton>(kCloneId)),
          image(window.FindControl<CCustomButton>(kImageId)),
          sink(window.FindControl<CCustomButton>(kSinkId))
    {
        clone->SetBitmapIds(173, 174);
        image->SetBitmapIds(175, 176);
        for (CCustomButton* b : {clone, image})
            b->SetRoundRegion(35, 35);
        mwtest::ShowActive(&window);
        sink->setFocus();
    }

    static QRgb FaceAt(CCustomButton* button, QPoint at) { return mwtest::Grab(button).pixel(at); }

    // A label as the main window gives its buttons: one text object, 20 pixels high.
    static std::unique_ptr<CCustomTextObject> Label(const QString& text, const QRect& rect)
    {
        auto label = std::make_unique<CCustomTextObject>(text, rect);
        label->font.height = -20;
        label->textColor = Qt::black;
        return label;
    }

    CXTMYDiaolg window;
    CCustomButton* clone;
    CCustomButton* image;
    CCustomButton* sink;
};

TEST_F(ButtonTest, RestingTheMouseOnAButtonGivesItTheFocusAndTheFocusedFaceWhichItKeeps)
{
    const QImage normal = ResourceBitmap(175);
    const QImage focused = ResourceBitmap(176);
    ASSERT_EQ(image->size(), normal.size()) << "the template makes the button its bitmap's size";
    const QPoint at = WhereFacesDiffer(normal, focused);
    ASSERT_NE(at, QPoint(-1, -1));

    EXPECT_EQ(FaceAt(image, at), normal.pixel(at));
    mwtest::MoveMouse(image);
    EXPECT_TRUE(mwtest::WaitUntil([&] { return image->hasFocus(); }, 1000));
    EXPECT_TRUE(image->IsHovering());
    EXPECT_EQ(FaceAt(image, at), focused.pixel(at));
    mwtest::SaveForReview(&window, QStringLiteral("hovered"));

    // Leaving keeps the focus and the face; no click happened.
    mwtest::MoveMouse(&window, QPoint(600, 200));
    EXPECT_FALSE(image->IsHovering());
    EXPECT_TRUE(image->hasFocus());
    EXPECT_EQ(FaceAt(image, at), focused.pixel(at));
}

TEST_F(ButtonTest, TabMovesTheFocusedFaceFromButtonToButton)
{
    const QPoint at = WhereFacesDiffer(ResourceBitmap(173), ResourceBitmap(174));
    ASSERT_NE(at, QPoint(-1, -1));
    clone->setFocus();
    EXPECT_EQ(FaceAt(clone, at), ResourceBitmap(174).pixel(at));
    mwtest::PressKey(&window, Qt::Key_Tab);
    EXPECT_TRUE(image->hasFocus());
    EXPECT_EQ(FaceAt(clone, at), ResourceBitmap(173).pixel(at));
}

TEST_F(ButtonTest, AClickInACutOffCornerMissesTheButtonAndOneInsideOrSpacePressesIt)
{
    int clicks = 0;
    QObject::connect(clone, &CCustomButton::clicked, [&] { ++clicks; });
    mwtest::Click(clone, QPoint(1, 1));
    mwtest::Click(clone, QPoint(clone->width() - 2, clone->height() - 2));
    EXPECT_EQ(clicks, 0);
    mwtest::Click(clone, QPoint(20, clone->height() / 2));
    EXPECT_EQ(clicks, 1);
    clone->setFocus();
    mwtest::PressKey(&window, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, AnAmpersandInALabelIsDrawnNotTakenAsAMnemonic)
{
    // Faces without a bitmap show only the background, so only the label has ink.
    clone->SetBitmapIds(0, 0);
    image->SetBitmapIds(0, 0);
    clone->AddObject(Label(QStringLiteral("a&b"), QRect(98, 20, 200, 30)));
    image->AddObject(Label(QStringLiteral("ab"), QRect(98, 20, 200, 30)));
    const QColor background = clone->BackgroundColor();
    const QRect withAmpersand = mwtest::InkBounds(mwtest::Grab(clone), clone->rect(), background);
    const QRect without = mwtest::InkBounds(mwtest::Grab(image), image->rect(), background);
    ASSERT_FALSE(without.isEmpty());
    EXPECT_GT(withAmpersand.width(), without.width() + 8) << "the '&' glyph must take room";
    EXPECT_EQ(withAmpersand.bottom(), without.bottom()) << "no mnemonic underline";
}

TEST_F(ButtonTest, ALabelTooLongForItsRectangleEndsInAnEllipsis)
{
    clone->SetBitmapIds(0, 0);
    image->SetBitmapIds(0, 0);
    const QRect box(98, 20, 150, 30);
    clone->AddObject(Label(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"), box));
    image->AddObject(Label(QStringLiteral("MMMM"), box));
    const QColor background = clone->BackgroundColor();

    // The last few columns of ink: the dots of an ellipsis sit on the baseline, a cut-off
    // letter would reach up to the top of the text.
    const auto tailTop = [&](CCustomButton* button, QRect* ink) {
        const QImage shown = mwtest::Grab(button);
        *ink = mwtest::InkBounds(shown, box, background);
        const QRect tail(ink->right() - 3, ink->top(), 4, ink->height());
        return mwtest::InkBounds(shown, tail, background).top();
    };
    QRect longInk;
    QRect shortInk;
    const int longTailTop = tailTop(clone, &longInk);
    const int shortTailTop = tailTop(image, &shortInk);
    ASSERT_FALSE(longInk.isEmpty());
    EXPECT_LE(longInk.right(), box.right());
    EXPECT_GT(longInk.right(), box.right() - 20) << "the label fills its rectangle";
    EXPECT_GT(longTailTop, longInk.top() + longInk.height() / 2);
    EXPECT_EQ(shortTailTop, shortInk.top()) << "a label that fits ends in its own letter";
    mwtest::SaveForReview(&window, QStringLiteral("labels"));
}

}  // namespace
