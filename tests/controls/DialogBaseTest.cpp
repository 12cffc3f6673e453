// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog base: how a dialog ends (OK, Cancel, keys, close box), a run that hiding does
// not end, the open flag that device-change handlers ask, pages on which Enter and Esc do
// nothing, numbered timers; and the display-change signal.
#include "controls/XTMYDiaolg.h"
#include "controls/DisplayChanges.h"
#include "tests/support/gui/GuiTest.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;
using controls::IDCANCEL;
using controls::IDOK;

// Runs dialogs built from two small templates through real modal loops and checks how each run
// ends, what result it returns and what state it leaves. RunModal hands the shown dialog to a
// lambda, which clicks, presses keys or calls EndDialog; the result and flags are checked after
// the loop has returned. Small subclasses count calls to the virtual handlers, so a test can tell
// what happened inside a run. The lambda must bring about the end of the dialog, since the modal
// call returns no sooner. The last parts cover display changes and resizing, which need no modal
// run.
constexpr int kNextId = 1008;
constexpr int kBackId = 1010;
constexpr int kEditId = 1062;

// Neither button is a default one, so Enter in the edit has no button to press and goes to the
// dialog's own OK handling.
const DialogTemplate kOkCancel{
    .id = 900, .caption = "Ok and Cancel", .width = 186, .height = 74,
    .controls = {
        {.id = kEditId, .kind = ControlKind::Edit, .rect = DluRect{7, 7, 100, 14}},
        {.id = IDOK, .kind = ControlKind::PushButton, .text = "OK", .rect = DluRect{40, 50, 50, 14}},
        {.id = IDCANCEL, .kind = ControlKind::PushButton, .text = "&Cancel", .rect = DluRect{96, 50, 50, 14}},
    }};

// A page that reloads on device changes, as the set-up pages do; a device notification that
// is already queued when the page ends arrives after OK.
class DevicePage : public CXTMYDiaolg {
public:
    DevicePage() : CXTMYDiaolg(kOkCancel) {}

    // Called directly it runs at once; called through the queue it may run after the page has
    // ended. The flag is what tells these two cases apart.
    void OnDeviceChange()
    {
        if (!IsStillOpen()) {
            ++ignored;
            return;
        }
        ++reloads;
    }

    int reloads = 0;
    int ignored = 0;

protected:
    void OnOK() override
    {
        // Posted before the base class ends the page, but a queued call waits for the event loop.
        // By the time it runs, the base OnOK has cleared the flag, so it counts as ignored.
        QMetaObject::invokeMethod(this, [this] { OnDeviceChange(); }, Qt::QueuedConnection);
        CXTMYDiaolg::OnOK();
    }
};

