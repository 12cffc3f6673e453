// SPDX-License-Identifier: GPL-3.0-or-later
// The drive loading window: shown only after a second of enumerating (never for the progress
// page), deaf to Enter and Esc, modal over the window that opened it, and its answer.
#include "pages/LoadAllDrives.h"

#include "controls/DialogTemplate.h"
#include "controls/XTMYDiaolg.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using controls::ControlKind;
using controls::DluRect;

// Holds the enumeration until the test opens it.
class Gate {
public:
    // The condition is tested before sleeping and after each wake-up, so a gate opened beforehand
    // lets the caller through at once and a spurious wake-up does not.
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Sets the flag under the mutex, so a waiter cannot test it and fall asleep between the change
    // and the notification.
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Never goes back to false: a gate serves one enumeration, and a test that needs several makes
    // several.
    bool m_open = false;
};

// Counts how often a window was shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        // Passes the event on, so the counting does not alter how the window behaves.
        return false;
    }
};

// A single button is enough: the tests only need an owner that could react to a click.
const controls::DialogTemplate kOwnerTemplate{
    .id = 103, .caption = "Owner", .width = 200, .height = 100,
    .controls = {{.id = 1008, .kind = ControlKind::PushButton, .text = "Next", .rect = DluRect{10, 10, 60, 14}}}};

class LoadAllDrivesTest : public ::testing::Test {
protected:
    LoadAllDrivesTest() : m_owner(kOwnerTemplate)
    {
        m_drives.Add(1, 1 << 20);
        m_drives.Add(2, 2 << 20);
        mwtest::ShowActive(&m_owner);
    }
    // A loader that waits for the gate before it enumerates.
    DriveLoader GatedLoader()
    {
        // The wait has to happen off the GUI thread, because the timers and handlers that open the
        // gate run in the event loop of DoModal. The loader keeps this fixture's address and must
        // not outlive it.
        return [this](DriveList& list) {
            m_gate.Wait();
            return m_drives.Loader()(list);
        };
    }

    mwtest::RecordingMessageBox m_boxes;
    pagestest::FakeDrives m_drives;
    CXTMYDiaolg m_owner;
    Gate m_gate;
    DriveList m_list;
};

TEST_F(LoadAllDrivesTest, ThePagesWindowShowsAfterASecondIgnoresEnterAndEscAndClosesWhenTheDrivesAreIn)
{
    for (int kind : {CLoadAllDrives::kKindClonePage, CLoadAllDrives::kKindImagePage,
                     CLoadAllDrives::kKindRestorePage, CLoadAllDrives::kKindScanPage}) {
        SCOPED_TRACE(kind);
        // A new gate for each kind, since the one of the round before stays open.
        Gate kindGate;
        CLoadAllDrives wait(kind, &m_owner, m_list, [&](DriveList& into) {
            kindGate.Wait();
            return m_drives.Loader()(into);
        });
        bool hiddenAtFirst = false;
        // Runs in the first turn of DoModal's event loop, long before the show delay is over.
        QTimer::singleShot(0, &wait, [&] { hiddenAtFirst = !wait.isVisible(); });
        bool stayedAfterKeys = false;
        QString label;
        // Runs once the delay has passed and the window is visible, with the enumeration still
        // held by the gate.
        mwtest::WhenModalShown<CLoadAllDrives>([&](CLoadAllDrives& shown) {
            label = shown.GetDlgItemText(CLoadAllDrives::kLabelId);
            mwtest::PressKey(&shown, Qt::Key_Return);
            mwtest::PressKey(&shown, Qt::Key_Escape);
            shown.close();
            // Gives a close that was merely queued the time to take effect before visibility is
            // read.
            mwtest::Pump(50);
            stayedAfterKeys = shown.isVisible();
            // Only now can the enumeration finish, and with it DoModal.
            kindGate.Open();
        });
        EXPECT_EQ(wait.DoModal(), controls::IDOK);
        EXPECT_TRUE(hiddenAtFirst);
        EXPECT_TRUE(stayedAfterKeys);
        EXPECT_EQ(label, "Please wait loading drives...");
        EXPECT_FALSE(wait.isVisible());
        ASSERT_EQ(m_list.size(), 2u);
        EXPECT_EQ(m_list[0]->DriveNumber, 1);
        EXPECT_EQ(m_list[1]->DriveNumber, 2);
    }
}

TEST_F(LoadAllDrivesTest, TheProgressPagesWindowIsNeverShown)
{
    CLoadAllDrives wait(CLoadAllDrives::kKindProgressPage, &m_owner, m_list, GatedLoader());
    ShowCounter counter;
    // A filter catches even a brief showing, which a look at isVisible afterwards would miss.
    wait.installEventFilter(&counter);
    // Well past the show delay before the enumeration may end.
    QTimer::singleShot(CLoadAllDrives::kShowDelayMs + 500, &m_owner, [this] { m_gate.Open(); });
    EXPECT_EQ(wait.DoModal(), controls::IDOK);
    EXPECT_EQ(counter.shows, 0);
    EXPECT_EQ(m_list.size(), 2u);
}

TEST_F(LoadAllDrivesTest, InputToTheOwnerIsDroppedWhileTheDrivesLoad)
{
    int clicks = 0;
    auto* next = m_owner.FindControl<QPushButton>(1008);
    QObject::connect(next, &QPushButton::clicked, [&] { ++clicks; });
    CLoadAllDrives wait(CLoadAllDrives::kKindClonePage, &m_owner, m_list, GatedLoader());
    // At this moment the wait window is not visible yet, and the owner's input is dropped all the
    // same.
    QTimer::singleShot(0, &m_owner, [&] {
        mwtest::Click(next);
        m_gate.Open();
    });
    EXPECT_EQ(wait.DoModal(), controls::IDOK);
    EXPECT_EQ(clicks, 0);
    // Shows that the button works, and that the earlier click was dropped rather than kept for
    // later.
    mwtest::Click(next);
    EXPECT_EQ(clicks, 1);
}

TEST_F(LoadAllDrivesTest, AFailedEnumerationAnswersCancelWithTheInventorysMessageAndAnEmptyList)
{
    m_list.push_back(std::make_unique<PHYSIACALMEDIA>());  // an old list is replaced either way
    // The source reports the failure itself, so the message comes from the inventory and the
    // window adds none of its own: one box in all.
    m_drives.source.status = platform::DriveSourceStatus::LoadFailed;
    CLoadAllDrives wait(CLoadAllDrives::kKindScanPage, &m_owner, m_list, m_drives.Loader());
    EXPECT_EQ(wait.DoModal(), controls::IDCANCEL);
    EXPECT_TRUE(m_list.empty());
    EXPECT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Last().text, "Failed to load WMi classes");
}

TEST_F(LoadAllDrivesTest, AnUnknownKindEnumeratesNothing)
{
    // 9 is none of the page kinds. The answer is still IDOK, so a caller cannot tell this case
    // from a load that found no drives.
    CLoadAllDrives wait(9, &m_owner, m_list, m_drives.Loader());
    EXPECT_EQ(wait.DoModal(), controls::IDOK);
    EXPECT_EQ(m_drives.Loads(), 0);
    EXPECT_TRUE(m_list.empty());
}

}  // namespace
