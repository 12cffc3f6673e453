// SPDX-License-Identifier: GPL-3.0-or-later
// The splash screen: its shape, its progress bar and dots, and that only its own timer ends
// it.
#include "shell/SplashScreen.h"

#include "resources/Resources.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProgressBar>

#include <vector>

namespace {

// Every fifth pixel in both directions is held against the window's mask: a point in the key
// colour must lie outside the shape, every other sampled point inside it.
TEST(SplashScreen, TakesThePicturesSizeAndShapeAndShowsItsTitle)
{
    CSplashScreen splash(nullptr, 300);
    mwtest::RunModal<CSplashScreen>(splash, [](CSplashScreen& shown) {
        EXPECT_EQ(shown.size(), QSize(400, 275));
        EXPECT_EQ(shown.windowTitle(), "Halvorstrand Mirrorwell");
        const QImage picture = ResourceBitmap(ResourceId::kBitmapSplash);
        const QRegion shape = shown.mask();
        int checked = 0;
        for (int y = 0; y < picture.height(); y += 5) {
            for (int x = 0; x < picture.width(); x += 5) {
                // The top byte of pixel() is the alpha, so it is masked off first: 0xFF112233 is
                // compared as 0x112233.
                const bool key = (picture.pixel(x, y) & 0xFFFFFF) == ResourceId::kSplashKeyColor;
                EXPECT_EQ(shape.contains(QPoint(x, y)), !key) << x << "," << y;
                // Counts the cut-out points, since a picture without the key colour would
                // otherwise pass the loop with nothing cut out.
                checked += key ? 1 : 0;
            }
        }
        EXPECT_GT(checked, 0) << "the picture has cut-out corners";
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
        EXPECT_TRUE(shape.contains(QPoint(200, 150)));
    });
}

TEST(SplashScreen, EndsOnlyByItsTimerWithTheBarFull)
{
    constexpr int kDurationMs = 1200;
    CSplashScreen splash(nullptr, kDurationMs);
    std::vector<int> values;
    QElapsedTimer elapsed;
    elapsed.start();
    const int result = mwtest::RunModal<CSplashScreen>(splash, [&](CSplashScreen& shown) {
        // Neither the keys nor the click may close the window, which must still be visible after
        // them.
        mwtest::PressKey(&shown, Qt::Key_Return);
        mwtest::PressKey(&shown, Qt::Key_Escape);
        mwtest::Click(&shown);
        EXPECT_TRUE(shown.isVisible());
        // The bar's range is the duration in milliseconds, so full means 1200 here.
        EXPECT_EQ(shown.ProgressBar()->maximum(), kDurationMs);
        while (shown.isVisible()) {
            values.push_back(shown.ProgressBar()->value());
            mwtest::Pump(5);
        }
    });
    EXPECT_EQ(result, controls::IDOK);
    // The clock starts before the splash runs, so this is a lower bound only: a slow machine
    // cannot fail it.
    EXPECT_GE(elapsed.elapsed(), kDurationMs);
    // front() and back() below need at least one sample.
    ASSERT_FALSE(values.empty());
    EXPECT_GE(values.front(), 10);
    for (size_t i = 1; i < values.size(); ++i)
        ASSERT_GE(values[i], values[i - 1]);
    // 30 per 25 ms fills the bar at five sixths of the time, and it stays full.
    EXPECT_EQ(values.back(), kDurationMs);
}

TEST(SplashScreen, TheDotsCycleEveryHalfSecond)
{
    CSplashScreen splash(nullptr, 2800);
    std::vector<QString> texts;
    mwtest::RunModal<CSplashScreen>(splash, [&](CSplashScreen& shown) {
        while (shown.isVisible()) {
            // Keeps a text only when it differs from the last one kept, so neighbours in the list
            // are successive states and not repeated samples.
            if (texts.empty() || texts.back() != shown.StatusText())
                texts.push_back(shown.StatusText());
            mwtest::Pump(5);
        }
    });
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "Initializing");
    // After the text without dots: one more dot per tick, none after four.
    for (size_t i = 1; i < texts.size(); ++i) {
        ASSERT_TRUE(texts[i].startsWith("Initializing")) << texts[i].toStdString();
        // "Initializing" has 12 letters; what is left of the length is the number of dots.
        const int dots = texts[i].size() - 12;
        // The first change is not held to the rule, only the ones after it: 3 dots must become 4,
        // and 4 must become (4 + 1) % 5 = 0. A state missed between two samples would fail here.
        if (i > 1) {
            const int before = texts[i - 1].size() - 12;
            EXPECT_EQ(dots, (before + 1) % 5) << texts[i].toStdString();
        }
    }
}

}  // namespace
