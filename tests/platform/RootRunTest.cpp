// SPDX-License-Identifier: GPL-3.0-or-later
// A run as root on behalf of a user, attacked the way that user (or a third one) would: a
// settings file linked to a root-only file, its temporary file swapped for a link while it
// is written, the state folder swapped for a link after it was checked, claims of who
// started the run that disagree, the single-instance folder made first by someone else and
// a stranger on its socket, and the variables that would make root load code from the
// user's folders. Needs root; the fixture makes a user of its own and removes it.
#include "job/JobLogFile.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/RunUser.h"
#include "platform/SingleInstance.h"
#include "tests/support/common/ThrowawayUser.h"
#include "tests/support/devices/BlockDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr const char* kRootOnlyText = "[Retry]\r\nNumber of Retries=7\r\nroot-only secret\r\n";

// Sets (or, for nullopt, removes) an environment variable for the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct stat LinkStat(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// In a forked child: becomes the user for good. False when it could not.
bool BecomeUser(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

int WaitForChild(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run as root that the user started with sudo: the fixture's user is the one it works
// for, and the user's state folder is where its files go.
class RootRunForAUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        MW_REQUIRE_THROWAWAY_USER(m_user);
        // The user's session: its login uid where this process has one (it is set for this
        // test's process alone), and the variable sudo sets.
        if (platform::ThisRunsOrigin().loginUid) {
            std::ofstream loginUid("/proc/self/loginuid");
            loginUid << m_user.Uid();
            loginUid.close();
            if (!loginUid || platform::ThisRunsOrigin().loginUid != m_user.Uid())
                GTEST_SKIP() << "the login uid of this process cannot be set";
        }
        m_sudo.emplace("SUDO_UID", std::to_string(m_user.Uid()));
        m_pkexec.emplace("PKEXEC_UID", std::nullopt);
        const std::optional<platform::UserAccount> invoker = platform::InvokingUser();
        ASSERT_TRUE(invoker) << "a login uid of another user?";
        ASSERT_EQ(invoker->uid, m_user.Uid());
        m_folder = platform::StateFolderOf(*invoker);
        ASSERT_EQ(m_folder, m_user.Home() + "/.local/state/mirrorwell");
        // Root's own files, out of the user's reach.
        ASSERT_EQ(::chmod(m_rootsOwn.Path().c_str(), 0711), 0);
        m_secret = m_rootsOwn.File("secret");
        std::ofstream(m_secret, std::ios::binary) << kRootOnlyText;
        ASSERT_EQ(::chmod(m_secret.c_str(), 0600), 0);
    }

    std::string Settings() const { return m_folder + "/" + platform::kSettingsFileName; }
    void ExpectSecretUntouched() const
    {
        EXPECT_EQ(Text(m_secret), kRootOnlyText);
        const struct stat info = LinkStat(m_secret);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
    }
    // Whether any file of the user's folder holds the secret.
    bool SecretLeaked() const
    {
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            if (!entry.is_symlink() && entry.is_regular_file() &&
                Text(entry.path().string()).find("root-only secret") != std::string::npos &&
                !fs::equivalent(entry.path(), m_secret))
                return true;
        }
        return false;
    }

    mwtest::ThrowawayUser m_user{"root"};
    std::optional<ScopedVariable> m_sudo;
    std::optional<ScopedVariable> m_pkexec;
    mwtest::TempDir m_rootsOwn;
    std::string m_folder;
    std::string m_secret;
};

}  // namespace

// The settings file a link (or a hard link) to a file only root may read: it is read and
// written with the user's rights, so it reads as no settings file, and nothing of the root
// file reaches the user's folder.
TEST_F(RootRunForAUser, ASettingsFileLinkedToARootOnlyFileIsNeitherReadNorCopied)
{
    const struct {
        const char* name;
        int (*make)(const char* target, const char* path);
    } cases[] = {
        {"symbolic link", ::symlink},
        {"hard link", ::link},  // as a system without protected hard links lets a user make
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(Settings().c_str());
        ASSERT_EQ(c.make(m_secret.c_str(), Settings().c_str()), 0);
        EXPECT_EQ(platform::ReadRetryCount(Settings()), platform::kDefaultRetryCount);
        platform::WriteRetryCount(Settings(), 3);  // as at the end of a run
        ExpectSecretUntouched();
        EXPECT_FALSE(SecretLeaked());
    }
}

