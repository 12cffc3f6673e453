// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program run as root by a user through sudo, with that user's home prepared
// the way a hostile user would: a state folder that is a link to a folder of root's, one of
// another user's, one open to everyone; and a PKEXEC_UID and XDG_STATE_HOME kept from the
// user's environment that point at someone else. Needs root, loop devices and a user of
// its own (made and removed by the fixture).
#include "tests/cli/CliProcess.h"
#include "tests/support/common/ThrowawayUser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mwtest::CliLaunch;
using mwtest::CliProgram;
using mwtest::CliResult;
using mwtest::LoopDevice;

namespace {

constexpr uint64_t kDiskBytes = 1 << 20;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr int kNotStarted = 127;
constexpr const char* kRootStateFolder = "/var/lib/mirrorwell";

// sudo as the user would start it: the user's session (login uid) and SUDO_UID.
CliLaunch SudoFrom(const mwtest::ThrowawayUser& user, std::vector<std::pair<std::string, std::string>> extra = {})
{
    CliLaunch launch;
    launch.loginUid = user.Uid();
    launch.environment = {{"SUDO_UID", std::to_string(user.Uid())}, {"PKEXEC_UID", ""}, {"XDG_STATE_HOME", ""}};
    launch.environment.insert(launch.environment.end(), extra.begin(), extra.end());
    return launch;
}

void MakeUsersFolder(const std::string& path, const mwtest::ThrowawayUser& user)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), user.Uid(), user.Gid()), 0) << path;
}

}  // namespace

// The state folder is used only when it is a real folder of the user's, closed to others:
// otherwise the program says so once and keeps the run's logs in root's own folder, and
// nothing lands where the link pointed or in the other user's folder.
TEST(CliRootRun, AStateFolderThatIsNotSafeIsRefusedOnceAndRootsOwnFolderServes)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::ThrowawayUser user("cli");
    MW_REQUIRE_THROWAWAY_USER(user);
    LoopDevice drive(mwtest::Pattern(kDiskBytes, 21));
    CliProgram cli(mwtest::CliLayout::Installed);
    const std::string state = user.Home() + "/.local/state";
    const std::string folder = state + "/mirrorwell";
    MakeUsersFolder(user.Home() + "/.local", user);
    MakeUsersFolder(state, user);
    mwtest::TempDir victim;  // root's, open to read as /etc is
    ASSERT_EQ(::chmod(victim.Path().c_str(), 0755), 0);
    std::ofstream(victim.File("SectorVault.log")) << "precious";

    const struct {
        const char* name;
        void (*make)(const std::string& folder, const std::string& victim, const mwtest::ThrowawayUser& user);
        const char* reason;
    } cases[] = {
        {"a link to a folder of root's",
         [](const std::string& folder, const std::string& victim, const mwtest::ThrowawayUser& user) {
             ASSERT_EQ(::symlink(victim.c_str(), folder.c_str()), 0);
             ASSERT_EQ(::lchown(folder.c_str(), user.Uid(), user.Gid()), 0);
         },
         "it is a symbolic link"},
        {"another user's folder",
         [](const std::string& folder, const std::string&, const mwtest::ThrowawayUser&) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
         },
         "it belongs to another user"},
        {"the user's folder open to everyone",
         [](const std::string& folder, const std::string&, const mwtest::ThrowawayUser& user) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
             ASSERT_EQ(::chown(folder.c_str(), user.Uid(), user.Gid()), 0);
         },
         "other users have access to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        c.make(folder, victim.Path(), user);
        const CliResult result = cli.Run({"scan", drive.Node()}, SudoFrom(user));
        if (result.exitCode == kNotStarted && result.err.empty())
            GTEST_SKIP() << "the login uid of a child cannot be set here";
        ASSERT_EQ(result.exitCode, 0) << mwtest::Describe(result);
        const std::string warning = "The folder " + folder + " is not safe to use: " + c.reason;
        EXPECT_NE(result.err.find(warning), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(warning), result.err.rfind(warning)) << "said once";
        EXPECT_NE(mwtest::ReadText(std::string(kRootStateFolder) + "/SectorVault.log").find("Completed"),
                  std::string::npos);
        EXPECT_EQ(mwtest::ReadText(victim.File("SectorVault.log")), "precious");
        EXPECT_FALSE(fs::exists(victim.File("SectorVault_Main.log")));
        if (!fs::is_symlink(folder)) {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

// sudo -E keeps the user's PKEXEC_UID (naming another user) and XDG_STATE_HOME: the run
// works for the user of the session all the same, in that user's own state folder, and
// nothing reaches the folder the variables named.
TEST(CliRootRun, VariablesKeptFromTheUsersEnvironmentSteerNoFilesElsewhere)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::ThrowawayUser user("sudo");
    MW_REQUIRE_THROWAWAY_USER(user);
    LoopDevice drive(mwtest::Pattern(kDiskBytes, 22));
    CliProgram cli(mwtest::CliLayout::Installed);
    mwtest::TempDir elsewhere;
    ASSERT_EQ(::chmod(elsewhere.Path().c_str(), 01777), 0);

    const CliResult result = cli.Run({"scan", drive.Node()},
                                     SudoFrom(user, {{"PKEXEC_UID", std::to_string(kNobody)},
                                                     {"XDG_STATE_HOME", elsewhere.Path()},
                                                     {"HOME", elsewhere.Path()}}));
    if (result.exitCode == kNotStarted && result.err.empty())
        GTEST_SKIP() << "the login uid of a child cannot be set here";
    ASSERT_EQ(result.exitCode, 0) << mwtest::Describe(result);
    const std::string log = user.Home() + "/.local/state/mirrorwell/SectorVault.log";
    EXPECT_NE(mwtest::ReadText(log).find("Completed"), std::string::npos) << mwtest::Describe(result);
    struct stat info{};
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.Uid());
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
    EXPECT_EQ(result.err.find("not safe to use"), std::string::npos) << result.err;
}
