// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProfileSettings.h"

#include <gtest/gtest.h>

#include "tests/support/common/TestFolder.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Exercises the reading and writing of the INI-style settings file on real files in a folder of
// the fixture's own. SetUp just builds the path and creates nothing, so a test chooses whether a
// file exists beforehand. Tests seed raw bytes, call the platform functions by path, then compare
// the returned value, the bytes left behind or the type of what stands there. Seeding and reading
// back use binary mode, so byte-order marks and CRLF or LF line ends are compared exactly.
class ProfileSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = m_folder.Path(kSettingsFileName);
    }

    const std::string& File() const { return m_file; }
    std::string Folder() const { return m_folder.Folder().string(); }

    void Put(const std::string& content) const
    {
        // Truncating replaces the former content, so a short case leaves no tail of a longer one.
        // The stream closes on return, which flushes the bytes before the code under test opens
        // the file.
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string Content() const
    {
        // A file that cannot be opened yields an empty string and no failure, so a missing file
        // and an empty one look alike here.
        std::ifstream in(m_file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    mwtest::TestFolder m_folder{"mw-ini"};
    std::string m_file;
};

}  // namespace

TEST_F(ProfileSettingsTest, RetryCountIsReadWithTheDecimalTextRule)
{
    struct Case {
        const char* content;
        int expected;
    };
    // An expected 1 means the key was not found and the default applies, while 0 means it was
    // found but holds no digits. For "+12x" the sign and two digits give 12 and the x ends the
    // number.
    const Case cases[] = {
        {"[Retry]\r\nNumber of Retries=3\r\n", 3},
        {"[Retry]\nNumber of Retries=3", 3},                          // LF, no final line end
        {"\xEF\xBB\xBF[Retry]\r\nNumber of Retries=4\r\n", 4},        // byte-order mark
        {"  [ retry ]  \r\n  number OF retries   =   7  \r\n", 7},    // case and blanks
        {"[Retry]\r\nNumber of Retries=\"5\"\r\n", 5},                 // quoted
        {"[Retry]\r\nNumber of Retries=25\r\n", 25},                   // no range limit
        {"[Retry]\r\nNumber of Retries=-4\r\n", -4},
        {"[Retry]\r\nNumber of Retries=+12x\r\n", 12},                 // stops at a non-digit
        {"[Retry]\r\nNumber of Retries=abc\r\n", 0},                   // no digits: 0
        {"[Retry]\r\nNumber of Retries=\r\n", 0},                      // present but empty
        {"[Retry]\r\nNumber of Retries=99999999999\r\n", INT_MAX},     // saturates
        {"[Retry]\r\nNumber of Retries=-99999999999\r\n", INT_MIN},
        {"[Retry]\r\nNumber of Retries=2\r\n[Retry]\r\nNumber of Retries=9\r\n", 2},  // first wins
        {"[Retry]\r\nNumber of Retries=2\r\nNumber of Retries=9\r\n", 2},
        {"[Other]\r\nNumber of Retries=6\r\n[Retry]\r\nCount=2\r\n", 1},   // key elsewhere only
        {"[Retry]\r\n;Number of Retries=9\r\n", 1},                    // comment
        {"Number of Retries=9\r\n", 1},                                // outside any section
        {"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Put(c.content);
        EXPECT_EQ(ReadRetryCount(File()), c.expected);
    }
    // A missing file must behave like a missing key: the count falls back to 1 and the string
    // reader returns the caller's own fallback.
    fs::remove(File());
    EXPECT_EQ(ReadRetryCount(File()), 1);
    EXPECT_EQ(ReadProfileString("Retry", "Number of Retries", "none", File()), "none");
}

TEST_F(ProfileSettingsTest, WritingCreatesTheFileWithCrLfLines)
{
    ASSERT_TRUE(WriteRetryCount(File(), 1));
    EXPECT_EQ(Content(), "[Retry]\r\nNumber of Retries=1\r\n");
    // The second write replaces the value in place: still one header and one key line. The 0 must
    // then read back as 0, not as the default 1.
    ASSERT_TRUE(WriteRetryCount(File(), 0));
    EXPECT_EQ(Content(), "[Retry]\r\nNumber of Retries=0\r\n");
    EXPECT_EQ(ReadRetryCount(File()), 0);
    EXPECT_FALSE(fs::exists(File() + ".tmp"));
}

TEST_F(ProfileSettingsTest, WritingKeepsEveryOtherLineAndTheFilesLineEnds)
{
    // The seed uses LF alone and spells section and key differently from the writer. Matching
    // ignores case, the key line is rewritten in the caller's spelling, and the "[retry]" header
    // stays as it was.
    Put("; kept comment\n"
        "[Window]\n"
        "Left=10\n"
        "[retry]\n"
        "Other=x\n"
        "NUMBER OF RETRIES = 3\n"
        "\n"
        "[Last]\n"
        "A=1\n");
    ASSERT_TRUE(WriteRetryCount(File(), 8));
    EXPECT_EQ(Content(),
              "; kept comment\n"
              "[Window]\n"
              "Left=10\n"
              "[retry]\n"
              "Other=x\n"
              "Number of Retries=8\n"
              "\n"
              "[Last]\n"
              "A=1\n");

    // A new key goes after the section's last line, before the blank line that ends it.
    ASSERT_TRUE(WriteProfileString("Window", "Top", "20", File()));
    // No such section exists yet, so header and key are appended at the end of the file, with LF
    // like the rest. Blanks inside the value survive.
    ASSERT_TRUE(WriteProfileString("New", "Key", "v a l", File()));
    EXPECT_EQ(Content(),
              "; kept comment\n"
              "[Window]\n"
              "Left=10\n"
              "Top=20\n"
              "[retry]\n"
              "Other=x\n"
              "Number of Retries=8\n"
              "\n"
              "[Last]\n"
              "A=1\n"
              "[New]\n"
              "Key=v a l\n");
    EXPECT_EQ(ReadProfileString("new", "key", "", File()), "v a l");
    EXPECT_EQ(ReadProfileInt("Window", "Top", -1, File()), 20);
}

TEST_F(ProfileSettingsTest, WritesThatWouldChangeTheFilesStructureAreRefused)
{
    Put("[Retry]\r\nNumber of Retries=3\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // These texts would read back as something else. A line break in the value would plant a
    // second section, and "Key=Other" with value 1 would read as Key holding "Other=1".
    const Case cases[] = {
        {"Retry", "Number of Retries", "1\r\n[Retry]\r\nNumber of Retries=9"},
        {"Retry", "Number of Retries", "1\n"},
        {"Retry", "Key=Other", "1"},
        {"Retry", "[Retry]", "1"},
        {"Retry", ";comment", "1"},
        {"Retry", " Padded", "1"},
        {"Retry", "", "1"},
        {"Re]try", "Key", "1"},
        {"Re\ntry", "Key", "1"},
        {"", "Key", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(WriteProfileString(c.section, c.key, c.value, File()));
        // The file is not seeded again between rows, so it must stay identical byte for byte after
        // each refusal.
        EXPECT_EQ(Content(), "[Retry]\r\nNumber of Retries=3\r\n");
    }
}

TEST_F(ProfileSettingsTest, UnwritableFolderFailsWithoutAFile)
{
    // The "missing" folder is not created here, and the writer is expected to fail instead of
    // making it.
    const std::string file = Folder() + "/missing/" + kSettingsFileName;
    EXPECT_FALSE(WriteRetryCount(file, 2));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadRetryCount(file), 1);
}

// Whatever stands in place of the settings file is neither read (no hang, no endless read,
// no crash) nor written through; the retry count is the default then.
TEST_F(ProfileSettingsTest, OnlyAPlainFileIsReadOrWritten)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. An ASSERT inside one
        // leaves the lambda, not the test.
        void (*make)(const std::string& file);
        fs::file_type type;  // what stays there
    };
    const Case cases[] = {
        {"folder", [](const std::string& file) { fs::create_directory(file); }, fs::file_type::directory},
        {"FIFO", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
         fs::file_type::character},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, which may be a folder; a link is removed itself, not
        // its target.
        fs::remove_all(File());
        c.make(File());
        EXPECT_EQ(ReadRetryCount(File()), kDefaultRetryCount);
        EXPECT_EQ(ReadProfileString(kRetrySection, kRetryKey, "default", File()), "default");
        EXPECT_FALSE(WriteRetryCount(File(), 5));
        // fs::status follows links, so the link to /dev/zero reports a character device.
        EXPECT_EQ(fs::status(File()).type(), c.type);
        EXPECT_FALSE(fs::exists(File() + ".tmp"));
    }
    fs::remove_all(File());
    // 2 << 20 is 2,097,152 semicolons behind a valid count of 3. Getting the default shows that
    // the size rules out the whole file, even its readable start.
    Put("[Retry]\r\nNumber of Retries=3\r\n" + std::string(2 << 20, ';'));
    EXPECT_EQ(ReadRetryCount(File()), kDefaultRetryCount) << "a file of megabytes is no settings file";
}

TEST_F(ProfileSettingsTest, AStaleTemporaryFileIsReplacedNotWrittenThrough)
{
    const std::string victim = Folder() + "/victim";
    std::ofstream(victim) << "keep";
    // A writer that simply opened the temporary name would truncate the victim through this link.
    fs::create_symlink(victim, File() + ".tmp");
    Put("[Retry]\r\nNumber of Retries=3\r\n");
    ASSERT_TRUE(WriteRetryCount(File(), 7));
    EXPECT_EQ(ReadRetryCount(File()), 7);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep");
    // fs::exists follows links and the victim still exists, so false here means the link itself is
    // gone.
    EXPECT_FALSE(fs::exists(File() + ".tmp"));
}
