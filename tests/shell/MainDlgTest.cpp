// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on real widgets, driven as a user drives it: the description panel that
// follows the focused button, Enter and Esc, the close box, and the pages it opens (stand-in
// pages that behave as the set-up pages do: they hide the main window while they are open).
#include "shell/MainDlg.h"

#include "controls/CustomButton.h"
#include "controls/DocumentViewer.h"
#include "controls/markup/MarkupHelpLink.h"
#include "controls/markup/MarkupStatic.h"
#include "shell/MirrorwellApp.h"
#include "shell/RetryDialog.h"
#include "tests/shell/ShellDoubles.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using controls::IDCANCEL;
using controls::IDOK;

// Its only control is a push button with the id IDCANCEL, so a click on that item, or
// EndDialog(IDCANCEL), ends the page just as Back does.
const controls::DialogTemplate kStandInPageTemplate{
    .id = 9000, .caption = "Page", .width = 200, .height = 80,
    .controls = {{.id = IDCANCEL, .kind = controls::ControlKind::PushButton, .text = "Back",
                  .rect = controls::DluRect{10, 50, 50, 14}}}};

// A set-up page as the main window sees one: modal over it, hiding it while open.
class StandInPage : public CXTMYDiaolg {
public:
    // The parent must not be null, because OnInitDialog hides it without a check.
    explicit StandInPage(QWidget* parent) : CXTMYDiaolg(kStandInPageTemplate, parent) {}

protected:
    void OnInitDialog() override
    {
        CXTMYDiaolg::OnInitDialog();
        // Nothing in this class shows the parent again. When a test finds the main window visible
        // after a page has closed, the main window did that itself.
        parentWidget()->hide();
    }
};

struct PageVisit {
    int button = 0;
    // Sampled while the page is up, so false means that the window was hidden by then. The default
    // of true would fail the tests' check.
    bool mainWindowVisible = true;
};

// Each test gets a fresh application object and an empty visit list. The page openers hold a
// pointer to the fixture, so a window built from Pages() must not outlive the test.
class MainDlgTest : public ::testing::Test {
protected:
    // Options with a stand-in page behind each operation button; <onPage> drives it.
    CMainDlg::Options Pages(std::function<void(StandInPage&)> onPage = {})
    {
        // Without <onPage> every page is recorded and then left through Back. A given <onPage> has
        // to end the page itself, because Back is not clicked for it.
        CMainDlg::Options options;
        options.splashMs = 0;
        for (int id : {CMainDlg::kCloneDriveId, CMainDlg::kImageDriveId, CMainDlg::kRestoreImageId,
                       CMainDlg::kSurfaceScanId}) {
            // The opener runs long after Pages() has returned, so it keeps its own copies of the
            // id and of <onPage>. The inner callback may capture by reference, since it runs while
            // RunModal is still on the stack.
            options.pages[id] = [this, id, onPage](QWidget* parent) {
                StandInPage page(parent);
                mwtest::RunModal<StandInPage>(page, [&](StandInPage& shown) {
                    // Recorded before the page is driven, so that the visit and the visibility are
                    // on file whatever <onPage> does to the page or the application.
                    m_visits.push_back({id, parent->isVisible()});
                    if (onPage)
                        onPage(shown);
                    else
                        mwtest::Click(shown.GetDlgItem(IDCANCEL));
                });
            };
        }
        return options;
    }

    // Tells which button the panel describes at this moment, by comparing widget pointers. The
    // panel catches up some time after a focus or hover change, so the tests poll this through
    // WaitUntil.
    static bool PanelShows(const CMainDlg& window, int buttonId)
    {
        return window.ShownButton() == window.Button(buttonId);
    }

    CMirrorwellApp m_app;
    std::vector<PageVisit> m_visits;
};

