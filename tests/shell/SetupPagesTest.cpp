// SPDX-License-Identifier: GPL-3.0-or-later
// The main window with the real set-up pages behind its buttons (over the drive double):
// each button opens its page with the main window hidden and Back brings it back; leaving the
// program on a page ends the main window; and a whole scan whose end-of-job countdown is
// accepted ends the program, which writes its settings and only then shuts the computer
// down.
#include "shell/SetupPages.h"

#include "controls/CustomButton.h"
#include "engine/CloneDiskCore.h"
#include "job/ProgressControlDialog.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "shell/MirrorwellApp.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/shell/ShellDoubles.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <map>
#include <iterator>

namespace {

using controls::IDCANCEL;
using controls::IDOK;

class SetupPagesTest : public ::testing::Test {
protected:
    CMainDlg::Options MainOptions()
    {
        SetupPageOptions services = pagestest::OptionsFor(m_drives, m_checks, m_logs.path().toStdString());
        services.progress.countdownTickMs = 1;
        CMainDlg::Options options = MainWindowOptions(m_app, services);
        options.splashMs = 0;
        return options;
    }

    // Clicks button <id> of <window> and returns whether a page of type P opened over it with
    // the main window hidden; <onPage> drives the page (it must end it).
    template <class P>
    bool OpensItsPage(CMainDlg& window, int id, std::function<void(P&)> onPage)
    {
        bool opened = false;
        mwtest::WhenModal([](QWidget* w) { return qobject_cast<P*>(w) && static_cast<P*>(w)->ReloadCount() > 0; },
                          [&](QWidget* w) {
                              opened = !window.isVisible() && w->parentWidget() == &window;
                              onPage(*static_cast<P*>(w));
                          });
        mwtest::Click(window.Button(id));
        return opened;
    }

    mwtest::RecordingMessageBox m_boxes;
    // Finish opens the job log: the desktop's opener takes it (no viewer to close).
    pagetest::RecordingShell m_shell;
    pagestest::FakeDrives m_drives;
    pagestest::FakeChecks m_checks;
    QTemporaryDir m_logs;
    CMirrorwellApp m_app;
};

template <class P>
void Back(P& page)
{
    mwtest::Click(page.GetDlgItem(CSetupPage::kBackId));
}

TEST_F(SetupPagesTest, EachButtonOpensItsPageAndBackReturnsToTheMainWindow)
{
    m_drives.Add(1, 1 << 20);
    m_drives.Add(2, 2 << 20);
    CMainDlg window(m_app, MainOptions());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        EXPECT_TRUE(OpensItsPage<CSelectDriveDlg>(shown, CMainDlg::kCloneDriveId, Back<CSelectDriveDlg>));
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(OpensItsPage<CSelectImageDlg>(shown, CMainDlg::kImageDriveId, Back<CSelectImageDlg>));
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(
            OpensItsPage<CSelectRestoreImageDlg>(shown, CMainDlg::kRestoreImageId, Back<CSelectRestoreImageDlg>));
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(
            OpensItsPage<CSelectSurfaceScanDlg>(shown, CMainDlg::kSurfaceScanId, Back<CSelectSurfaceScanDlg>));
        EXPECT_TRUE(shown.isVisible());
        shown.close();
    });
    EXPECT_EQ(m_app.ExitRequested, 0);
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(SetupPagesTest, LeavingTheProgramOnAPageEndsTheMainWindow)
{
    m_drives.Add(1, 1 << 20);
    m_boxes.QueueAnswer(platform::MsgResult::Yes);
    CMainDlg window(m_app, MainOptions());
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        EXPECT_TRUE(OpensItsPage<CSelectImageDlg>(shown, CMainDlg::kImageDriveId,
                                                  [](CSelectImageDlg& page) { page.close(); }));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(m_app.ExitRequested, 1);
    EXPECT_EQ(m_app.EndActionConfirmed, 0);
    EXPECT_EQ(m_boxes.Last().text, "Do you want to exit Mirrorwell?");
}

