// SPDX-License-Identifier: GPL-3.0-or-later
// A job's image and map files on Windows under Wine: held through one handle with its lock
// (a file held by one job is refused to a second), the engine's device on that handle, the
// name checked (replaced or removed under the job), the map replaced whole, a leftover
// "<name>.new" judged, a folder or a missing file or folder refused with its reason. (Wine 8
// makes no symbolic links or junctions, so the refusal of reparse points is not run here.)
#include "platform/DeviceIo.h"
#include "platform/DriveUse.h"
#include "platform/RegularFile.h"
#include "platform/windows/Win32Calls.h"
#include "tests/windows/WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::CJobFile;
using platform::JobFileLock;
using platform::JobFileState;
using platform::win32::Wide;

constexpr size_t kMaxMapBytes = 1 << 20;

mwtest::Bytes Text(const std::string& text)
{
    return mwtest::Bytes(text.begin(), text.end());
}

std::string Content(const CJobFile& file)
{
    const platform::RegularFileContent content = file.Read(kMaxMapBytes);
    EXPECT_EQ(content.result, platform::RegularFileRead::Read);
    return content.bytes;
}

TEST(WindowsJobFile, AFileHeldByOneJobIsRefusedToASecondAndFreedWithTheFirst)
{
    mwtest::WinTestFolder folder;
    const std::string image = folder.Path("disk.img");
    mwtest::WriteBytes(image, Text("old image"));

    CJobFile::Held writer = CJobFile::Hold(image, JobFileLock::Exclusive, false);
    ASSERT_EQ(writer.state, JobFileState::Held) << CJobFile::Describe(writer.state, image, writer.code);
    EXPECT_EQ(writer.file->Size(), 9);
    EXPECT_TRUE(writer.file->StillNamed());
    // The identity is the one the checks see by the path: the volume serial and file index.
    const std::optional<platform::FileIdentity> byPath = platform::IdentityOfFile(image);
    ASSERT_TRUE(byPath);
    EXPECT_EQ(writer.file->Identity().device, byPath->device);
    EXPECT_EQ(writer.file->Identity().inode, byPath->inode);
    EXPECT_EQ(platform::IdentityOfFile(folder.Path()), writer.file->FolderIdentity());

    for (const JobFileLock second : {JobFileLock::Exclusive, JobFileLock::Shared}) {
        const CJobFile::Held refused = CJobFile::Hold(image, second, false);
        EXPECT_EQ(refused.state, JobFileState::InUse);
        EXPECT_EQ(refused.file, nullptr);
    }
    EXPECT_EQ(CJobFile::Describe(JobFileState::InUse, image, 0), image + " is in use by another job");

    // The engine writes through the held handle, which the lock lets through.
    {
        platform::OpenResult device = platform::SystemDeviceIo().OpenJobFile(*writer.file, platform::ImageOpen::OpenExisting);
        ASSERT_TRUE(device.device) << device.status.code;
        ASSERT_TRUE(device.device->WriteAt(0, "new", 3));
        ASSERT_TRUE(device.device->Flush());
        platform::OpenResult verify = platform::SystemDeviceIo().OpenJobFileForVerify(*writer.file);
        ASSERT_TRUE(verify.device) << verify.status.code;
        char back[9] = {};
        ASSERT_TRUE(verify.device->ReadAt(0, back, sizeof back));
        EXPECT_EQ(std::string(back, sizeof back), "new image");
        EXPECT_FALSE(verify.device->WriteAt(0, "x", 1)) << "the read-back handle takes no writes";
    }
    writer.file.reset();

    // Readers share; a writer waits for none of them, it is refused at once.
    CJobFile::Held reader = CJobFile::Hold(image, JobFileLock::Shared, false);
    ASSERT_EQ(reader.state, JobFileState::Held);
    const CJobFile::Held secondReader = CJobFile::Hold(image, JobFileLock::Shared, false);
    EXPECT_EQ(secondReader.state, JobFileState::Held);
    EXPECT_EQ(CJobFile::Hold(image, JobFileLock::Exclusive, false).state, JobFileState::InUse);
}

TEST(WindowsJobFile, WhatIsNoPlainFileOrNotThereIsRefusedWithItsReason)
{
    mwtest::WinTestFolder folder;
    ASSERT_TRUE(CreateDirectoryW(folder.WidePath(L"sub").c_str(), nullptr));
    const struct {
        std::string path;
        bool mayBeMissing;
        JobFileState state;
    } table[] = {
        {folder.Path("sub"), false, JobFileState::NotRegular},
        {folder.Path("none.img"), false, JobFileState::Missing},
        {folder.Path("none\\disk.img"), true, JobFileState::FolderMissing},
        {"disk.img", true, JobFileState::Failed},  // no absolute path
    };
    for (const auto& row : table) {
        const CJobFile::Held held = CJobFile::Hold(row.path, JobFileLock::Exclusive, row.mayBeMissing);
        EXPECT_EQ(held.state, row.state) << row.path;
        EXPECT_EQ(held.file, nullptr) << row.path;
    }
    EXPECT_EQ(CJobFile::Describe(JobFileState::NotRegular, "x", 0),
              "x is not a regular file (a link, folder, device or FIFO)");
    EXPECT_NE(CJobFile::Describe(JobFileState::FolderMissing, "x", ERROR_PATH_NOT_FOUND).find("cannot open the folder of x: "),
              std::string::npos);
}

