// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per user on Linux, in one process with two services over one runtime folder: the
// lock and its wait, the activation request, a socket left by a dead copy, and the end of
// listening.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test a runtime folder of its own, so services made over Folder() meet through one lock
// and one socket while tests running in other processes stay out of the way. Two services in one
// process stand for two copies of the program.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test processes apart and the test name keeps tests apart.
        // Both end up in the socket path, which has to fit into sun_path, so a long test name uses
        // up part of that room.
        m_folder = fs::temp_directory_path() /
                   ("mw-instance-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run that had the same process id may have left its folder behind, and an old
        // socket or lock in it would change the result.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        fs::permissions(m_folder, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Folder() const { return m_folder.string(); }
    std::string SocketPath() const { return (m_folder / platform::kInstanceSocketName).string(); }

    // Polls until the condition holds or ten seconds have passed. The condition is checked before
    // the clock, so one that already holds returns at once. It runs on the test's thread, so what
    // it shares with a callback must be atomic.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    fs::path m_folder;
};

TEST_F(SingleInstanceTest, TheLockWaitsForItsHolderAndGivesUpAfterTheWait)
{
    auto first = platform::MakeSingleInstance(Folder());
    auto second = platform::MakeSingleInstance(Folder());
    ASSERT_TRUE(first->TryLock(1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second->TryLock(200));
    // Giving up early would also return false, so the elapsed time is what proves that the second
    // service really waited its 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    // A holder that lets go within the wait lets the waiter in.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The unlock comes from another thread than the one that took the lock, so the lock must
        // not be tied to its thread.
        first->Unlock();
    });
    // The holder lets go after about 100 ms. The far longer limit leaves room for a slow machine
    // and costs nothing when the lock comes free early.
    EXPECT_TRUE(second->TryLock(10000));
    release.join();
    second->Unlock();
    // A wait of 0 still makes one attempt, which succeeds because the second service has just let
    // go.
    EXPECT_TRUE(first->TryLock(0));
}

TEST_F(SingleInstanceTest, ALaterCopyAsksTheListeningOneForward)
{
    auto running = platform::MakeSingleInstance(Folder());
    auto later = platform::MakeSingleInstance(Folder());
    EXPECT_FALSE(later->AskRunningCopyToActivate()) << "nobody listens yet";

    std::atomic<int> activations{0};
    ASSERT_TRUE(running->StartListening([&] { ++activations; }));
    EXPECT_TRUE(later->AskRunningCopyToActivate());
    EXPECT_TRUE(later->AskRunningCopyToActivate());
    // The count is polled because the answer to a request does not prove that the callback has
    // already run.
    EXPECT_TRUE(WaitFor([&] { return activations == 2; }));

    running->StopListening();
    EXPECT_FALSE(fs::exists(SocketPath()));
    EXPECT_FALSE(later->AskRunningCopyToActivate()) << "a copy whose windows are gone is not asked";
    // The refused request must not have reached the callback either, so the count stays at the two
    // earlier ones.
    EXPECT_EQ(activations, 2);
}

// The answer says where the running copy's windows are, as they were when it began to
// listen; a later copy elsewhere learns it from the answer alone.
TEST_F(SingleInstanceTest, TheAnswerSaysWhereTheRunningCopysWindowsAre)
{
    auto running = platform::MakeSingleInstance(Folder());
    auto later = platform::MakeSingleInstance(Folder());
    const char* display = std::getenv("DISPLAY");
    // Copied before the first setenv, which may invalidate the text getenv pointed to. Later the
    // pointer serves just to tell an unset variable from a set one.
    const std::string before = display ? display : "";
    ::setenv("DISPLAY", ":5.0", 1);
    ::setenv("XDG_SESSION_ID", "c7", 1);
    ASSERT_TRUE(running->StartListening([] {}));
    ::setenv("DISPLAY", ":6", 1);
    // The place comes with the answer to a request, so it is empty until AskRunningCopyToActivate
    // has succeeded.
    EXPECT_FALSE(later->RunningCopyPlace().has_value()) << "nothing asked yet";
    ASSERT_TRUE(later->AskRunningCopyToActivate());
    const auto place = later->RunningCopyPlace();
    ASSERT_TRUE(place.has_value());
    // The screen number is dropped, so \":5.0\" becomes \":5\". The change to \":6\" made after
    // listening began must not show.
    EXPECT_EQ(place->display, ":5");
    EXPECT_EQ(place->session, "c7");
    running->StopListening();
    ::unsetenv("XDG_SESSION_ID");
    if (display)
        ::setenv("DISPLAY", before.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

// An older copy answers "ok" alone: it runs, and where is not known.
TEST_F(SingleInstanceTest, AnAnswerWithoutAPlaceLeavesThePlaceUnknown)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread does, so a request that arrives ahead of accept waits in
    // the queue instead of being refused.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread older([listener] {
        const int client = ::accept(listener, nullptr, nullptr);
        char request[64];
        [[maybe_unused]] const ssize_t n = ::recv(client, request, sizeof request, 0);
        // MSG_NOSIGNAL turns a connection the other side has already closed into an error return,
        // where SIGPIPE would end the whole test program.
        [[maybe_unused]] const ssize_t sent = ::send(client, "ok\n", 3, MSG_NOSIGNAL);
        ::close(client);
    });
    auto later = platform::MakeSingleInstance(Folder());
    EXPECT_TRUE(later->AskRunningCopyToActivate());
    EXPECT_FALSE(later->RunningCopyPlace().has_value());
    older.join();
    ::close(listener);
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadCopyNeitherAnswersNorBlocks)
{
    // What a killed copy leaves: the socket file, with nobody listening on it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        // Strictly less, so that at least one byte of the zeroed address stays behind the copied
        // path as its terminator.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
    // Closing a bound Unix socket does not remove its file. Without the file the test would merely
    // repeat the case where nobody has listened yet.
    ASSERT_TRUE(fs::is_socket(SocketPath()));

    auto next = platform::MakeSingleInstance(Folder());
    EXPECT_FALSE(next->AskRunningCopyToActivate());
    std::atomic<int> activations{0};
    // Binding to a path that already exists fails, so listening succeeds here only if the dead
    // copy's file is cleared away first.
    ASSERT_TRUE(next->StartListening([&] { ++activations; }));
    auto later = platform::MakeSingleInstance(Folder());
    EXPECT_TRUE(later->AskRunningCopyToActivate());
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }));
}

TEST_F(SingleInstanceTest, StoppingLeavesASocketThatIsNoLongerItsOwn)
{
    auto running = platform::MakeSingleInstance(Folder());
    ASSERT_TRUE(running->StartListening([] {}));
    // Someone put another file in its place meanwhile: it is not ours to remove.
    fs::remove(SocketPath());
    { std::ofstream(SocketPath()) << "x"; }
    // The path alone does not show whose file it is, so stopping has to notice that the socket it
    // made has been replaced.
    running->StopListening();
    EXPECT_TRUE(fs::exists(SocketPath()));
}

TEST_F(SingleInstanceTest, NoUsableFolderDoesNotKeepTheProgramFromStarting)
{
    auto nowhere = platform::MakeSingleInstance(Folder() + "/missing");
    // The lock reports success although its folder does not exist, since a refusal would look like
    // another copy holding it. Asking and listening do report failure.
    EXPECT_TRUE(nowhere->TryLock(1000));
    EXPECT_FALSE(nowhere->AskRunningCopyToActivate());
    EXPECT_FALSE(nowhere->StartListening([] {}));
    // Unlock must also cope with a TryLock that succeeded without a folder.
    nowhere->Unlock();
}

}  // namespace