TEST_F(MainDlgTest, StartsWithTheFocusOnTheSinkAndEnterDoesNothing)
{
    CMainDlg window(m_app, Pages());
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        EXPECT_EQ(shown.windowTitle(), "Halvorstrand Mirrorwell");
        // The focus may arrive only after the window is shown and active, so it is waited for.
        // Enter sent earlier would not prove anything about the sink.
        EXPECT_TRUE(mwtest::WaitUntil([&] { return shown.Button(CMainDlg::kFocusSinkId)->hasFocus(); }));
        mwtest::PressKey(&shown, Qt::Key_Return);
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // wrongly opened page time to record its visit.
        mwtest::Pump(100);
        EXPECT_TRUE(m_visits.empty());
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kFocusSinkId); }));
        shown.close();
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDlgTest, ThePanelFollowsTabAndHoverAndParsesOnlyWhenTheButtonChanges)
{
    CMainDlg window(m_app, Pages());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kFocusSinkId); }));
        // The panel has already been given text by now, so later counts are taken relative to this
        // one: one more after Tab, two more after the hover.
        const int home = shown.PanelTextsSet();

        // The sink is last in the tab order: Tab goes round to the first button.
        mwtest::PressKey(&shown, Qt::Key_Tab);
        EXPECT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kCloneDriveId); }));
        EXPECT_EQ(shown.PanelTextsSet(), home + 1);
        EXPECT_TRUE(shown.Button(CMainDlg::kCloneDriveId)->hasFocus());

        mwtest::MoveMouse(shown.Button(CMainDlg::kRestoreImageId));
        EXPECT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kRestoreImageId); }));
        EXPECT_EQ(shown.PanelTextsSet(), home + 2);
        // Kept to compare the address later. The same root element, together with an unchanged
        // count, shows that the text was not parsed into a new tree.
        const controls::MarkupElement* tree = shown.DescriptionPanel()->Root();

        // Leaving and resting on the same button again parses nothing.
        mwtest::MoveMouse(&shown, QPoint(5, shown.height() - 5));
        mwtest::MoveMouse(shown.Button(CMainDlg::kRestoreImageId));
        // Four panel periods let several updates pass while the mouse rests, so a needless parse
        // would show in the count.
        mwtest::Pump(4 * CMainDlg::kPanelPeriodMs);
        EXPECT_EQ(shown.PanelTextsSet(), home + 2);
        EXPECT_EQ(shown.DescriptionPanel()->Root(), tree);
        shown.close();
    });
}

TEST_F(MainDlgTest, ThePanelStaysWhileAnotherWindowIsActive)
{
    CMainDlg window(m_app, Pages());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kFocusSinkId); }));
        const int before = shown.PanelTextsSet();
        // It has no parent, so it is a separate top-level window that can take the activation away
        // from the main window.
        QWidget other;
        other.resize(100, 100);
        mwtest::ShowActive(&other);
        // In an inactive window Qt only remembers which widget is to get the focus. The panel must
        // ignore this for now, although the focus target has changed.
        shown.Button(CMainDlg::kSurfaceScanId)->setFocus();
        mwtest::Pump(4 * CMainDlg::kPanelPeriodMs);
        EXPECT_EQ(shown.PanelTextsSet(), before);
        other.close();
        shown.activateWindow();
        // The change made in the background is not lost: the panel takes it up once the window is
        // active again.
        EXPECT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kSurfaceScanId); }));
        shown.close();
    });
}

TEST_F(MainDlgTest, EscOnlyMovesTheFocusToTheSink)
{
    CMainDlg window(m_app, Pages());
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return shown.isActiveWindow(); }));
        // The focus has to leave the sink first, or the check after Esc would pass without Esc
        // having done anything.
        shown.Button(CMainDlg::kImageDriveId)->setFocus(Qt::TabFocusReason);
        mwtest::PressKey(&shown, Qt::Key_Escape);
        mwtest::Pump(50);
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(shown.Button(CMainDlg::kFocusSinkId)->hasFocus());
        shown.close();
    });
    // This result comes from the close() call. Esc had left the window open, as the visibility
    // check before it shows.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(m_visits.empty());
}

