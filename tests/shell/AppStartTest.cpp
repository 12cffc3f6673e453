// SPDX-License-Identifier: GPL-3.0-or-later
// The start routine: the settings file read at start and written at the end, the
// single-instance check, the power action after the settings, activation requests.
#include "shell/MirrorwellApp.h"

#include "platform/ProfileSettings.h"
#include "tests/shell/ShellDoubles.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using platform::PowerAction;

namespace {

// Gives each test its own folder and settings file, and start-up doubles in place of the real
// services. The folder name holds the process id and the test name, so tests that run side by side
// in several processes do not touch each other's file.
class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("mw-app-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would otherwise bring its
        // settings file into this test.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_file = (m_folder / platform::kSettingsFileName).string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        // A test may have taken permissions away, so they are given back before the folder is
        // removed. The error code overloads keep a failure here from throwing out of the teardown.
        fs::permissions(m_folder, fs::perms::owner_all, ignored);
        if (fs::exists(m_file, ignored))
            fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write, ignored);
        fs::remove_all(m_folder, ignored);
    }

    void Put(const std::string& content) const
    {
        // Binary mode here and in Content keeps the line ends as they are, so the tests can
        // compare the \r\n of the file byte for byte.
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // No value means that the file could not be opened, which is not the same as an empty string
    // for an empty file. Tests use the difference to check that no file was written.
    std::optional<std::string> Content() const
    {
        std::ifstream in(m_file, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Runs the start routine; <mainWindow> stands for the main window's modal run.
    bool Start(CMirrorwellApp& app, const std::function<void(CMirrorwellApp&)>& mainWindow = {})
    {
        // m_file is read at the time of the call, so a test can point it elsewhere before it
        // starts the app.
        return m_doubles.Start(app, m_file, [&] {
            ++m_mainWindowRuns;
            if (mainWindow)
                mainWindow(app);
        });
    }

    mwtest::StartupDoubles m_doubles;
    // This and m_power refer to parts of m_doubles, so what a test sets or clears through them is
    // what the next start works with.
    mwtest::FakeSingleInstance& m_instance = m_doubles.instance;
    mwtest::RecordingPower& m_power = m_doubles.power;
    mwtest::RecordingMessageBox m_boxes;
    int m_mainWindowRuns = 0;
    fs::path m_folder;
    std::string m_file;
};

TEST_F(AppStartTest, RetryCountComesFromTheSettingsFileAndGoesBackAtTheEnd)
{
    const std::string kOthers = "; kept as it is\r\n[Window]\r\nLeft=10\r\n";
    // The cases tell a missing value from an unreadable one: no file or no key gives the default
    // 1, while letters give 0. For " -4x" the blank is skipped and reading stops at the x, which
    // gives -4. With 99 zeros before it, the 7 is the hundredth character and is cut off, so the
    // result is 0 and not 7.
    const struct {
        const char* name;
        std::optional<std::string> before;
        int read;
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, 1, "[Retry]\r\nNumber of Retries=1\r\n"},
        {"no key", "[Retry]\r\n", 1, "[Retry]\r\nNumber of Retries=1\r\n"},
        {"letters", "[Retry]\r\nNumber of Retries=abc\r\n", 0, "[Retry]\r\nNumber of Retries=0\r\n"},
        {"beyond the dialog's range", "[Retry]\r\nNumber of Retries=25\r\n", 25,
         "[Retry]\r\nNumber of Retries=25\r\n"},
        {"negative", "[Retry]\r\nNumber of Retries= -4x\r\n", -4, "[Retry]\r\nNumber of Retries=-4\r\n"},
        {"only 99 characters count", "[Retry]\r\nNumber of Retries=" + std::string(99, '0') + "7\r\n", 0,
         "[Retry]\r\nNumber of Retries=0\r\n"},
        {"other sections, keys and comments", kOthers + "[Retry]\r\nOther=x\r\nNumber of Retries=3\r\n", 3,
         kOthers + "[Retry]\r\nOther=x\r\nNumber of Retries=3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file that the case before it wrote.
        fs::remove(m_file);
        if (c.before)
            Put(*c.before);
        CMirrorwellApp app;
        // Stays empty if the main window never runs, so the comparison with c.read then fails and
        // cannot pass on a leftover number.
        std::optional<int> seen;
        std::optional<std::string> fileWhileRunning;
        // The start routine returns false after a complete run as well, so its result does not
        // tell whether the main window ran. The values caught inside the callback do.
        EXPECT_FALSE(Start(app, [&](CMirrorwellApp& running) {
            seen = running.RetryCount;
            fileWhileRunning = Content();
        }));
        EXPECT_EQ(seen, c.read);
        EXPECT_EQ(fileWhileRunning, c.before) << "the file is written only at the end";
        EXPECT_EQ(Content(), c.after);
    }
    EXPECT_EQ(m_boxes.Count(), 0u);
    EXPECT_TRUE(m_power.requests.empty());
}

TEST_F(AppStartTest, AValueChangedWhileRunningIsWrittenNextToTheOtherLines)
{
    Put("[Other]\r\nA=1\r\n[Retry]\r\nNumber of Retries=25\r\nB=2\r\n");
    CMirrorwellApp app;
    // Only the number may change: the other section, the key B after it and the order of the lines
    // must come out as they went in.
    Start(app, [](CMirrorwellApp& running) { running.RetryCount = 7; });
    EXPECT_EQ(Content(), "[Other]\r\nA=1\r\n[Retry]\r\nNumber of Retries=7\r\nB=2\r\n");
}

TEST_F(AppStartTest, AReadOnlySettingsFileKeepsItsValueWithoutAMessage)
{
    const std::string kBefore = "[Retry]\r\nNumber of Retries=4\r\n";
    Put(kBefore);
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    CMirrorwellApp app;
    Start(app, [](CMirrorwellApp& running) { running.RetryCount = 9; });
    EXPECT_EQ(Content(), kBefore);

    // A new app object, so that the 4 can only come from the file and not from the 9 still held by
    // the first one.
    CMirrorwellApp next;
    int seen = -1;
    Start(next, [&](CMirrorwellApp& running) { seen = running.RetryCount; });
    EXPECT_EQ(seen, 4) << "the next start reads the old value";
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(AppStartTest, AnUnwritableFolderLeavesNoFileAndTheDefaultNextStart)
{
    // A folder that cannot be made into one: the settings go nowhere, and nothing is said.
    Put("not a folder");
    // The settings path now runs through the plain file written above, as if that were a folder.
    // Neither the file nor its folder can be created there, whatever rights the user running the
    // test has.
    m_file = (m_folder / platform::kSettingsFileName / platform::kSettingsFileName).string();
    CMirrorwellApp app;
    Start(app, [](CMirrorwellApp& running) { running.RetryCount = 9; });
    CMirrorwellApp next;
    int seen = -1;
    Start(next, [&](CMirrorwellApp& running) { seen = running.RetryCount; });
    // The same default as with no file at all, which shows that the 9 was not stored anywhere.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(AppStartTest, ThePowerActionFollowsTheSettingsOnlyWhenChosenAndConfirmed)
{
    // All pairings of the actions 0 to 2 with confirmed or not, and a confirmed 3 as an action out
    // of range. Only a confirmed 1 or 2 may lead to a request.
    const struct {
        int action;
        int confirmed;
        std::optional<PowerAction> expected;
    } cases[] = {
        {0, 0, std::nullopt},
        {1, 0, std::nullopt},  // countdown cancelled: the choice is lost
        {2, 0, std::nullopt},
        {0, 1, std::nullopt},
        {1, 1, PowerAction::Restart},
        {2, 1, PowerAction::ShutDown},
        {3, 1, std::nullopt},  // only restart and shut down are offered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << c.action << ", confirmed " << c.confirmed);
        fs::remove(m_file);
        // The doubles outlive the loop's app objects, so their records are emptied to keep one
        // case from counting the requests and calls of the last.
        m_power.requests.clear();
        m_instance.calls.clear();
        std::optional<std::string> fileAtRequest;
        std::vector<std::string> callsAtRequest;
        // Takes its copies at the moment of the request. After Start has returned, the file and
        // the calls would look the same whichever came first, so the order could not be checked.
        m_power.observe = [&] {
            fileAtRequest = Content();
            callsAtRequest = m_instance.calls;
        };
        CMirrorwellApp app;
        Start(app, [&](CMirrorwellApp& running) {
            running.RetryCount = 6;
            running.EndOfJobAction = c.action;
            running.EndActionConfirmed = c.confirmed;
            running.ExitRequested = c.confirmed;
        });
        if (!c.expected) {
            EXPECT_TRUE(m_power.requests.empty());
            continue;
        }
        // Must hold before the next line reads the first element.
        ASSERT_EQ(m_power.requests.size(), 1u);
        EXPECT_EQ(m_power.requests[0], *c.expected);
        EXPECT_EQ(fileAtRequest, "[Retry]\r\nNumber of Retries=6\r\n") << "settings first, then the power action";
        EXPECT_EQ(callsAtRequest.back(), "stop listening") << "no copy is answered any more";
    }
}

TEST_F(AppStartTest, ABusyCheckEndsTheStartSilently)
{
    m_instance.lockFree = false;
    CMirrorwellApp app;
    EXPECT_FALSE(Start(app));
    // The list ends with the failed lock: nothing is asked, and there is no unlock because the
    // lock was never obtained.
    EXPECT_EQ(m_instance.calls, (std::vector<std::string>{"lock 1000"}));
    EXPECT_EQ(m_mainWindowRuns, 0);
    EXPECT_FALSE(Content().has_value());
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(AppStartTest, ARunningCopyIsAskedForwardAndThisOneEndsWithoutWritingSettings)
{
    Put("[Retry]\r\nNumber of Retries=5\r\n");
    m_instance.otherCopyRuns = true;
    CMirrorwellApp app;
    EXPECT_FALSE(Start(app));
    // The lock is given back although this copy ends, and "listen" is absent because the running
    // copy is the one that answers requests.
    EXPECT_EQ(m_instance.calls, (std::vector<std::string>{"lock 1000", "ask", "unlock"}));
    EXPECT_EQ(m_mainWindowRuns, 0);
    EXPECT_EQ(Content(), "[Retry]\r\nNumber of Retries=5\r\n");
    EXPECT_TRUE(m_power.requests.empty());
}

// The running copy's windows come forward where it runs: a copy started at another display
// or in another session says where that is before it ends; at the same place it ends as
// silently as before, and so it does when the running copy does not say where it is.
TEST_F(AppStartTest, ACopyRunningElsewhereIsNamedBeforeThisOneEnds)
{
    using platform::DisplayPlace;
    const DisplayPlace here{":1", "4"};
    // The display is compared before the session: another display is named by its number even
    // though the session differs too, and the session is mentioned only when the display is the
    // same. A running copy with an empty session counts as unknown and gives no box, as does one
    // with no place at all.
    const struct {
        std::optional<DisplayPlace> there;
        std::string named;  // in the text; empty: no box
    } cases[] = {
        {DisplayPlace{":0", "3"}, "another display (:0)"},
        {DisplayPlace{":1", "3"}, "another display (another session)"},
        {DisplayPlace{":1", "4"}, ""},
        {DisplayPlace{":1", ""}, ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // The boxes add up over the loop, so without this the count of 1 would hold only for the
        // first case that shows one.
        m_boxes.Clear();
        m_instance.otherCopyRuns = true;
        m_instance.runningPlace = c.there;
        CMirrorwellApp app;
        // Calls the doubles directly, because the fixture's own Start has no parameter for the
        // place of this copy. The empty braces leave the activation handler unset.
        EXPECT_FALSE(m_doubles.Start(app, m_file, [&] { ++m_mainWindowRuns; }, {}, here));
        EXPECT_EQ(m_mainWindowRuns, 0);
        if (c.named.empty()) {
            EXPECT_EQ(m_boxes.Count(), 0u);
            continue;
        }
        ASSERT_EQ(m_boxes.Count(), 1u);
        EXPECT_EQ(m_boxes.Last().caption, "Information");
        EXPECT_EQ(m_boxes.Last().icon, platform::MsgIcon::Information);
        EXPECT_NE(m_boxes.Last().text.find("already runs for this user on " + c.named), std::string::npos)
            << m_boxes.Last().text;
    }
    EXPECT_FALSE(Content().has_value()) << "no settings written";
}

TEST_F(AppStartTest, AFirstCopyListensFromBeforeItsCheckEndsUntilItsWindowsAreGone)
{
    CMirrorwellApp app;
    std::vector<std::string> callsWhileRunning;
    Start(app, [&](CMirrorwellApp&) { callsWhileRunning = m_instance.calls; });
    // "listen" has to come before "unlock". Another copy may be waiting for the lock and asks as
    // soon as it gets it, so in the other order it could find nobody listening and take itself for
    // the first.
    EXPECT_EQ(callsWhileRunning, (std::vector<std::string>{"lock 1000", "ask", "listen", "unlock"}));
    EXPECT_EQ(m_instance.calls.back(), "stop listening");
}

TEST_F(AppStartTest, ActivationRequestsAreHandledOnTheUserInterfaceThread)
{
    QThread* uiThread = QApplication::instance()->thread();
    // A plain int is enough while activations are handled on this thread, which is what the test
    // goes on to check.
    int activations = 0;
    bool onUiThread = false;
    CMirrorwellApp app;
    m_doubles.Start(
        app, m_file,
        [&] {
            // The request comes in on the service's own thread, as a later copy's would.
            std::thread request(m_instance.onActivate);
            // This blocks the user interface thread, so onActivate must return without waiting for
            // the activation to be handled, or the two would wait for each other. That is why the
            // activation itself is awaited only afterwards.
            request.join();
            EXPECT_TRUE(mwtest::WaitUntil([&] { return activations == 1; }));
        },
        [&] {
            ++activations;
            onUiThread = QThread::currentThread() == uiThread;
        });
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(onUiThread);
}

}  // namespace