// A finished job without an end-of-job action: Finish closes the progress page and the
// program goes on at the main window, which is shown again.
TEST_F(SetupPagesTest, FinishingAJobReturnsToTheMainWindow)
{
    m_drives.Add(1, 1 << 20);
    bool finished = false;
    bool shownAgain = false;
    bool runsOn = false;
    CMainDlg window(m_app, MainOptions());
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        OpensItsPage<CSelectSurfaceScanDlg>(shown, CMainDlg::kSurfaceScanId, [&](CSelectSurfaceScanDlg& page) {
            pagestest::ClickTick(*page.DriveListCtrl(), 0);
            mwtest::WhenModalShown<CProgressControlDialog>([&](CProgressControlDialog& progress) {
                const auto completed = [&] {
                    for (const platform::MessageBoxRequest& box : m_boxes.Shown())
                        if (box.text.find("process completed") != std::string::npos)
                            return true;
                    return false;
                };
                finished = mwtest::WaitUntil(completed, 60000);
                mwtest::Click(progress.GetDlgItem(CProgressControlDialog::kStopFinishId));
            });
            mwtest::Click(page.GetDlgItem(CSetupPage::kNextId));
        });
        shownAgain = mwtest::WaitUntil([&] { return shown.isVisible(); }, 5000);
        // The main window's own run goes on: it still takes events once the page is gone.
        QTimer::singleShot(100, &shown, [&] {
            runsOn = shown.isVisible();
            shown.close();
        });
    });
    EXPECT_TRUE(finished) << "the scan ran to its end";
    EXPECT_TRUE(shownAgain) << "Finish returns to the main window";
    EXPECT_TRUE(runsOn) << "the main window's run did not end with the page";
    EXPECT_EQ(m_app.ExitRequested, 0);
    EXPECT_EQ(result, IDCANCEL);
}

// Started without the rights to open the drives: the main window says so once, after it has
// shown (not again when a page returns); No goes on. A page's Next says it again, and Yes
// there ends the page and the main window for the start again with administrator rights.
TEST_F(SetupPagesTest, WithoutTheRightsTheMainWindowSaysSoOnceAndNextOffersTheRestart)
{
    m_drives.Add(1, 1 << 20);
    CMainDlg::Options options = MainOptions();
    options.rights.mayOpenDrives = [] { return false; };
    options.rights.canRestart = [] { return true; };
    // The pages get theirs from the services; the main window's are the same.
    SetupPageOptions services = pagestest::OptionsFor(m_drives, m_checks, m_logs.path().toStdString());
    services.rights = options.rights;
    services.rights.mayOpenDrive = [](int, bool) { return false; };
    const std::map<int, CMainDlg::PageOpener> pages = MainWindowOptions(m_app, services).pages;
    options.pages = pages;
    m_boxes.QueueAnswer(platform::MsgResult::No);
    m_boxes.QueueAnswer(platform::MsgResult::Yes);
    bool visibleAtTheMessage = false;
    CMainDlg window(m_app, options);
    m_boxes.OnShow([&](const platform::MessageBoxRequest&) {
        if (m_boxes.Count() == 1)
            visibleAtTheMessage = window.isVisible();
    });
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return m_boxes.Count() == 1; }));
        EXPECT_TRUE(visibleAtTheMessage) << "the message comes over the main window";
        EXPECT_EQ(m_boxes.Last().caption, "Confirmation");
        EXPECT_EQ(m_boxes.Last().buttons, platform::MsgButtons::YesNo);
        EXPECT_NE(m_boxes.Last().text.find("start it again with administrator rights"), std::string::npos);
        EXPECT_TRUE(shown.isVisible()) << "No: the program goes on";
        EXPECT_TRUE(OpensItsPage<CSelectDriveDlg>(shown, CMainDlg::kCloneDriveId, Back<CSelectDriveDlg>));
        mwtest::Pump(50);
        EXPECT_EQ(m_boxes.Count(), 1u) << "said once only";
        OpensItsPage<CSelectSurfaceScanDlg>(shown, CMainDlg::kSurfaceScanId, [&](CSelectSurfaceScanDlg& page) {
            pagestest::ClickTick(*page.DriveListCtrl(), 0);
            mwtest::Click(page.GetDlgItem(CSetupPage::kNextId));
        });
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(m_boxes.Count(), 2u);
    EXPECT_EQ(m_app.RestartRequested, 1);
    EXPECT_EQ(m_app.EndActionConfirmed, 0);
}