TEST(WindowsJobFile, AFileStillToBeMadeIsMadeInTheHeldFolderUnlessTheNameWasTaken)
{
    mwtest::WinTestFolder folder;
    const std::string image = folder.Path("new.img");
    CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Exclusive, true);
    ASSERT_EQ(held.state, JobFileState::Held);
    EXPECT_FALSE(held.file->Exists());
    EXPECT_TRUE(held.file->StillNamed()) << "nothing has taken the name";
    int code = 0;
    ASSERT_EQ(held.file->Create(code), JobFileState::Held) << code;
    EXPECT_TRUE(held.file->Exists());
    EXPECT_TRUE(held.file->StillNamed());
    EXPECT_EQ(CJobFile::Hold(image, JobFileLock::Shared, false).state, JobFileState::InUse);
    platform::OpenResult device = platform::SystemDeviceIo().OpenJobFile(*held.file, platform::ImageOpen::CreateAlways);
    ASSERT_TRUE(device.device) << device.status.code;
    ASSERT_TRUE(device.device->SetLength(0));
    ASSERT_TRUE(device.device->SetLength(4096));
    ASSERT_TRUE(device.device->WriteAt(4095, "z", 1));
    EXPECT_EQ(held.file->Size(), 4096);

    // Someone else's file under the name before the job made its own: never written.
    const std::string other = folder.Path("taken.img");
    CJobFile::Held late = CJobFile::Hold(other, JobFileLock::Exclusive, true);
    ASSERT_EQ(late.state, JobFileState::Held);
    mwtest::WriteBytes(other, Text("theirs"));
    EXPECT_FALSE(late.file->StillNamed());
    EXPECT_EQ(late.file->Create(code), JobFileState::Changed);
    EXPECT_EQ(mwtest::ReadBytes(other), Text("theirs"));
}

TEST(WindowsJobFile, AFileRemovedOrReplacedUnderTheJobIsNoLongerItsAndAReopenTellsTheSameFile)
{
    mwtest::WinTestFolder folder;
    const std::string image = folder.Path("disk.img");
    mwtest::WriteBytes(image, Text("image"));
    CJobFile::Held held = CJobFile::Hold(image, JobFileLock::Shared, false);
    ASSERT_EQ(held.state, JobFileState::Held);
    int code = 0;
    EXPECT_EQ(held.file->Reopen(image, code), JobFileState::Held) << "the same file again";
    EXPECT_TRUE(held.file->StillNamed());

    // Moved aside and another file put under the name: the held one is not that file.
    ASSERT_TRUE(MoveFileExW(Wide(image).c_str(), folder.WidePath(L"aside.img").c_str(), 0));
    EXPECT_FALSE(held.file->StillNamed());
    mwtest::WriteBytes(image, Text("other"));
    EXPECT_FALSE(held.file->StillNamed());
    EXPECT_EQ(held.file->Reopen(image, code), JobFileState::Changed);
    EXPECT_FALSE(held.file->Exists()) << "nothing held after a refused reopen";
    // The file the job had, found again where it went, is taken back.
    EXPECT_EQ(held.file->Reopen(folder.Path("aside.img"), code), JobFileState::Held);
}

TEST(WindowsJobFile, AMapIsReplacedWholeAndALeftoverNewFileIsJudgedByItsContent)
{
    mwtest::WinTestFolder folder;
    const std::string map = folder.Path("disk.map");
    const std::string leftover = map + ".new";
    mwtest::WriteBytes(map, Text("first"));
    CJobFile::Held held = CJobFile::Hold(map, JobFileLock::Exclusive, false);
    ASSERT_EQ(held.state, JobFileState::Held);
    EXPECT_EQ(Content(*held.file), "first");

    EXPECT_EQ(held.file->CheckReplaceable("probe"), "");
    EXPECT_EQ(GetFileAttributesW(Wide(leftover).c_str()), INVALID_FILE_ATTRIBUTES) << "the probe is removed";
    ASSERT_EQ(held.file->Replace("second map"), "");
    EXPECT_EQ(Content(*held.file), "second map");
    EXPECT_TRUE(held.file->StillNamed()) << "the new file is the one held";
    EXPECT_EQ(mwtest::ReadBytes(map), Text("second map"));
    EXPECT_EQ(CJobFile::Hold(map, JobFileLock::Exclusive, false).state, JobFileState::InUse)
        << "the replaced map stays locked";

    // A "<name>.new" in the way: a foreign one stays and refuses the replace, our own goes.
    mwtest::WriteBytes(leftover, Text("foreign"));
    const std::string inTheWay = leftover + " is in the way: remove it first";
    EXPECT_EQ(held.file->Replace("third"), inTheWay);
    EXPECT_EQ(held.file->CheckReplaceable("probe"), inTheWay);
    bool removed = true;
    const auto ours = [](const std::string& text) { return text.starts_with("ours"); };
    EXPECT_EQ(held.file->ClearLeftover(ours, kMaxMapBytes, removed), inTheWay);
    EXPECT_FALSE(removed);
    EXPECT_EQ(mwtest::ReadBytes(leftover), Text("foreign"));
    mwtest::WriteBytes(leftover, Text("ours, cut off"));
    EXPECT_EQ(held.file->ClearLeftover(ours, kMaxMapBytes, removed), "");
    EXPECT_TRUE(removed);
    EXPECT_EQ(GetFileAttributesW(Wide(leftover).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(held.file->ClearLeftover(ours, kMaxMapBytes, removed), "") << "nothing there";
    EXPECT_FALSE(removed);
    ASSERT_EQ(held.file->Replace("third"), "");
    EXPECT_EQ(mwtest::ReadBytes(map), Text("third"));
}

}  // namespace
