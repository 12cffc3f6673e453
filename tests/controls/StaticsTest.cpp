// SPDX-License-Identifier: GPL-3.0-or-later
// The painted statics: the colour swatch's frame at every size, the bitmap static with and
// without a bitmap.
#include "controls/BitmapStatic.h"
#include "controls/ColorStatic.h"
#include "controls/Colors.h"
#include "resources/Resources.h"
#include "tests/support/gui/GuiTest.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Checks two painted widgets by grabbing them as images and comparing pixels. The colour swatch is
// compared with a computed frame and fill at several sizes, then repainted inside a window. The
// bitmap static is shown in a window whose background colour serves as the reference for what
// counts as drawn. Its tests cover the three cases of no bitmap set, a bitmap found and an id
// without a resource.
const QColor kSwatchBlue = controls::ColorFromColorref(15769675);  // 75, 160, 240

// QRect's right and bottom are the last pixels inside it, so a width of 4 starting at 0 has its
// frame at x 0 and 3.
bool IsFrame(const QRect& whole, int x, int y)
{
    return x == whole.left() || x == whole.right() || y == whole.top() || y == whole.bottom();
}

TEST(ColorStatic, ShowsItsColourInsideABlackOnePixelFrameAtEverySize)
{
    // Sizes 1x1 and 2x2 are all frame; 3x3 is the first with an inner pixel, at (1, 1).
    const QSize sizes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 9}, {17, 10}, {120, 33}};
    for (const QSize size : sizes) {
        CColorStatic swatch;
        swatch.resize(size);
        swatch.SetColor(kSwatchBlue);
        const QImage picture = mwtest::Grab(&swatch);
        ASSERT_EQ(picture.size(), size);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QColor expected = IsFrame(picture.rect(), x, y) ? QColor(Qt::black) : kSwatchBlue;
                // Mismatches are counted so that a bad size gives one failure instead of one for
                // each pixel.
                wrong += mwtest::PixelAt(picture, x, y) == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << size.width() << "x" << size.height();
    }
}

TEST(ColorStatic, StartsInTheButtonFaceColourAndRepaintsInANewOne)
{
    QWidget window;
    window.resize(60, 40);
    auto* swatch = new CColorStatic(&window);
    swatch->setGeometry(10, 10, 20, 12);
    mwtest::ShowActive(&window);
    EXPECT_EQ(mwtest::PixelAt(mwtest::Grab(swatch), 5, 5), controls::SystemButtonFaceColor());
    swatch->SetColor(QColor(255, 0, 0));
    mwtest::Pump();
    // The swatch sits at (10, 10), so window pixel (15, 15) is its own pixel (5, 5), the one
    // checked above.
    EXPECT_EQ(mwtest::PixelAt(mwtest::Grab(&window), 15, 15), QColor(255, 0, 0));
}

class BitmapStaticTest : public ::testing::Test {
protected:
    BitmapStaticTest()
    {
        m_window.resize(120, 90);
        m_window.setAutoFillBackground(true);
        m_picture = new CBitmapStatic(&m_window);
        m_picture->setGeometry(10, 10, 100, 70);
        // The text is set for every test: it must show without a bitmap and must stay away once a
        // bitmap id is set, even an unknown one.
        m_picture->setText(QStringLiteral("Plugged"));
        mwtest::ShowActive(&m_window);
    }
    QColor Background() const { return m_window.palette().color(QPalette::Window); }

    QWidget m_window;
    CBitmapStatic* m_picture = nullptr;
};

TEST_F(BitmapStaticTest, WithoutABitmapItPaintsAsAnOrdinaryStatic)
{
    EXPECT_EQ(m_picture->BitmapId(), CBitmapStatic::kNoBitmap);
    const QImage shown = mwtest::Grab(m_picture);
    EXPECT_GT(mwtest::CountInk(shown, shown.rect(), Background()), 20) << "its text is drawn";
}

TEST_F(BitmapStaticTest, PaintsItsBitmapUnscaledAtTheTopLeftAndNothingForAMissingOne)
{
    const QImage plugged = ResourceBitmap(199);
    ASSERT_FALSE(plugged.isNull());
    m_picture->SetBitmapId(199);
    mwtest::Pump();
    QImage shown = mwtest::Grab(m_picture);
    int compared = 0;
    int wrong = 0;
    // The widget is 100x70, so only the part of the bitmap that fits can be compared. Both images
    // start at (0, 0), which makes any offset or scaling show up as wrong pixels.
    const QRect overlap = plugged.rect().intersected(shown.rect());
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            if (qAlpha(plugged.pixel(x, y)) != 255)
                continue;  // its transparent background shows the window
            ++compared;
            wrong += QColor(plugged.pixel(x, y)).rgb() == shown.pixel(x, y) ? 0 : 1;
        }
    }
    // Without this floor, a bitmap with hardly any opaque pixels would pass with nothing compared.
    EXPECT_GT(compared, 100);
    EXPECT_EQ(wrong, 0);

    m_picture->SetBitmapId(4242);  // no such resource
    mwtest::Pump();
    shown = mwtest::Grab(m_picture);
    EXPECT_EQ(mwtest::CountInk(shown, shown.rect(), Background(), 0), 0) << "neither text nor bitmap";
}

}  // namespace
