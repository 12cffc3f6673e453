// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder of a run as root on behalf of another user (pkexec, sudo): which user
// that is, the user's state folder made with the user's own rights, and files written there
// that belong to the user and never follow a link planted in their place. Needs root.
#include "job/JobLogFile.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/RunUser.h"
#include "tests/support/devices/BlockDevices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls the platform functions as root and checks owners, modes and contents on real files in
// temporary folders. The folder tests hand a temporary home to uid 65534 and pass that account or
// a path in directly, while the user lookup test goes through environment variables that are
// restored after each case. Without root the tests skip, because changing a file's owner needs it.
constexpr uint32_t kNobody = 65534;
constexpr uint32_t kNogroup = 65534;

// GTEST_SKIP returns from the function it expands in, so this belongs directly in a test body or
// SetUp; a skip in SetUp also keeps the test body from running.
#define MW_REQUIRE_ROOT()                              \
    do {                                               \
        if (geteuid() != 0)                            \
            GTEST_SKIP() << "needs root (file owners)"; \
    } while (0)

// Sets (or, for nullopt, removes) an environment variable for the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // The old value is copied before setenv runs, because that call may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        // An empty optional means the variable was not set before, so it is removed again and not
        // left as an empty string.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // A copy would restore the old value a second time, at the end of its own lifetime.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Just the pointer is kept, so the name must outlive this object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Uses lstat, so a link reports its own owner and type, not its target's. On failure the zeroed
// struct is still returned, with the failure already recorded.
struct stat Stat(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A home folder that belongs to nobody, as a person's home belongs to them.
class UsersHome : public testing::Test {
protected:
    void SetUp() override
    {
        MW_REQUIRE_ROOT();
        ASSERT_EQ(chown(m_home.Path().c_str(), kNobody, kNogroup), 0);
    }
    // The account is built by hand, not looked up, so that the temporary folder serves as its
    // home.
    platform::UserAccount User() const { return {kNobody, kNogroup, m_home.Path()}; }

    mwtest::TempDir m_home;
};

}  // namespace

// Without a login uid of the session (the rules with one: RootRunOrigin in RootRunTest).
TEST(InvokingUser, IsTheUserWhoStartedTheRootRunThroughPkexecOrSudo)
{
    MW_REQUIRE_ROOT();
    if (platform::ThisRunsOrigin().loginUid)
        GTEST_SKIP() << "this process has a login uid";
    // The expected group and home come from the password database, so the account must be listed
    // there.
    const passwd* nobody = getpwuid(kNobody);
    ASSERT_NE(nobody, nullptr);
    const std::optional<std::string> none;
    // An unset variable and an empty one are different inputs, hence the optionals. 4294967295 is
    // the 32-bit form of -1, which is no valid uid, and 99999999999 does not fit in 32 bits.
    const struct {
        std::optional<std::string> pkexec;
        std::optional<std::string> sudo;
        std::optional<uint32_t> user;
    } cases[] = {
        {"65534", none, kNobody},
        {none, "65534", kNobody},
        {"65534", "0", std::nullopt},  // two claims that disagree name nobody
        {"65534", "65534", kNobody},
        {none, none, std::nullopt},
        {"0", none, std::nullopt},  // root started it for root
        {"", none, std::nullopt},
        {"65534x", none, std::nullopt},
        {"-1", none, std::nullopt},
        {"4294967295", none, std::nullopt},
        {"99999999999", none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pkexec.value_or("unset") + " / " + c.sudo.value_or("unset"));
        // Both variables are put in a known state for each row, since a test started through sudo
        // inherits SUDO_UID.
        ScopedVariable pkexec("PKEXEC_UID", c.pkexec);
        ScopedVariable sudo("SUDO_UID", c.sudo);
        const std::optional<platform::UserAccount> user = platform::InvokingUser();
        // Ends the test on a mismatch, so c.user holds a value wherever it is dereferenced below.
        ASSERT_EQ(user.has_value(), c.user.has_value());
        if (user) {
            EXPECT_EQ(user->uid, *c.user);
            EXPECT_EQ(user->gid, nobody->pw_gid);
            EXPECT_EQ(user->home, nobody->pw_dir);
        }
    }
}

TEST_F(UsersHome, StateFolderIsMadeWithTheUsersRightsAndBelongsToThem)
{
    const std::string folder = platform::StateFolderOf(User());
    ASSERT_EQ(folder, m_home.File(".local/state/mirrorwell"));
    // The parents are checked too: one left to root with mode 0700 would lock the user out of the
    // folder below it.
    for (const std::string& made : {m_home.File(".local"), m_home.File(".local/state"), folder}) {
        const struct stat info = Stat(made);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_uid, kNobody) << made;
        EXPECT_EQ(info.st_gid, kNogroup) << made;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // A second run finds it in place.
    EXPECT_EQ(platform::StateFolderOf(User()), folder);
}