TEST_F(MainDlgTest, EachButtonOpensItsPageWithTheMainWindowHiddenAndBackReturns)
{
    CMainDlg window(m_app, Pages());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        for (int id : {CMainDlg::kCloneDriveId, CMainDlg::kImageDriveId, CMainDlg::kRestoreImageId,
                       CMainDlg::kSurfaceScanId}) {
            SCOPED_TRACE(id);
            // Hiding and showing a window may let it be placed anew, so the position is noted
            // before the click and compared after the page has gone.
            const QPoint where = shown.pos();
            // The click returns only after the page has run and closed, because the opener runs it
            // modally. The checks below can therefore follow without a wait.
            mwtest::Click(shown.Button(id));
            // Must be an ASSERT: back() on an empty vector is undefined, so the callback has to
            // stop here if no page opened.
            ASSERT_FALSE(m_visits.empty());
            EXPECT_EQ(m_visits.back().button, id);
            EXPECT_FALSE(m_visits.back().mainWindowVisible);
            EXPECT_TRUE(shown.isVisible()) << "shown again after Back";
            EXPECT_EQ(shown.pos(), where);
            // The focus went to the sink, so the home text comes back.
            EXPECT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kFocusSinkId); }));
        }
        // Enter acts on the focused button.
        shown.Button(CMainDlg::kSurfaceScanId)->setFocus(Qt::TabFocusReason);
        mwtest::PressKey(&shown, Qt::Key_Return);
        // Four visits from the clicks in the loop and one from Enter make five.
        ASSERT_EQ(m_visits.size(), 5u);
        EXPECT_EQ(m_visits.back().button, CMainDlg::kSurfaceScanId);
        shown.close();
    });
}

TEST_F(MainDlgTest, APageThatAsksToLeaveEndsTheMainWindow)
{
    CMainDlg window(m_app, Pages([this](StandInPage& page) {
        // Set before the page ends, so that the flag is already there when the opener returns. The
        // page ends with IDCANCEL, as it does for Back, so the flag is what makes the difference.
        m_app.ExitRequested = 1;
        page.EndDialog(IDCANCEL);
    }));
    const int result = mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        // There is no close() here: the main window has to end by itself, and IDOK below tells
        // that end from the IDCANCEL of the close box.
        mwtest::Click(shown.Button(CMainDlg::kImageDriveId));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(m_visits.size(), 1u);
}

TEST_F(MainDlgTest, SettingsOpenOverTheVisibleMainWindow)
{
    CMainDlg window(m_app, Pages());
    // Differs from the 5 typed below, so the final check can only pass if the dialog stored its
    // value.
    m_app.RetryCount = 2;
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        bool visibleBehind = false;
        // Has to be set up before the click, which does not return until the dialog has closed.
        mwtest::WhenModalShown<CRetryDialog>([&](CRetryDialog& dialog) {
            // Sampled while the dialog is open. Unlike the set-up pages, it leaves the main window
            // showing behind it.
            visibleBehind = shown.isVisible();
            EXPECT_EQ(dialog.parentWidget(), &shown);
            dialog.RetryField()->setText(QStringLiteral("5"));
            mwtest::Click(dialog.GetDlgItem(CRetryDialog::kOkId));
        });
        mwtest::Click(shown.Button(CMainDlg::kSettingsId));
        EXPECT_TRUE(visibleBehind);
        EXPECT_TRUE(shown.isVisible());
        // The desktop gives the activation back to the window under a closed dialog.
        shown.activateWindow();
        EXPECT_TRUE(mwtest::WaitUntil([&] { return shown.Button(CMainDlg::kFocusSinkId)->hasFocus(); }));
        shown.close();
    });
    EXPECT_EQ(m_app.RetryCount, 5);
    EXPECT_TRUE(m_visits.empty());
}

TEST_F(MainDlgTest, TheCloseBoxEndsTheProgramWhichWritesTheSettingsFile)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's folder, and
    // remove_all clears what an earlier run with the same id left.
    const fs::path folder = fs::temp_directory_path() / ("mw-main-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / "hvsv.ini").string();

    mwtest::StartupDoubles doubles;
    m_app.EndOfJobAction = CMirrorwellApp::kActionShutDown;  // chosen, but no job confirmed it
    int result = 0;
    // The callback stands for the program's run. The settings file is read back only after Start
    // has returned, when the program has ended and written it.
    doubles.Start(m_app, file, [&] {
        CMainDlg window(m_app, Pages());
        result = mwtest::RunModal<CMainDlg>(window, [](CMainDlg& shown) { shown.close(); });
    });
    EXPECT_EQ(result, IDCANCEL);
    std::ifstream in(file, std::ios::binary);
    // Read in binary so that the \r\n line ends are compared as they stand. The file did not exist
    // and the test sets no retry count, so 1 is the application's own value; the chosen end-of-job
    // action does not appear in the file.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "[Retry]\r\nNumber of Retries=1\r\n");
    EXPECT_TRUE(doubles.power.requests.empty());
    fs::remove_all(folder);
}

