// SPDX-License-Identifier: GPL-3.0-or-later
// A job's image and map files held from the checks to the end of the job: the locks between
// jobs, what is never opened (links, devices, FIFOs, folders), a file swapped in under the name
// at any moment (also by a racing thread), the reopen after an unplug, the map's replacement
// and the leftovers of a run that was ended while it replaced its map.
#include "platform/DeviceIo.h"
#include "platform/RegularFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/common/ThrowawayUser.h"
#include "tests/support/devices/BlockDevices.h"

namespace {

using platform::CJobFile;
using platform::JobFileLock;
using platform::JobFileState;

std::string Text(const std::string& path)
{
    const platform::RegularFileContent content = platform::ReadRegularFile(path, 1 << 20);
    return content.bytes;
}

void Put(const std::string& path, const std::string& text)
{
    mwtest::WriteFile(path, mwtest::Bytes(text.begin(), text.end()));
}

class JobFile : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir.File(name); }
    mwtest::TempDir m_dir;
};

TEST_F(JobFile, AWriterHoldsItAloneReadersShareIt)
{
    const std::string image = File("disk.hvim");
    Put(image, "image");
    struct Case {
        JobFileLock first;
        JobFileLock second;
        JobFileState expected;
    };
    for (const Case& c : {Case{JobFileLock::Exclusive, JobFileLock::Exclusive, JobFileState::InUse},
                          Case{JobFileLock::Exclusive, JobFileLock::Shared, JobFileState::InUse},
                          Case{JobFileLock::Shared, JobFileLock::Exclusive, JobFileState::InUse},
                          Case{JobFileLock::Shared, JobFileLock::Shared, JobFileState::Held}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " + std::to_string(static_cast<int>(c.second)));
        CJobFile::Held first = CJobFile::Hold(image, c.first, false);
        ASSERT_EQ(first.state, JobFileState::Held) << first.code;
        // The same process counts as another job: each job holds its own file description.
        const CJobFile::Held second = CJobFile::Hold(image, c.second, false);
        EXPECT_EQ(second.state, c.expected);
        if (c.expected == JobFileState::InUse) {
            EXPECT_EQ(CJobFile::Describe(second.state, image, second.code), image + " is in use by another job");
            first.file.reset();  // the job ended
            EXPECT_EQ(CJobFile::Hold(image, c.second, false).state, JobFileState::Held);
        }
    }
    EXPECT_EQ(Text(image), "image");
}

TEST_F(JobFile, LinksDevicesFifosAndFoldersAreNeverOpened)
{
    const std::string victim = File("victim");
    Put(victim, "root's file");
    ASSERT_EQ(::symlink(victim.c_str(), File("link.hvim").c_str()), 0);
    ASSERT_EQ(::mkfifo(File("fifo.hvim").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(File("folder.hvim").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(File("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(File("real").c_str(), File("linked").c_str()), 0);
    struct Case {
        std::string path;
        JobFileState expected;
    };
    for (const Case& c : {Case{File("link.hvim"), JobFileState::NotRegular}, Case{File("fifo.hvim"), JobFileState::NotRegular},
                          Case{File("folder.hvim"), JobFileState::NotRegular}, Case{"/dev/null", JobFileState::NotRegular},
                          Case{File("linked") + "/disk.hvim", JobFileState::FolderMissing},
                          Case{File("missing") + "/disk.hvim", JobFileState::FolderMissing}}) {
        SCOPED_TRACE(c.path);
        for (const JobFileLock lock : {JobFileLock::Exclusive, JobFileLock::Shared}) {
            const CJobFile::Held held = CJobFile::Hold(c.path, lock, true);
            EXPECT_EQ(held.state, c.expected);
            EXPECT_EQ(held.file, nullptr);
        }
    }
    EXPECT_EQ(Text(victim), "root's file");
    // A file not there yet is fine when the job makes it, and missing otherwise.
    EXPECT_EQ(CJobFile::Hold(File("new.hvim"), JobFileLock::Exclusive, false).state, JobFileState::Missing);
    const CJobFile::Held later = CJobFile::Hold(File("new.hvim"), JobFileLock::Exclusive, true);
    ASSERT_TRUE(later.file);
    EXPECT_FALSE(later.file->Exists());
}

TEST_F(JobFile, SomethingPutUnderTheNameAfterTheChecksIsNotTaken)
{
    const std::string victim = File("victim");
    Put(victim, "root's file");

    // An existing image: another file renamed over it, or the name removed.
    const std::string image = File("disk.hvim");
    Put(image, "checked");
    const CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Exclusive, false);
    ASSERT_TRUE(held.file);
    EXPECT_TRUE(held.file->StillNamed());
    Put(File("other"), "other");
    ASSERT_EQ(std::rename(File("other").c_str(), image.c_str()), 0);
    EXPECT_FALSE(held.file->StillNamed());
    ASSERT_EQ(::unlink(image.c_str()), 0);
    EXPECT_FALSE(held.file->StillNamed());

    // A file the job makes: a link (or anything) that took the name meanwhile.
    const std::string fresh = File("fresh.hvim");
    const CJobFile::Held folder = CJobFile::Hold(fresh, JobFileLock::Exclusive, true);
    ASSERT_TRUE(folder.file);
    EXPECT_TRUE(folder.file->StillNamed());
    ASSERT_EQ(::symlink(victim.c_str(), fresh.c_str()), 0);
    EXPECT_FALSE(folder.file->StillNamed());
    int code = 0;
    EXPECT_EQ(folder.file->Create(code), JobFileState::Changed);
    EXPECT_EQ(Text(victim), "root's file");
    ASSERT_EQ(::unlink(fresh.c_str()), 0);
    ASSERT_EQ(folder.file->Create(code), JobFileState::Held) << code;
    EXPECT_TRUE(folder.file->StillNamed());
    // Made by the job, it is locked like one held from the start.
    EXPECT_EQ(CJobFile::Hold(fresh, JobFileLock::Shared, false).state, JobFileState::InUse);
}

// The attack of a user who owns the image's folder: the name swapped between a plain file and
// a link to a file of root's as fast as it goes, while jobs hold it and write through it.
TEST_F(JobFile, AnImageNameSwappedWithALinkNeverLeadsAWriteElsewhere)
{
    const std::string victim = File("victim");
    Put(victim, "root's file");
    const std::string image = File("disk.hvim");
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        const std::string link = File("swap.link");
        const std::string plain = File("swap.plain");
        while (!stop) {
            ::unlink(link.c_str());
            if (::symlink(victim.c_str(), link.c_str()) == 0)
                std::rename(link.c_str(), image.c_str());
            const std::string text = "plain";
            Put(plain, text);
            std::rename(plain.c_str(), image.c_str());
        }
    });
    int written = 0;
    for (int round = 0; round < 2000; ++round) {
        const CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Exclusive, true);
        if (!held.file)
            continue;
        int code = 0;
        if (!held.file->Exists() && held.file->Create(code) != JobFileState::Held)
            continue;
        platform::OpenResult opened = platform::SystemDeviceIo().OpenJobFile(*held.file, platform::ImageOpen::OpenExisting);
        ASSERT_TRUE(opened.device) << opened.status.code;
        const char data[] = "IMAGE DATA";
        ASSERT_TRUE(opened.device->WriteAt(0, data, sizeof data - 1));
        ++written;
    }
    stop = true;
    racer.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(Text(victim), "root's file");
}

TEST_F(JobFile, AReopenTakesOnlyTheSameFile)
{
    const std::string image = File("disk.hvim");
    Put(image, "image");
    const CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Exclusive, false);
    ASSERT_TRUE(held.file);
    int code = 0;
    // The same file (the disk came back): held again, and locked again.
    ASSERT_EQ(held.file->Reopen(image, code), JobFileState::Held) << code;
    EXPECT_EQ(CJobFile::Hold(image, JobFileLock::Shared, false).state, JobFileState::InUse);
    // While the disk is still away (its folder not there), and then back: still the same file.
    ASSERT_EQ(std::rename(m_dir.Path().c_str(), (m_dir.Path() + ".away").c_str()), 0);
    EXPECT_EQ(held.file->Reopen(image, code), JobFileState::FolderMissing);
    ASSERT_EQ(std::rename((m_dir.Path() + ".away").c_str(), m_dir.Path().c_str()), 0);
    ASSERT_EQ(held.file->Reopen(image, code), JobFileState::Held) << code;
    // Under the name now another file: refused, nothing held.
    Put(File("other"), "other");
    ASSERT_EQ(std::rename(File("other").c_str(), image.c_str()), 0);
    EXPECT_EQ(held.file->Reopen(image, code), JobFileState::Changed);
    EXPECT_EQ(held.file->Handle(), -1);
    EXPECT_EQ(CJobFile::Hold(image, JobFileLock::Exclusive, false).state, JobFileState::Held);
}

TEST_F(JobFile, AReplacedMapStaysLockedAndLeavesNoNewFile)
{
    const std::string map = File("disk.map");
    const CJobFile::Held held = CJobFile::Hold(map, JobFileLock::Exclusive, true);
    ASSERT_TRUE(held.file);
    for (const std::string text : {"first\n", "second, longer\n", "third\n"}) {
        ASSERT_EQ(held.file->Replace(text), "");
        EXPECT_EQ(Text(map), text);
        EXPECT_EQ(held.file->Read(1 << 20).bytes, text);
        // The lock went along with the new file: another job finds it in use.
        EXPECT_EQ(CJobFile::Hold(map, JobFileLock::Exclusive, false).state, JobFileState::InUse);
        struct stat st {};
        EXPECT_NE(::stat((map + ".new").c_str(), &st), 0);
    }
    // A file in the way of the replacement: the map stays as it was.
    Put(map + ".new", "foreign");
    EXPECT_EQ(held.file->Replace("fourth\n"), map + ".new is in the way: remove it first");
    EXPECT_EQ(Text(map), "third\n");
    EXPECT_EQ(Text(map + ".new"), "foreign");
}

// A root run writing into a folder of a user's (an image or map in their home) does it with
// that user's rights: what it makes there is the user's, and a hard link the user could put
// there to a file of root's is opened no more than the user could open it.
TEST_F(JobFile, InAUsersFolderTheFilesAreHandledWithTheUsersRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    mwtest::ThrowawayUser user("jobfile");
    ASSERT_TRUE(user.Made());
    const std::string image = user.Home() + "/disk.hvim";
    const std::string map = user.Home() + "/disk.map";

    const CJobFile::Held made = CJobFile::Hold(image, JobFileLock::Exclusive, true);
    ASSERT_TRUE(made.file) << CJobFile::Describe(made.state, image, made.code);
    int code = 0;
    ASSERT_EQ(made.file->Create(code), JobFileState::Held) << code;
    const CJobFile::Held mapHeld = CJobFile::Hold(map, JobFileLock::Exclusive, true);
    ASSERT_TRUE(mapHeld.file);
    ASSERT_EQ(mapHeld.file->Replace("map\n"), "");
    for (const std::string& path : {image, map}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, user.Uid()) << path;
        EXPECT_EQ(st.st_gid, user.Gid()) << path;
    }

    // Root's own file, linked into the user's folder (as the user could where hard links to
    // others' files are allowed): neither written nor read through the link.
    // (Made in the same file system, where a hard link can reach.)
    const std::string secret = user.Home() + "/root-only";
    Put(secret, "root only\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string linked = user.Home() + "/linked.hvim";
    ASSERT_EQ(::link(secret.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(CJobFile::Hold(linked, JobFileLock::Exclusive, false).file);
    EXPECT_FALSE(CJobFile::Hold(linked, JobFileLock::Shared, false).file);
    EXPECT_EQ(Text(secret), "root only\n");
}

TEST_F(JobFile, OurOwnLeftoverIsRemovedAForeignOneRefused)
{
    const std::string map = File("disk.map");
    const std::string leftover = map + ".new";
    const auto isOwn = [](const std::string& text) { return text.starts_with("# ours\n"); };
    struct Case {
        const char* name;
        std::function<void()> make;
        bool removed;
        std::string error;
    };
    const std::string inTheWay = leftover + " is in the way: remove it first";
    const Case cases[] = {
        {"none", [] {}, false, ""},
        {"ours, whole", [&] { Put(leftover, "# ours\n0x0 0x200 +\n"); }, true, ""},
        {"ours, cut off", [&] { Put(leftover, "# ours\n0x0 0x2"); }, true, ""},
        {"foreign", [&] { Put(leftover, "somebody's notes\n"); }, false, inTheWay},
        {"a link", [&] { ASSERT_EQ(::symlink(map.c_str(), leftover.c_str()), 0); }, false, inTheWay},
        {"a folder", [&] { ASSERT_EQ(::mkdir(leftover.c_str(), 0700), 0); }, false, inTheWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(leftover);
        c.make();
        const CJobFile::Held held = CJobFile::Hold(map, JobFileLock::Exclusive, true);
        ASSERT_TRUE(held.file);
        bool removed = false;
        EXPECT_EQ(held.file->ClearLeftover(isOwn, 1 << 20, removed), c.error);
        EXPECT_EQ(removed, c.removed);
        struct stat st {};
        EXPECT_EQ(::lstat(leftover.c_str(), &st) == 0, c.error != "");
    }
    // Ours, but another job is writing it right now (its replacement holds it).
    std::filesystem::remove_all(leftover);
    Put(leftover, "# ours\n");
    const CJobFile::Held writing = CJobFile::Hold(leftover, JobFileLock::Exclusive, false);
    ASSERT_TRUE(writing.file);
    const CJobFile::Held held = CJobFile::Hold(map, JobFileLock::Exclusive, true);
    ASSERT_TRUE(held.file);
    bool removed = false;
    EXPECT_EQ(held.file->ClearLeftover(isOwn, 1 << 20, removed), leftover + " is in use by another job");
    EXPECT_FALSE(removed);
    EXPECT_EQ(Text(leftover), "# ours\n");
}

TEST_F(JobFile, TheFileSystemWatchOfAnImageSeesNoErrorOnAHealthyFileSystem)
{
    const std::string image = File("disk.hvim");
    const CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Exclusive, true);
    ASSERT_TRUE(held.file);
    int code = 0;
    ASSERT_EQ(held.file->Create(code), JobFileState::Held);
    platform::OpenResult opened = platform::SystemDeviceIo().OpenJobFile(*held.file, platform::ImageOpen::CreateAlways);
    ASSERT_TRUE(opened.device);
    const auto watch = opened.device->WatchFileSystem();
    ASSERT_TRUE(watch);
    const char data[] = "data";
    ASSERT_TRUE(opened.device->WriteAt(0, data, 4));
    EXPECT_TRUE(watch->Check());
    EXPECT_TRUE(watch->Check());
}

}  // namespace
