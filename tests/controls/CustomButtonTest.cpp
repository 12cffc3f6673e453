// SPDX-License-Identifier: GPL-3.0-or-later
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
        : m_window(kButtons),
          m_clone(m_window.FindControl<CCustomButton>(kCloneId)),
          m_image(m_window.FindControl<CCustomButton>(kImageId)),
          m_sink(m_window.FindControl<CCustomButton>(kSinkId))
    {
        m_clone->SetBitmapIds(173, 174);
        m_image->SetBitmapIds(175, 176);
        for (CCustomButton* b : {m_clone, m_image})
            b->SetRoundRegion(35, 35);
        mwtest::ShowActive(&m_window);
        m_sink->setFocus();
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

    CXTMYDiaolg m_window;
    CCustomButton* m_clone;
    CCustomButton* m_image;
    CCustomButton* m_sink;
};

TEST_F(ButtonTest, RestingTheMouseOnAButtonGivesItTheFocusAndTheFocusedFaceWhichItKeeps)
{
    const QImage normal = ResourceBitmap(175);
    const QImage focused = ResourceBitmap(176);
    ASSERT_EQ(m_image->size(), normal.size()) << "the template makes the button its bitmap's size";
    const QPoint at = WhereFacesDiffer(normal, focused);
    ASSERT_NE(at, QPoint(-1, -1));

    EXPECT_EQ(FaceAt(m_image, at), normal.pixel(at));
    mwtest::MoveMouse(m_image);
    EXPECT_TRUE(mwtest::WaitUntil([&] { return m_image->hasFocus(); }, 1000));
    EXPECT_TRUE(m_image->IsHovering());
    EXPECT_EQ(FaceAt(m_image, at), focused.pixel(at));
    mwtest::SaveForReview(&m_window, QStringLiteral("hovered"));

    // Leaving keeps the focus and the face; no click happened.
    mwtest::MoveMouse(&m_window, QPoint(600, 200));
    EXPECT_FALSE(m_image->IsHovering());
    EXPECT_TRUE(m_image->hasFocus());
    EXPECT_EQ(FaceAt(m_image, at), focused.pixel(at));
}

TEST_F(ButtonTest, TabMovesTheFocusedFaceFromButtonToButton)
{
    const QPoint at = WhereFacesDiffer(ResourceBitmap(173), ResourceBitmap(174));
    ASSERT_NE(at, QPoint(-1, -1));
    m_clone->setFocus();
    EXPECT_EQ(FaceAt(m_clone, at), ResourceBitmap(174).pixel(at));
    mwtest::PressKey(&m_window, Qt::Key_Tab);
    EXPECT_TRUE(m_image->hasFocus());
    EXPECT_EQ(FaceAt(m_clone, at), ResourceBitmap(173).pixel(at));
}

TEST_F(ButtonTest, AClickInACutOffCornerMissesTheButtonAndOneInsideOrSpacePressesIt)
{
    int clicks = 0;
    QObject::connect(m_clone, &CCustomButton::clicked, [&] { ++clicks; });
    mwtest::Click(m_clone, QPoint(1, 1));
    mwtest::Click(m_clone, QPoint(m_clone->width() - 2, m_clone->height() - 2));
    EXPECT_EQ(clicks, 0);
    mwtest::Click(m_clone, QPoint(20, m_clone->height() / 2));
    EXPECT_EQ(clicks, 1);
    m_clone->setFocus();
    mwtest::PressKey(&m_window, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, AnAmpersandInALabelIsDrawnNotTakenAsAMnemonic)
{
    // Faces without a bitmap show only the background, so only the label has ink.
    m_clone->SetBitmapIds(0, 0);
    m_image->SetBitmapIds(0, 0);
    m_clone->AddObject(Label(QStringLiteral("a&b"), QRect(98, 20, 200, 30)));
    m_image->AddObject(Label(QStringLiteral("ab"), QRect(98, 20, 200, 30)));
    const QColor background = m_clone->BackgroundColor();
    const QRect withAmpersand = mwtest::InkBounds(mwtest::Grab(m_clone), m_clone->rect(), background);
    const QRect without = mwtest::InkBounds(mwtest::Grab(m_image), m_image->rect(), background);
    ASSERT_FALSE(without.isEmpty());
    EXPECT_GT(withAmpersand.width(), without.width() + 8) << "the '&' glyph must take room";
    EXPECT_EQ(withAmpersand.bottom(), without.bottom()) << "no mnemonic underline";
}

TEST_F(ButtonTest, ALabelTooLongForItsRectangleEndsInAnEllipsis)
{
    m_clone->SetBitmapIds(0, 0);
    m_image->SetBitmapIds(0, 0);
    const QRect box(98, 20, 150, 30);
    m_clone->AddObject(Label(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"), box));
    m_image->AddObject(Label(QStringLiteral("MMMM"), box));
    const QColor background = m_clone->BackgroundColor();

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
    const int longTailTop = tailTop(m_clone, &longInk);
    const int shortTailTop = tailTop(m_image, &shortInk);
    ASSERT_FALSE(longInk.isEmpty());
    EXPECT_LE(longInk.right(), box.right());
    EXPECT_GT(longInk.right(), box.right() - 20) << "the label fills its rectangle";
    EXPECT_GT(longTailTop, longInk.top() + longInk.height() / 2);
    EXPECT_EQ(shortTailTop, shortInk.top()) << "a label that fits ends in its own letter";
    mwtest::SaveForReview(&m_window, QStringLiteral("labels"));
}

}  // namespace