// A racing process of the user swaps the temporary file of the settings write for a link to
// a root file again and again: permissions are set on the new file's descriptor and every
// step runs as the user, so the root file keeps its mode (no set-user-id bit from the
// user's settings file), its content and its owner.
TEST_F(RootRunForAUser, ATemporaryFileSwappedForALinkWhileItIsWrittenChangesNoRootFile)
{
    const std::string temporary = Settings() + ".tmp";
    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        if (!BecomeUser(m_user.Uid(), m_user.Gid()))
            ::_exit(1);
        for (;;) {
            // Either call loses the race now and then: the next round tries again.
            ::unlink(temporary.c_str());
            if (::symlink(m_secret.c_str(), temporary.c_str()) != 0)
                continue;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int writes = 0;
    while (std::chrono::steady_clock::now() < deadline && writes < 3000) {
        // The user's own settings file, set-user-id as its owner may make it.
        struct stat info{};
        if (::lstat(Settings().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            ::unlink(Settings().c_str());
            const int fd = ::open(Settings().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                EXPECT_EQ(::fchown(fd, m_user.Uid(), m_user.Gid()), 0);
                ::close(fd);
            }
        }
        ::chmod(Settings().c_str(), 06755);
        platform::WriteRetryCount(Settings(), writes % 10);
        ++writes;
    }
    ::kill(racer, SIGKILL);
    WaitForChild(racer);
    ExpectSecretUntouched();
    EXPECT_GT(writes, 100);
}

// The state folder checked at the start of the run, then swapped for a link to a folder of
// root's: the logs and the settings are written with the user's rights through it, so root's
// folder gets nothing.
TEST_F(RootRunForAUser, AStateFolderSwappedForALinkAfterTheCheckLeadsNowhere)
{
    const std::string victim = m_rootsOwn.Path();
    ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
    std::ofstream(m_rootsOwn.File("SectorVault.log")) << "precious";
    ASSERT_EQ(::rename(m_folder.c_str(), (m_folder + ".old").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), m_folder.c_str()), 0);
    ASSERT_EQ(::lchown(m_folder.c_str(), m_user.Uid(), m_user.Gid()), 0);

    errno = 0;
    EXPECT_EQ(platform::OpenFileForWrite(m_folder + "/SectorVault.log", false), nullptr);
    EXPECT_EQ(errno, EACCES);
    const CJobLogFile log(m_folder);
    PHYSIACALMEDIA source;
    source.DriveName = "Drive #  1";
    EXPECT_FALSE(log.WriteHeader(kJobSurfaceScan, source, nullptr));
    EXPECT_FALSE(platform::WriteRetryCount(Settings(), 4));
    EXPECT_EQ(Text(m_rootsOwn.File("SectorVault.log")), "precious");
    EXPECT_FALSE(fs::exists(m_rootsOwn.File("SectorVault_Main.log")));
    EXPECT_FALSE(fs::exists(m_rootsOwn.File(platform::kSettingsFileName)));
}

// The user's files made in the user's folder belong to the user, with the user's groups,
// and the thread gets root's ids back afterwards.
TEST_F(RootRunForAUser, FilesOfTheUsersFolderAreMadeAsTheUserAndRootComesBack)
{
    ASSERT_TRUE(platform::WriteRetryCount(Settings(), 5));
    const CJobLogFile log(m_folder);
    PHYSIACALMEDIA source;
    source.DriveName = "Drive #  2";
    ASSERT_TRUE(log.WriteHeader(kJobSurfaceScan, source, nullptr));
    for (const std::string& file : {Settings(), log.JobLogPath(), log.MainLogPath()}) {
        const struct stat info = LinkStat(file);
        EXPECT_EQ(info.st_uid, m_user.Uid()) << file;
        EXPECT_EQ(info.st_gid, m_user.Gid()) << file;
    }
    EXPECT_EQ(platform::ReadRetryCount(Settings()), 5);
    // Root again: a root-only file of root's own folder can be written.
    const std::string rootFile = m_rootsOwn.File("after");
    std::FILE* out = platform::OpenFileForWrite(rootFile, false);
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    EXPECT_EQ(LinkStat(rootFile).st_uid, 0u);
}

// Who a root run works for: the login uid where the system keeps one, the variables only
// where they agree with it; without one, variables that contradict each other name nobody.
TEST(RootRunOrigin, TheUserIsTakenFromWhatTheUserCannotSet)
{
    const std::optional<std::string> unset;
    const std::optional<uint32_t> none;
    const struct {
        const char* name;
        platform::RunOrigin origin;
        std::optional<uint32_t> user;
        bool startedByAnother;
    } cases[] = {
        {"sudo", {1000, unset, "1000"}, 1000, true},
        {"pkexec", {1000, "1000", unset}, 1000, true},
        {"sudo -E keeping a PKEXEC_UID of someone else", {1000, "1001", "1000"}, 1000, true},
        {"a variable against the login uid", {1000, "1001", unset}, none, true},
        {"a login session without a variable (su)", {1000, unset, unset}, none, true},
        {"root's own login", {0, unset, unset}, none, false},
        {"root's login, then a variable set by hand", {0, "1000", unset}, none, true},
        {"no login uid: sudo", {none, unset, "1000"}, 1000, true},
        {"no login uid: both agreeing", {none, "1000", "1000"}, 1000, true},
        {"no login uid: both set and disagreeing", {none, "1001", "1000"}, none, true},
        {"no login uid: pkexec from a root shell of sudo", {none, "0", "1000"}, none, true},
        {"no login uid: nothing", {none, unset, unset}, none, false},
        {"no login uid: root for root", {none, "0", unset}, none, false},
        {"not a number", {none, "1000x", unset}, none, true},
        {"empty", {none, "", unset}, none, true},
        {"no uid", {none, "4294967295", unset}, none, true},
        {"beyond 32 bits", {none, "99999999999", unset}, none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::InvokingUid(c.origin), c.user);
        EXPECT_EQ(platform::StartedByAnotherUser(c.origin), c.startedByAnother);
    }
}

// sudo -E keeping a PKEXEC_UID of someone else's: the session's user (login uid) or, where
// the system keeps none, nobody at all is the one the run works for, never the other user.
TEST_F(RootRunForAUser, APkexecUidKeptFromTheUsersEnvironmentNamesNoOtherUser)
{
    const ScopedVariable pkexec("PKEXEC_UID", std::to_string(kNobody));
    const std::optional<platform::UserAccount> user = platform::InvokingUser();
    if (platform::ThisRunsOrigin().loginUid) {
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uid, m_user.Uid());
    } else {
        EXPECT_EQ(user, std::nullopt);
    }
    EXPECT_TRUE(platform::StartedByAnotherUser(platform::ThisRunsOrigin()));
}

