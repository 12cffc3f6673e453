// SPDX-License-Identifier: GPL-3.0-or-later
// The job log files, the entries made of the engine's messages, and one job's log through
// both.
#include "job/JobLogFile.h"

#include "engine/Notifications.h"
#include "job/JobLog.h"
#include "platform/MessageBox.h"
#include "tests/support/common/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks the text of the job logs down to the byte, in three layers: the static formatting
// functions, the two files written from them, and a job's log that turns engine messages into
// entries. Each job has a header followed by entries; the job log holds the current job alone,
// while the main log keeps growing. Expected contents are mostly built with HeaderText and
// EntryLine, whose own output is pinned against literal strings in separate tests. The file tests
// use a folder of their own and also check which message boxes were shown.
const std::string kSeparator = std::string(86, '-') + "\r\n";

using mwtest::RecordingMessageBox;

// Gives each test an empty folder and records the message boxes, so a test can tell both what was
// written and whether the user was told of a failure.
class JobLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("mw-joblog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat between runs, and leftovers of a run that broke off would
        // show up in the main log, which is appended to.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Folder() const { return m_folder.string(); }

    // Binary mode keeps the "\r\n" line ends as written. A file that cannot be opened reads as an
    // empty string, so an empty result does not prove that the file exists.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    RecordingMessageBox m_boxes;

private:
    fs::path m_folder;
};

PHYSIACALMEDIA Drive(int number)
{
    PHYSIACALMEDIA drive;
    drive.DriveNumber = number;
    drive.DriveName = "Drive #  " + std::to_string(number);
    return drive;
}

// Takes the drive by value, so the caller's record stays without a path.
PHYSIACALMEDIA WithImage(PHYSIACALMEDIA drive, const std::string& path)
{
    drive.ImagePath = path;
    return drive;
}

// The titles are padded to 24 characters each, the width of the cells in the entries below them.
const std::string kColumnLine =
    "Event                   Sector Number           Time                    \r\n";

}  // namespace