TEST(DialogBase, OkEndsTheModalRunWithIdOkAndClearsTheOpenFlag)
{
    DevicePage page;
    bool openWhileShown = false;
    const int result = mwtest::RunModal<DevicePage>(page, [&](DevicePage& shown) {
        // Read during the run and checked later, because the flag is already cleared once the
        // modal call has returned.
        openWhileShown = shown.IsStillOpen();
        shown.OnDeviceChange();
        mwtest::Click(shown.GetDlgItem(IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(page.IsStillOpen());
    EXPECT_FALSE(page.isVisible());

    // The device change queued while OK was handled arrives now and is ignored.
    mwtest::Pump(20);
    // One reload from the direct call in the lambda, and one ignored call from the queue.
    EXPECT_EQ(page.reloads, 1);
    EXPECT_EQ(page.ignored, 1);
}

// One way of ending a dialog: a label for failure messages, the action to perform and the result
// it must give.
struct EndingCase {
    const char* how;
    std::function<void(CXTMYDiaolg&)> act;
    int expected;
};

TEST(DialogBase, CancelEscEnterAndTheCloseBoxEndTheDialogAsCommands)
{
    const EndingCase cases[] = {
        {"Cancel button", [](CXTMYDiaolg& d) { mwtest::Click(d.GetDlgItem(IDCANCEL)); }, IDCANCEL},
        {"Esc in the edit", [](CXTMYDiaolg& d) { mwtest::PressKey(&d, Qt::Key_Escape); }, IDCANCEL},
        {"Enter in the edit, no default button", [](CXTMYDiaolg& d) { mwtest::PressKey(&d, Qt::Key_Return); }, IDOK},
        {"close box", [](CXTMYDiaolg& d) { d.close(); }, IDCANCEL},
    };
    for (const EndingCase& c : cases) {
        // A fresh dialog for each row, so no focus or flag is carried over from the previous
        // ending.
        CXTMYDiaolg dialog(kOkCancel);
        const int result = mwtest::RunModal<CXTMYDiaolg>(dialog, [&](CXTMYDiaolg& shown) {
            // Puts the focus in the edit so that the keys are not taken by a focused button, which
            // could end the dialog in a different way.
            shown.GetDlgItem(kEditId)->setFocus();
            c.act(shown);
        });
        EXPECT_EQ(result, c.expected) << c.how;
        EXPECT_FALSE(dialog.IsStillOpen()) << c.how;
    }
}

// Here Start is a default button. Enter would press it unless the page asks for the key to be
// ignored, and the two tests using this template show both sides.
const DialogTemplate kPage{
    .id = 103, .caption = "Page", .width = 300, .height = 120,
    .controls = {
        {.id = kEditId, .kind = ControlKind::Edit, .rect = DluRect{7, 7, 100, 14}},
        {.id = kBackId, .kind = ControlKind::PushButton, .text = "&Back", .rect = DluRect{150, 100, 50, 14}},
        {.id = kNextId, .kind = ControlKind::DefaultPushButton, .text = "&Start", .rect = DluRect{210, 100, 50, 14}},
    }};

// A set-up page: Enter and Esc do nothing, the close box does not end it, Back does.
class InertPage : public CXTMYDiaolg {
public:
    InertPage() : CXTMYDiaolg(kPage)
    {
        // Needed besides the empty overrides below: those stop the OK and Cancel commands, but
        // Enter could still press the default button.
        SetIgnoreEnterAndEsc(true);
        connect(FindControl<QPushButton>(kNextId), &QPushButton::clicked, this, [this] { ++starts; });
        connect(FindControl<QPushButton>(kBackId), &QPushButton::clicked, this,
                [this] { EndDialog(IDCANCEL); });
    }
    int starts = 0;

protected:
    // Leaving out the base calls is what keeps the page open on these commands. Back is
    // unaffected, as it calls EndDialog directly.
    void OnOK() override {}
    void OnCancel() override {}
};

TEST(DialogBase, APageIgnoresEnterEscAndTheCloseBoxButEndsThroughItsOwnButton)
{
    InertPage page;
    const int result = mwtest::RunModal<InertPage>(page, [](InertPage& shown) {
        shown.GetDlgItem(kEditId)->setFocus();
        mwtest::PressKey(&shown, Qt::Key_Return);
        // Qt reports the keypad's Enter as a key of its own, so it is tested apart from Return.
        mwtest::PressKey(&shown, Qt::Key_Enter, Qt::KeypadModifier);
        mwtest::PressKey(&shown, Qt::Key_Escape);
        shown.close();
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(shown.IsStillOpen());
        EXPECT_EQ(shown.starts, 0) << "Enter must not press the default button";
        // The one action here that ends the page; without it the modal run would go on.
        mwtest::Click(shown.GetDlgItem(kBackId));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(page.IsStillOpen());
}

TEST(DialogBase, WithoutTheOptionEnterPressesTheDefaultButtonAndNotOk)
{
    CXTMYDiaolg dialog(kPage);
    int starts = 0;
    // Ends with 77 and not IDOK, so the result shows that the button's handler ended the run and
    // not the OK command.
    QObject::connect(dialog.FindControl<QPushButton>(kNextId), &QPushButton::clicked,
                     [&] { ++starts; dialog.EndDialog(77); });
    const int result = mwtest::RunModal<CXTMYDiaolg>(dialog, [](CXTMYDiaolg& shown) {
        shown.GetDlgItem(kEditId)->setFocus();
        mwtest::PressKey(&shown, Qt::Key_Return);
    });
    EXPECT_EQ(result, 77);
    EXPECT_EQ(starts, 1);
}

class TimerDialog : public CXTMYDiaolg {
public:
    TimerDialog() : CXTMYDiaolg(kOkCancel) {}
    using CXTMYDiaolg::KillTimer;
    using CXTMYDiaolg::SetTimer;
    std::vector<int> fired;
    int initialisations = 0;

protected:
    // Calls the base first, then counts, which lets a test see how often a dialog object was
    // initialised.
    void OnInitDialog() override
    {
        CXTMYDiaolg::OnInitDialog();
        ++initialisations;
    }
    // Timer 1 is killed from inside its own call, so it fires once; other numbers go on until they
    // are killed or the dialog ends.
    void OnTimer(int timerId) override
    {
        fired.push_back(timerId);
        if (timerId == 1)
            KillTimer(1);  // a one-shot, as the pages' reload timer
    }
};

TEST(DialogBase, NumberedTimersCallOnTimerWithTheirNumberUntilKilledOrTheDialogEnds)
{
    TimerDialog dialog;
    mwtest::RunModal<TimerDialog>(dialog, [](TimerDialog& shown) {
        shown.SetTimer(1, 5);
        shown.SetTimer(2, 5);
        // Waiting for three calls of timer 2, set to the same interval, gives timer 1 time to
        // repeat if killing it had failed.
        EXPECT_TRUE(mwtest::WaitUntil([&] {
            return std::count(shown.fired.begin(), shown.fired.end(), 2) >= 3;
        }));
        EXPECT_EQ(std::count(shown.fired.begin(), shown.fired.end(), 1), 1);
        EXPECT_FALSE(shown.HasTimer(1));
        EXPECT_TRUE(shown.HasTimer(2));
        shown.EndDialog(IDOK);
    });
    // An ended dialog gets no more timer calls.
    EXPECT_FALSE(dialog.HasTimer(2));
    // Timer 2 was still running when the dialog ended, so any call after this point would make the
    // list grow.
    const std::size_t firedAtEnd = dialog.fired.size();
    mwtest::Pump(40);
    EXPECT_EQ(dialog.fired.size(), firedAtEnd);
}

TEST(DialogBase, EveryModalRunInitialisesAgainAndOpensTheFlagAgain)
{
    TimerDialog dialog;  // run again and again, as the unplugged-drive dialog is
    for (int run = 1; run <= 2; ++run) {
        // Starts at false in each run, so a true value must come from the current run.
        bool open = false;
        const int result = mwtest::RunModal<TimerDialog>(dialog, [&](TimerDialog& shown) {
            open = shown.IsStillOpen();
            mwtest::Click(shown.GetDlgItem(IDCANCEL));
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(open) << "run " << run;
        EXPECT_EQ(dialog.initialisations, run);
    }
}

class EndsAtOnce : public CXTMYDiaolg {
public:
    EndsAtOnce() : CXTMYDiaolg(kOkCancel) {}
    bool shown = false;

protected:
    // Ends the run before the window is shown. The flag in showEvent then proves that no window
    // appeared, not even briefly.
    void OnInitDialog() override { EndDialog(IDOK); }
    void showEvent(QShowEvent* event) override
    {
        shown = true;
        CXTMYDiaolg::showEvent(event);
    }
};

TEST(DialogBase, ADialogEndedWhileInitialisingReturnsWithoutShowing)
{
    EndsAtOnce dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(dialog.shown);
}

// The main window is hidden while a page runs over it: hiding does not end a dialog's run,
// which goes on, shows again, and ends through EndDialog also while hidden.
TEST(DialogBase, HidingADialogDoesNotEndItsRunWhichEndsHiddenToo)
{
    CXTMYDiaolg dialog(kOkCancel);
    bool runsWhileHidden = false;
    bool runsShownAgain = false;
    const int result = mwtest::RunModal<CXTMYDiaolg>(dialog, [&](CXTMYDiaolg& shown) {
        shown.hide();
        // Later steps are put off by timers so that the modal loop really runs while the dialog is
        // hidden. Each step starts the next, and the innermost one ends the run.
        QTimer::singleShot(50, &shown, [&] {
            runsWhileHidden = !shown.isVisible();
            shown.show();
            QTimer::singleShot(50, &shown, [&] {
                runsShownAgain = shown.isVisible();
                shown.hide();
                shown.EndDialog(IDCANCEL);
            });
        });
    });
    EXPECT_TRUE(runsWhileHidden);
    EXPECT_TRUE(runsShownAgain);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(dialog.IsStillOpen());
}

// A screen changing its geometry is a display change, for as long as the watching window lives.
TEST(DisplayChanges, AScreenGeometryChangeCallsTheWatcherUntilItsWindowGoes)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    int changes = 0;
    {
        // Lives in an inner scope, so it is destroyed before the second signal is emitted and the
        // count must stay at 1.
        QObject window;
        controls::WatchDisplayChanges(&window, [&] { ++changes; });
        // The signal is emitted by hand with the unchanged geometry, so the test needs no real
        // screen change. The count is checked right after it, so the watcher has to be called
        // without delay.
        emit screen->geometryChanged(screen->geometry());
        EXPECT_EQ(changes, 1);
    }
    emit screen->geometryChanged(screen->geometry());
    EXPECT_EQ(changes, 1);
}

TEST(DialogBase, ResizeAnchorsStretchAControlWithTheWindowsWidth)
{
    // A copy, because the shared template is const and the other tests need it without the
    // resizable frame.
    DialogTemplate resizable = kOkCancel;
    resizable.frame |= controls::kFrameResizable;
    CXTMYDiaolg dialog(resizable);
    mwtest::ShowActive(&dialog);
    QWidget* edit = dialog.GetDlgItem(kEditId);
    const QRect before = edit->geometry();
    // The four factors apply to the left, top, right and bottom edges. With the window 40 wider
    // and 30 higher, just the right edge moves, by 40, and the height stays the same.
    dialog.SetResize(kEditId, 0, 0, 1, 0);
    dialog.resize(dialog.width() + 40, dialog.height() + 30);
    const QRect expected = before.adjusted(0, 0, 40, 0);
    // The new layout may need the event loop to run first. The comparison is repeated below
    // because it prints both rectangles when they differ.
    EXPECT_TRUE(mwtest::WaitUntil([&] { return edit->geometry() == expected; }));
    EXPECT_EQ(edit->geometry(), expected);
}

}  // namespace