TEST_F(MainDlgTest, F1AndTheBannersHelpLinkOpenTheUserGuideWithoutAMessage)
{
    mwtest::StartupDoubles doubles;
    // Takes the requests to open a file and records them, so the test can compare which paths were
    // asked for.
    mwtest::RecordingShell shell;
    mwtest::RecordingMessageBox boxes;
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("mw-help-" + std::to_string(::getpid()) + ".ini")).string();
    doubles.Start(m_app, file, [&] {
        CMainDlg window(m_app, Pages());
        mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
            ASSERT_TRUE(mwtest::WaitUntil([&] { return shown.isActiveWindow(); }));
            mwtest::PressKey(&shown, Qt::Key_F1);
            // The Help icon sits 10 pixels from the banner's top right corner.
            QWidget* banner = shown.GetDlgItem(CMainDlg::kBannerId);
            // 10 pixels of margin and 8 more into the icon, from the right and from the top: in a
            // banner 500 pixels wide the click lands at (482, 18).
            mwtest::Click(banner, QPoint(banner->width() - 10 - 8, 10 + 8));
            shown.close();
        });
    });
    std::filesystem::remove(file);
    // Two equal entries, one from F1 and one from the click on the link.
    EXPECT_EQ(shell.opened, (std::vector<std::string>{controls::HelpFilePath(), controls::HelpFilePath()}));
    EXPECT_TRUE(QString::fromStdString(controls::HelpFilePath()).endsWith(QStringLiteral("/hvsv.html")));
    EXPECT_EQ(boxes.Count(), 0u) << "whether the guide opens or not, nothing is said";
}

TEST_F(MainDlgTest, WithoutADesktopViewerTheGuideShowsInTheProgramsOwnWindow)
{
    mwtest::RecordingShell shell;
    // Makes the desktop refuse the file, which is what sends the guide to the program's own
    // viewer.
    shell.opens = false;
    CMainDlg window(m_app, Pages());
    std::string shown;
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& main) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return main.isActiveWindow(); }));
        // Set up before the click, since the viewer is modal and the click returns only once
        // reject() has ended it. The path is copied out because the viewer is gone by the time of
        // the checks.
        mwtest::WhenModalShown<controls::CDocumentViewer>([&](controls::CDocumentViewer& viewer) {
            shown = viewer.Path();
            viewer.reject();
        });
        QWidget* banner = main.GetDlgItem(CMainDlg::kBannerId);
        mwtest::Click(banner, QPoint(banner->width() - 10 - 8, 10 + 8));
        main.close();
    });
    // The desktop is still asked, and asked just once, before the viewer steps in.
    EXPECT_EQ(shell.opened, std::vector<std::string>{controls::HelpFilePath()});
    EXPECT_EQ(shown, controls::HelpFilePath());
}

TEST_F(MainDlgTest, GalleryOfTheFocusedButtons)
{
    CMainDlg window(m_app, Pages());
    mwtest::RunModal<CMainDlg>(window, [&](CMainDlg& shown) {
        ASSERT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, CMainDlg::kFocusSinkId); }));
        // The reference picture, taken while the sink has the focus and no operation button is
        // drawn as focused.
        const QImage home = mwtest::Grab(&shown);
        mwtest::SaveForReview(&shown, QStringLiteral("main-window-home"));
        for (int id : CMainDlg::kOperationButtons) {
            shown.Button(id)->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(mwtest::WaitUntil([&] { return PanelShows(shown, id); }));
            // PanelShows only tells which button the panel has taken up; the short pause lets the
            // repaint finish before the picture is taken.
            mwtest::Pump(20);
            const QImage focused = mwtest::Grab(&shown);
            mwtest::SaveForReview(&shown, QStringLiteral("main-window-focus-%1").arg(id));
            // The button's face and the panel both change.
            const QRect face = shown.Button(id)->geometry();
            const QRect panel = shown.DescriptionPanel()->geometry();
            EXPECT_NE(home.copy(face), focused.copy(face)) << id;
            EXPECT_NE(home.copy(panel), focused.copy(panel)) << id;
        }
        shown.close();
    });
}

}  // namespace