TEST_F(JobLogFileTest, HeaderOfEachJobMode)
{
    struct Case {
        int32_t mode;
        PHYSIACALMEDIA source;
        std::optional<PHYSIACALMEDIA> destination;
        std::string nameLines;
    };
    // Where an image file is one side of the job, its path is printed and the name of its drive,
    // "Drive #  0", must not appear. The blank before "Destination drive" is part of the format;
    // "Destination path" has none.
    const Case cases[] = {
        {kJobClone, Drive(1), Drive(2),
         "Process name : Cloning\r\n"
         "Source drive : Drive #  1\r\n"
         " Destination drive : Drive #  2\r\n"},
        {kJobCreateImage, Drive(1), WithImage(Drive(0), "/srv/images/disk1.hvim"),
         "Process name : Imaging\r\n"
         "Source drive : Drive #  1\r\n"
         "Destination path : /srv/images/disk1.hvim\r\n"},
        // The source caption already ends with a colon, so the colon stands twice.
        {kJobRestoreImage, WithImage(Drive(0), "/srv/images/disk1.hvim"), Drive(3),
         "Process name : Restore Image\r\n"
         "Source path           : : /srv/images/disk1.hvim\r\n"
         " Destination drive : Drive #  3\r\n"},
        // A surface scan has no destination line.
        {kJobSurfaceScan, Drive(4), std::nullopt,
         "Process name : Surface scan\r\n"
         "Source drive : Drive #  4\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // No destination is passed as a null pointer, which the surface scan relies on.
        const PHYSIACALMEDIA* destination = c.destination ? &*c.destination : nullptr;
        const std::string expected = kSeparator + c.nameLines + kSeparator + kColumnLine + kSeparator;
        EXPECT_EQ(CJobLogFile::HeaderText(c.mode, c.source, destination), expected);

        // All cases write to the same folder, so the exact comparison below also shows that a new
        // header replaces the job log of the case before.
        CJobLogFile log(Folder());
        ASSERT_TRUE(log.WriteHeader(c.mode, c.source, destination));
        EXPECT_EQ(Read(log.JobLogPath()), expected);
    }
    EXPECT_TRUE(m_boxes.Shown().empty());
}

// A path or a drive's text with a line break or a terminal's control characters writes one
// line of its own with them escaped: no line of the log can be forged through a file name.
TEST_F(JobLogFileTest, ControlCharactersOfPathsAndDriveTextsAreShownEscaped)
{
    // A backslash is doubled so that a typed "\n" cannot be confused with an escaped line break.
    // The bytes C2 9B are the UTF-8 form of the control character U+009B and are escaped as one;
    // C3 A9 is an ordinary letter and stays. The literal is split before "2J" because the hex
    // escape would otherwise take in the 2.
    const struct {
        std::string text;
        std::string shown;
    } texts[] = {
        {"/srv/a\r\nRead error @               0", "/srv/a\\r\\nRead error @               0"},
        {"Drive \x1b[2J\x07\x7f", "Drive \\x1b[2J\\x07\\x7f"},
        {"tab\there\\n", "tab\\there\\\\n"},
        {"csi \xc2\x9b" "2J, but \xc3\xa9 stays", "csi \\u009b2J, but \xc3\xa9 stays"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.shown);
        EXPECT_EQ(CJobLogFile::Escaped(t.text), t.shown);
    }
    PHYSIACALMEDIA source = Drive(1);
    source.DriveName = texts[1].text;
    const PHYSIACALMEDIA destination = WithImage(Drive(0), texts[0].text);
    CJobLogFile log(Folder());
    ASSERT_TRUE(log.WriteHeader(kJobCreateImage, source, &destination));
    // A real entry with the same event text as the forged one, to be counted as the only entry
    // line.
    ASSERT_TRUE(log.AppendEntry(CLogInformation{kLogKindError, "Read error @", "5", "1 : 2 : 3"}));
    const std::string written = Read(log.JobLogPath());
    EXPECT_NE(written.find("Source drive : " + texts[1].shown + "\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Destination path : " + texts[0].shown + "\r\n"), std::string::npos) << written;
    // Seven lines of the header and one entry: every line end is the file's own.
    size_t lines = 0;
    // Steps over both characters of each line end.
    for (size_t at = written.find("\r\n"); at != std::string::npos; at = written.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 8u);
    // As many "\n" as "\r\n" means that no bare line feed got through.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 8);
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
}

TEST_F(JobLogFileTest, EntryCellsArePaddedTo24AndLongerTextsWrittenWholeWithABlankAfter)
{
    // "Read error @" has 12 characters and gets 12 blanks, "1234" gets 20 and the 9 characters of
    // the time get 15: three cells of 24.
    const CLogInformation badSector{kLogKindError, "Read error @", "1234", FormatLogTime(9, 5, 7)};
    EXPECT_EQ(CJobLogFile::EntryLine(badSector),
              "Read error @" + std::string(12, ' ') + "1234" + std::string(20, ' ') + "9 : 5 : 7" +
                  std::string(15, ' '));

    // Three characters over the cell width: nothing is cut, and one blank keeps the event apart
    // from the sector. The later cells keep their width, so this line has 27 + 1 + 24 + 24 = 76
    // characters instead of 72.
    const std::string longEvent = "Destination drive unplugged";  // 27 characters
    const CLogInformation unplugged{kLogKindError, longEvent, "0", "23 : 59 : 59"};
    EXPECT_EQ(CJobLogFile::EntryLine(unplugged),
              longEvent + " 0" + std::string(23, ' ') + "23 : 59 : 59" + std::string(12, ' '));

    // An entry needs no header before it: appending creates both files and gives them the same
    // line.
    CJobLogFile log(Folder());
    ASSERT_TRUE(log.AppendEntry(badSector));
    const std::string expectedLine = CJobLogFile::EntryLine(badSector) + "\r\n";
    EXPECT_EQ(Read(log.JobLogPath()), expectedLine);
    EXPECT_EQ(Read(log.MainLogPath()), expectedLine);
}

// Matched against the whole text, so "09" fails as an hour, minute or second. 60 is allowed
// because tm_sec can hold a leap second.
const std::regex kLogTimePattern(
    "([0-9]|1[0-9]|2[0-3]) : ([0-9]|[1-5][0-9]) : ([0-9]|[1-5][0-9]|60)");

TEST(LogInformation, EngineMessagesBecomeEntriesWithTheirTextKindAndFullSector)
{
    struct Case {
        uint32_t message;
        const char* event;
        int32_t kind;
    };
    const Case cases[] = {
        {WM_JOB_STARTED, "Started", kLogKindEvent},
        {WM_JOB_PAUSED, "Paused", kLogKindEvent},
        {WM_JOB_RESUMED, "Resumed", kLogKindEvent},
        {WM_JOB_ABORTED, "Aborted", kLogKindEvent},
        {WM_BAD_SECTOR, "Read error @", kLogKindError},
        {WM_WRITE_ERROR, "Write error @", kLogKindError},
        {WM_VERIFY_STARTED, "Verify started", kLogKindEvent},
        {WM_VERIFY_ERROR, "Verify error @", kLogKindError},
        {WM_SOURCE_LOST, "Source drive unplugged", kLogKindError},
        {WM_DESTINATION_LOST, "Destination drive unplugged", kLogKindError},
        {WM_JOB_FINISHED, "Completed", kLogKindCompletion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // wParam 1, lParam 5: sector 2^32 + 5, written in full.
        const auto entry = MakeLogEntry(c.message, 1, 5);
        // Has to stop the test on failure, because the entry is dereferenced next.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->LogEvent, c.event);
        EXPECT_EQ(entry->LogKind, c.kind);
        EXPECT_EQ(entry->LogSector, "4294967301");
        // Local time now, hour, minute and second without leading zeros.
        EXPECT_TRUE(std::regex_match(entry->LogTime, kLogTimePattern)) << entry->LogTime;
    }
    // Progress messages give no entry, which keeps them out of the log.
    EXPECT_FALSE(MakeLogEntry(WM_SOURCE_PROGRESS, 0, 1).has_value());
    EXPECT_FALSE(MakeLogEntry(WM_DESTINATION_PROGRESS, 0, 1).has_value());

    // The halves are unsigned: a low half with all bits set must not turn into -1, and both halves
    // full give 2^64 - 1.
    EXPECT_EQ(FormatLogSector(0, 0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(FormatLogSector(0xFFFFFFFFu, 0xFFFFFFFFu), "18446744073709551615");
    EXPECT_EQ(FormatLogTime(0, 0, 0), "0 : 0 : 0");
    EXPECT_EQ(FormatLogTime(9, 5, 7), "9 : 5 : 7");
}

TEST_F(JobLogFileTest, EachJobRestartsTheJobLogWhileTheMainLogKeepsEveryJob)
{
    CJobLogFile log(Folder());
    const PHYSIACALMEDIA first = Drive(1), second = Drive(2), scanned = Drive(5);
    const CLogInformation started{kLogKindEvent, "Started", "0", "10 : 0 : 0"};
    const CLogInformation completed{kLogKindCompletion, "Completed", "2048", "10 : 0 : 9"};

    ASSERT_TRUE(log.WriteHeader(kJobClone, first, &second));
    ASSERT_TRUE(log.AppendEntry(started));
    ASSERT_TRUE(log.AppendEntry(completed));
    ASSERT_TRUE(log.WriteHeader(kJobSurfaceScan, scanned, nullptr));
    ASSERT_TRUE(log.AppendEntry(started));

    // EntryLine returns the line without its end; the "\r\n" is added on writing.
    const auto line = [](const CLogInformation& e) { return CJobLogFile::EntryLine(e) + "\r\n"; };
    const std::string cloneJob = CJobLogFile::HeaderText(kJobClone, first, &second) + line(started) +
                                 line(completed);
    const std::string scanJob = CJobLogFile::HeaderText(kJobSurfaceScan, scanned, nullptr) + line(started);
    // The main log has the clone job and then the scan, with nothing between them; the job log was
    // started afresh by the second WriteHeader.
    EXPECT_EQ(Read(log.MainLogPath()), cloneJob + scanJob);
    EXPECT_EQ(Read(log.JobLogPath()), scanJob);
    EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(JobLogFileTest, MainLogOfAnEarlierRunIsAppendedTo)
{
    {
        // The name is spelled out, so renaming the main log fails this test. The block closes the
        // stream, which puts the text on disk before the log appends to it.
        std::ofstream earlier(Folder() + "/SectorVault_Main.log", std::ios::binary);
        earlier << "earlier run\r\n";
    }
    CJobLogFile log(Folder());
    const PHYSIACALMEDIA drive = Drive(7);
    ASSERT_TRUE(log.WriteHeader(kJobSurfaceScan, drive, nullptr));
    EXPECT_EQ(Read(log.MainLogPath()),
              "earlier run\r\n" + CJobLogFile::HeaderText(kJobSurfaceScan, drive, nullptr));
}

TEST_F(JobLogFileTest, FileThatCannotBeOpenedShowsTheBoxAndNothingIsWritten)
{
    const PHYSIACALMEDIA source = Drive(1), destination = Drive(2);
    const CLogInformation entry{kLogKindEvent, "Started", "0", "1 : 2 : 3"};
    // The count is the total since the test began, not since the last check. One box is expected
    // for each failed call, even when neither of the two files can be opened.
    const auto expectBox = [&](size_t count) {
        ASSERT_EQ(m_boxes.Shown().size(), count);
        for (const auto& box : m_boxes.Shown()) {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.text, "Unable to create Log file");
            EXPECT_EQ(box.icon, platform::MsgIcon::Error);
        }
    };

    // A folder that does not exist: neither file can be created.
    CJobLogFile missing(Folder() + "/no-such-folder");
    EXPECT_FALSE(missing.WriteHeader(kJobClone, source, &destination));
    EXPECT_FALSE(missing.AppendEntry(entry));
    expectBox(2);
    // A missing folder is not created on the way.
    EXPECT_FALSE(fs::exists(missing.MainLogPath()));

    // Only the job log cannot be opened (a folder stands in its place): the main log, which
    // opens, must not get the line either.
    CJobLogFile log(Folder());
    // A folder cannot be opened for writing as a file, even by root, so this fails whatever rights
    // the tests run with.
    fs::create_directory(log.JobLogPath());
    EXPECT_FALSE(log.WriteHeader(kJobClone, source, &destination));
    EXPECT_FALSE(log.AppendEntry(entry));
    expectBox(4);
    // Holds whether the main log was created empty or not at all; what counts is that the two logs
    // do not drift apart.
    EXPECT_EQ(Read(log.MainLogPath()), "");
}

TEST_F(JobLogFileTest, AJobsLogStartsWithItsHeaderAndShowsEachEntryBeforeTheFilesHaveIt)
{
    CJobLogFile files(Folder());
    const PHYSIACALMEDIA source = Drive(1), destination = Drive(2);
    // Nothing here calls WriteHeader, so the header found in the files below has to come from
    // CJobLog.
    const CJobLog log(files, kJobClone, source, &destination);
    std::vector<std::string> shown;
    // Reads the job log at the moment of the call, which is what proves the order; looking after
    // Record returned could not.
    const auto show = [&](const CLogInformation& entry) {
        // Each entry is seen before it reaches the files.
        EXPECT_EQ(Read(files.JobLogPath()).find(CJobLogFile::EntryLine(entry)), std::string::npos);
        shown.push_back(entry.LogEvent);
    };

    ASSERT_TRUE(log.Record(WM_JOB_STARTED, 0, 0, show).has_value());
    EXPECT_FALSE(log.Record(WM_SOURCE_PROGRESS, 3, 1, show).has_value()) << "progress is not logged";
    // The callback can be left out: the entry is still returned and written, but does not join the
    // shown list.
    const auto bad = log.Record(WM_BAD_SECTOR, 0, 77);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->LogSector, "77");

    const std::string header = CJobLogFile::HeaderText(kJobClone, source, &destination);
    const std::string job = Read(files.JobLogPath());
    // rfind with position 0 tests for a prefix: the header must be the very start of the file.
    EXPECT_EQ(job.rfind(header, 0), 0u) << job;
    const std::string entries = job.substr(header.size());
    // Three messages were recorded but only two lines exist, because the progress message wrote
    // none.
    ASSERT_EQ(std::count(entries.begin(), entries.end(), '\n'), 2) << entries;
    EXPECT_EQ(entries.rfind("Started ", 0), 0u) << entries;
    EXPECT_NE(entries.find("Read error @"), std::string::npos) << entries;
    EXPECT_EQ(Read(files.MainLogPath()), job);
    // Neither the progress message nor the entry recorded without a callback may appear here.
    EXPECT_EQ(shown, (std::vector<std::string>{"Started"}));
    EXPECT_TRUE(m_boxes.Shown().empty());
}
