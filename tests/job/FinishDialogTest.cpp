// SPDX-License-Identifier: GPL-3.0-or-later
// The end-of-job countdown: its texts, the count, and every way it ends.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

#include "controls/DialogTemplate.h"
#include "job/FinishDialog.h"
#include "tests/support/gui/GuiTest.h"

namespace {

using controls::IDCANCEL;
using controls::IDOK;

// Runs the end-of-job countdown modally and checks its message, its buttons and the result it
// returns. A lambda given to RunModal plays the user or only watches; what it notes is compared
// after the run. Most runs use 30 seconds and end at once, so the count cannot be what ended them,
// while the countdown test shortens the tick and lets the count run out.
constexpr int kRestart = CFinishDialog::kActionRestart;
constexpr int kShutDown = CFinishDialog::kActionShutDown;

TEST(FinishDialogTest, ShutDownTextsAndButtons)
{
    QWidget page;
    CFinishDialog dialog("Cloning process completed", 30, kShutDown, &page);
    QString message, action, cancel, caption;
    const int result = mwtest::RunModal<CFinishDialog>(dialog, [&](CFinishDialog& shown) {
        message = shown.GetDlgItemText(CFinishDialog::kMessageId);
        action = shown.GetDlgItemText(IDOK);
        cancel = shown.GetDlgItemText(IDCANCEL);
        caption = shown.windowTitle();
        mwtest::Click(shown.GetDlgItem(IDCANCEL));
    });
    EXPECT_EQ(result, IDCANCEL);
    // The space after "Seconds" belongs to the text. The message still says 30 because the click
    // comes before the first tick.
    EXPECT_EQ(message, "Cloning process completed\nSystem will shut down in 30 Seconds ");
    EXPECT_EQ(action, "Shut Down");
    EXPECT_EQ(cancel, "&Cancel");
    EXPECT_EQ(caption, "Confirmation");

    CFinishDialog restart("Imaging process completed", 30, kRestart, &page);
    mwtest::RunModal<CFinishDialog>(restart, [&](CFinishDialog& shown) {
        message = shown.GetDlgItemText(CFinishDialog::kMessageId);
        action = shown.GetDlgItemText(IDOK);
        mwtest::Click(shown.GetDlgItem(IDOK));
    });
    EXPECT_EQ(message, "Imaging process completed\nSystem will restart in 30 Seconds ");
    EXPECT_EQ(action, "Restart");
}

TEST(FinishDialogTest, CountsDownAndConfirmsOneTickAfterZero)
{
    constexpr int kTickMs = 100;
    // Starting at 0 is the edge case: one text is shown, and the dialog still waits a tick before
    // confirming.
    for (int seconds : {3, 0}) {
        // With a 100 ms tick, a count from 3 takes about 400 ms instead of four seconds.
        CFinishDialog dialog("Surface scan process completed", seconds, kShutDown, nullptr, kTickMs);
        std::vector<QString> shown;
        QElapsedTimer elapsed;
        elapsed.start();
        const int result = mwtest::RunModal<CFinishDialog>(dialog, [&](CFinishDialog& d) {
            // Nobody reacts; note what the message says while the count runs.
            while (d.isVisible()) {
                const QString text = d.GetDlgItemText(CFinishDialog::kMessageId);
                // Polling is much faster than the tick, so only a changed text is kept: from 3 the
                // list is 3, 2, 1, 0.
                if (shown.empty() || shown.back() != text)
                    shown.push_back(text);
                // Without pumping events the timer could not tick, the text would stay the same
                // and this loop would not end.
                mwtest::Pump(5);
            }
        });
        EXPECT_EQ(result, IDOK) << seconds;
        // The confirming tick must not take the count to -1.
        EXPECT_EQ(dialog.SecondsLeft, 0);
        // Every count from the start down to 0 was shown, then one more tick passed.
        ASSERT_EQ(shown.size(), static_cast<size_t>(seconds + 1));
        for (int i = 0; i <= seconds; ++i)
            EXPECT_TRUE(shown[i].endsWith(QStringLiteral(" in %1 Seconds ").arg(seconds - i))) << shown[i].toStdString();
        // From 3 this is at least 4 * 100 - 5 = 395 ms, from 0 at least 95; the 5 ms allow for a
        // timer firing slightly early. There is no upper bound, so a slow machine does not fail
        // the test.
        EXPECT_GE(elapsed.elapsed(), (seconds + 1) * kTickMs - 5);
    }
}

TEST(FinishDialogTest, EveryWayItEnds)
{
    struct Case {
        const char* how;
        std::function<void(CFinishDialog&)> act;
        int result;
    };
    const Case cases[] = {
        {"action button", [](CFinishDialog& d) { mwtest::Click(d.GetDlgItem(IDOK)); }, IDOK},
        {"Enter", [](CFinishDialog& d) { mwtest::PressKey(&d, Qt::Key_Return); }, IDOK},
        {"Cancel", [](CFinishDialog& d) { mwtest::Click(d.GetDlgItem(IDCANCEL)); }, IDCANCEL},
        {"Esc", [](CFinishDialog& d) { mwtest::PressKey(&d, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](CFinishDialog& d) { d.close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        CFinishDialog dialog("Cloning process completed", 30, kRestart, nullptr);
        // -1 is no possible count, so it shows if the lambda did not run.
        int secondsWhenEnded = -1;
        const int result = mwtest::RunModal<CFinishDialog>(dialog, [&](CFinishDialog& shown) {
            // Read before acting, since the action ends the run.
            secondsWhenEnded = shown.SecondsLeft;
            c.act(shown);
        });
        EXPECT_EQ(result, c.result) << c.how;
        EXPECT_EQ(secondsWhenEnded, 30) << c.how << ": ended at once, not by the count";
    }
}

}  // namespace