// The variables through which Qt or the loader would take code from the user's folders are
// gone before the application object exists; HOME and PATH are root's own, and Qt gets a
// runtime folder of root's.
TEST_F(RootRunForAUser, TheEnvironmentOfARootRunStartedByTheUserIsRootsOwn)
{
    const std::string evil = m_user.Home() + "/plugins";
    const char* cleared[] = {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "LD_PRELOAD",
                             "LD_LIBRARY_PATH", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "GCONV_PATH",
                             "TMPDIR", "FONTCONFIG_FILE"};
    std::vector<std::unique_ptr<ScopedVariable>> set;
    for (const char* name : cleared)
        set.push_back(std::make_unique<ScopedVariable>(name, evil));
    const ScopedVariable home("HOME", m_user.Home());
    const ScopedVariable path("PATH", evil + ":/usr/bin:/bin");
    const ScopedVariable runtime("XDG_RUNTIME_DIR", m_user.Home());
    const ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-7");
    const ScopedVariable display("DISPLAY", ":7");

    platform::PrepareRunEnvironment();
    for (const char* name : cleared) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
        EXPECT_TRUE(platform::IsClearedVariable(name)) << name;
    }
    const std::optional<platform::UserAccount> root = platform::UserOf(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(std::string(std::getenv("HOME")), root->home);
    EXPECT_EQ(std::string(std::getenv("PATH")).find(evil), std::string::npos);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/run/mirrorwell");
    const struct stat folder = LinkStat("/run/mirrorwell");
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The session stays reachable: the display, and the compositor's socket by its full path.
    EXPECT_STREQ(std::getenv("DISPLAY"), ":7");
    EXPECT_EQ(std::string(std::getenv("WAYLAND_DISPLAY")), m_user.Home() + "/wayland-7");
}