TEST_F(UsersHome, StateFolderNeverFollowsALinkOutOfTheUsersReach)
{
    mwtest::TempDir rootsOwn;  // 0700, root's
    ASSERT_EQ(symlink(rootsOwn.Path().c_str(), m_home.File(".local").c_str()), 0);
    // Root could enter the link's target but the user cannot, so the empty result shows that the
    // user's rights were applied.
    EXPECT_EQ(platform::StateFolderOf(User()), "");
    EXPECT_TRUE(std::filesystem::is_empty(rootsOwn.Path()));
}

TEST_F(UsersHome, FilesRootWritesInTheUsersFolderBelongToTheUser)
{
    const std::string file = m_home.File("SectorVault.log");
    std::FILE* out = platform::OpenFileForWrite(file, true);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fputs("one\n", out), 1);
    ASSERT_EQ(std::fclose(out), 0);
    // The call received a path and no account, yet the file belongs to the folder's owner and not
    // to root, who runs the process.
    EXPECT_EQ(Stat(file).st_uid, kNobody);
    EXPECT_EQ(Stat(file).st_gid, kNogroup);

    out = platform::OpenFileForWrite(file, true);  // appends
    ASSERT_NE(out, nullptr);
    std::fputs("two\n", out);
    std::fclose(out);
    EXPECT_EQ(Text(file), "one\ntwo\n");
    out = platform::OpenFileForWrite(file, false);  // starts from empty
    ASSERT_NE(out, nullptr);
    std::fputs("three\n", out);
    std::fclose(out);
    EXPECT_EQ(Text(file), "three\n");

    // In root's own folder the file stays root's.
    mwtest::TempDir rootsOwn;
    // The same call in a folder of root's gives uid 0, so the owner follows the folder.
    out = platform::OpenFileForWrite(rootsOwn.File("SectorVault.log"), true);
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    EXPECT_EQ(Stat(rootsOwn.File("SectorVault.log")).st_uid, 0u);
}

TEST_F(UsersHome, WhatStandsInAFilesPlaceIsNeverWrittenThrough)
{
    mwtest::TempDir rootsOwn;
    const std::string target = rootsOwn.File("precious");
    { std::ofstream(target) << "keep"; }
    const std::string link = m_home.File("SectorVault.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = m_home.File("hvsv.ini.tmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opened for writing, a FIFO would block
    ASSERT_EQ(mkdir(m_home.File("folder").c_str(), 0700), 0);

    for (const std::string& path : {link, fifo, m_home.File("folder")}) {
        for (bool append : {true, false}) {
            SCOPED_TRACE(path + (append ? " append" : " from empty"));
            // Successful calls need not reset errno, so a leftover value could otherwise satisfy
            // the check below.
            errno = 0;
            EXPECT_EQ(platform::OpenFileForWrite(path, append), nullptr);
            EXPECT_NE(errno, 0);
        }
    }
    EXPECT_EQ(Text(target), "keep");
    // Changing the owner through the link would hand root's file to the user without touching its
    // text, so the content check alone is not enough.
    EXPECT_EQ(Stat(target).st_uid, 0u);
}

TEST_F(UsersHome, JobLogsAndSettingsInTheUsersFolderBelongToTheUser)
{
    const std::string settings = m_home.File("hvsv.ini");
    ASSERT_TRUE(platform::WriteProfileString("Retry", "Number of Retries", "3", settings));
    EXPECT_EQ(Stat(settings).st_uid, kNobody);
    EXPECT_EQ(platform::ReadProfileInt("Retry", "Number of Retries", 1, settings), 3);

    const CJobLogFile log(m_home.Path());
    PHYSIACALMEDIA source;
    source.DriveName = "Drive #  7";
    ASSERT_TRUE(log.WriteHeader(kJobSurfaceScan, source, nullptr));
    ASSERT_TRUE(log.AppendEntry(CLogInformation{}));
    for (const std::string& file : {log.JobLogPath(), log.MainLogPath()}) {
        EXPECT_EQ(Stat(file).st_uid, kNobody) << file;
        // Finding the drive name, with both blanks, in the job log and the main log shows that the
        // header reached them and that they were not merely created.
        EXPECT_NE(Text(file).find("Drive #  7"), std::string::npos) << file;
    }
}