// Every page opens where the one before it was, and the main window comes back where the
// last page was: one window seems to change its content, wherever the user has moved it.
TEST_F(SetupPagesTest, EveryPageOpensWhereThePreviousOneWas)
{
    m_drives.Add(1, 1 << 20);
    QPoint pagePlace, progressPlace, mainAfterBack, mainAfterFinish;
    const QPoint moved(137, 91), pageMoved(201, 150);
    CMainDlg window(m_app, MainOptions());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        shown.move(moved);
        ASSERT_TRUE(mwtest::WaitUntil([&] { return shown.pos() == moved; }));
        OpensItsPage<CSelectDriveDlg>(shown, CMainDlg::kCloneDriveId, [&](CSelectDriveDlg& page) {
            pagePlace = page.pos();
            page.move(pageMoved);
            mwtest::WaitUntil([&] { return page.pos() == pageMoved; });
            Back(page);
        });
        ASSERT_TRUE(mwtest::WaitUntil([&] { return shown.isVisible(); }));
        mainAfterBack = shown.pos();
        OpensItsPage<CSelectSurfaceScanDlg>(shown, CMainDlg::kSurfaceScanId, [&](CSelectSurfaceScanDlg& page) {
            pagestest::ClickTick(*page.DriveListCtrl(), 0);
            mwtest::WhenModalShown<CProgressControlDialog>([&](CProgressControlDialog& progress) {
                progressPlace = progress.pos();
                const auto completed = [&] {
                    for (const platform::MessageBoxRequest& box : m_boxes.Shown())
                        if (box.text.find("process completed") != std::string::npos)
                            return true;
                    return false;
                };
                mwtest::WaitUntil(completed, 60000);
                mwtest::Click(progress.GetDlgItem(CProgressControlDialog::kStopFinishId));
            });
            mwtest::Click(page.GetDlgItem(CSetupPage::kNextId));
        });
        ASSERT_TRUE(mwtest::WaitUntil([&] { return shown.isVisible(); }, 5000));
        mainAfterFinish = shown.pos();
        shown.close();
    });
    EXPECT_EQ(pagePlace, moved);
    EXPECT_EQ(mainAfterBack, pageMoved);
    EXPECT_EQ(progressPlace, pageMoved);
    EXPECT_EQ(mainAfterFinish, pageMoved);
}

TEST_F(SetupPagesTest, AnAcceptedCountdownEndsTheProgramThenTheSettingsThenThePowerAction)
{
    m_drives.Add(1, 1 << 20);
    const QString settings = QDir(m_logs.path()).filePath(QStringLiteral("hvsv.ini"));
    {
        std::ofstream out(settings.toStdString(), std::ios::binary);
        out << "[Retry]\r\nNumber of Retries=4\r\n";
    }
    auto content = [&] {
        std::ifstream in(settings.toStdString(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    mwtest::StartupDoubles doubles;
    std::string settingsAtPowerAction;
    doubles.power.observe = [&] { settingsAtPowerAction = content(); };
    int engineRetries = -1;
    int mainResult = 0;
    doubles.Start(m_app, settings.toStdString(), [&] {
        // The user chose "Shut Down" in the settings dialog before the job.
        m_app.EndOfJobAction = CMirrorwellApp::kActionShutDown;
        CMainDlg window(m_app, MainOptions());
        mainResult = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
            OpensItsPage<CSelectSurfaceScanDlg>(shown, CMainDlg::kSurfaceScanId, [&](CSelectSurfaceScanDlg& page) {
                pagestest::ClickTick(*page.DriveListCtrl(), 0);
                // Nobody answers the countdown: it runs out and is accepted.
                mwtest::WhenModalShown<CProgressControlDialog>([&](CProgressControlDialog& progress) {
                    engineRetries = progress.Engine() ? progress.Engine()->RetryCount : -1;
                });
                mwtest::Click(page.GetDlgItem(CSetupPage::kNextId));
            });
        });
    });
    EXPECT_EQ(mainResult, IDOK);
    EXPECT_EQ(engineRetries, 4) << "the job took the settings file's retry count";
    EXPECT_EQ(m_app.ExitRequested, 1);
    EXPECT_EQ(m_app.EndActionConfirmed, 1);
    ASSERT_EQ(doubles.power.requests, std::vector<platform::PowerAction>{platform::PowerAction::ShutDown});
    EXPECT_EQ(settingsAtPowerAction, "[Retry]\r\nNumber of Retries=4\r\n");
}

}  // namespace