namespace {

// The user's own runtime folder is missing (no XDG_RUNTIME_DIR); another user makes the
// fallback folder first.
class ForeignRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        MW_REQUIRE_THROWAWAY_USER(m_user);
        m_folder = "/tmp/mirrorwell-" + std::to_string(m_user.Uid());
        fs::remove_all(m_folder);
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(m_folder.c_str(), kNobody, kNogroup), 0);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    mwtest::ThrowawayUser m_user{"instance"};
    std::string m_folder;
};

}  // namespace

// Another user's folder in place of the user's runtime folder is refused: the copy does not
// start unguarded (the lock is not "impossible, so taken"), and nothing is made in it.
TEST_F(ForeignRuntimeFolder, IsRefusedAndDoesNotSwitchTheGuardOff)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        if (!BecomeUser(m_user.Uid(), m_user.Gid()))
            ::_exit(2);
        const auto instance = platform::MakeSingleInstance();
        const bool locked = instance->TryLock(0);
        ::_exit(locked ? 0 : 1);
    }
    EXPECT_EQ(WaitForChild(child), 1) << "the lock was taken as if there were nothing to guard";
    EXPECT_TRUE(fs::is_empty(m_folder));
}

// A stranger who reaches the socket (its folder opened up) is not answered: the running copy
// brings nothing forward for a process of another user.
TEST_F(ForeignRuntimeFolder, NoOtherUserIsAnsweredOnTheSocket)
{
    mwtest::TempDir folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);
    auto running = platform::MakeSingleInstance(folder.Path());
    std::atomic<int> activations{0};
    ASSERT_TRUE(running->StartListening([&activations] { ++activations; }));
    const std::string socketPath = folder.File(platform::kInstanceSocketName);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0777), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!BecomeUser(m_user.Uid(), m_user.Gid()))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        const char request[] = "activate\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0)
            ::_exit(0);  // cut off at once
        char reply[8] = {};
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        ::_exit(got > 0 ? 4 : 0);
    }
    EXPECT_EQ(WaitForChild(child), 0) << "the stranger got an answer";
    // The copy's own user is still answered.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);
    auto later = platform::MakeSingleInstance(folder.Path());
    EXPECT_TRUE(later->AskRunningCopyToActivate());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (activations.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(activations.load(), 1);
    running->StopListening();
}

// A root run that the user started never takes the lock's folder from the user's
// environment: both copies meet in root's own folder under /run.
TEST_F(RootRunForAUser, TheLockOfARootRunIsInRootsOwnFolderWhateverTheEnvironmentSays)
{
    const ScopedVariable runtime("XDG_RUNTIME_DIR", m_user.Home());
    auto first = platform::MakeSingleInstance();
    // A program test of this kind may hold root's lock for a moment.
    ASSERT_TRUE(first->TryLock(30000));
    EXPECT_TRUE(fs::exists(std::string("/run/mirrorwell/") + platform::kInstanceLockName));
    {
        const ScopedVariable elsewhere("XDG_RUNTIME_DIR", m_rootsOwn.Path());
        auto second = platform::MakeSingleInstance();
        EXPECT_FALSE(second->TryLock(0)) << "a second copy ran beside the first";
    }
    first->Unlock();
    EXPECT_FALSE(fs::exists(m_user.Home() + "/" + platform::kInstanceLockName));
}
