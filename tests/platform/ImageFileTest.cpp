// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer on plain files: image files written and read back, the read-only open
// of a file through the device prefix, and the error classes of opens.
#include "platform/DeviceIo.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "tests/support/devices/BlockDevices.h"

namespace {

using platform::ImageOpen;
using platform::IoError;
using platform::SystemDeviceIo;

std::string ReadPath(const std::string& path) { return "\\\\.\\" + path; }
std::string ImagePath(const std::string& path) { return "\\\\?\\" + path; }

// gtest builds a new fixture object for every test, so a name such as "missing" cannot meet a file
// that another test made.
class ImageFile : public ::testing::Test {
protected:
    mwtest::TempDir m_dir;
};

TEST_F(ImageFile, PlainFileOpensReadOnlyThroughThePrefix)
{
    const std::string file = m_dir.File("disk.hvim");
    const mwtest::Bytes content = mwtest::Pattern(8192, 1);
    mwtest::WriteFile(file, content);

    platform::OpenResult opened = SystemDeviceIo().OpenForRead(ReadPath(file));
    ASSERT_TRUE(opened.status) << opened.status.code;
    mwtest::AlignedBuffer buffer(4096);
    // Of the 8192 bytes this asks for exactly the second half, so the read ends on the last byte
    // of the file and must still count as complete.
    ASSERT_TRUE(opened.device->ReadAt(4096, buffer.Data(), 4096));
    EXPECT_EQ(mwtest::DescribeMismatch(mwtest::Bytes(content.begin() + 4096, content.end()),
                                       buffer.ToBytes(), 512), "");

    // The read handle cannot write, and the file is unchanged.
    const platform::IoStatus written = opened.device->WriteAt(0, buffer.Data(), 512);
    // EBADF is the code Linux gives for a write on a descriptor opened read-only.
    EXPECT_EQ(written.error, IoError::Failed);
    EXPECT_EQ(written.code, EBADF);
    EXPECT_EQ(mwtest::ReadAll(file, content.size()), content);

    int64_t size = 0;
    ASSERT_TRUE(opened.device->GetSize(size));
    EXPECT_EQ(size, 8192);
    platform::DiskGeometry geometry;
    // A file has a size but no disk geometry, so a caller must be ready for this call to fail on a
    // device that otherwise works.
    EXPECT_EQ(opened.device->GetGeometry(geometry).error, IoError::Failed);
}

TEST_F(ImageFile, ReadPastTheEndIsAFailureNotAShortSuccess)
{
    const std::string file = m_dir.File("short.hvim");
    mwtest::WriteFile(file, mwtest::Pattern(1000, 2));
    platform::OpenResult opened = SystemDeviceIo().OpenForRead(ReadPath(file));
    ASSERT_TRUE(opened.status);
    mwtest::AlignedBuffer buffer(1024);
    // The length need not be a multiple of 512: all 1000 bytes come back in one request.
    EXPECT_TRUE(opened.device->ReadAt(0, buffer.Data(), 1000));
    // Offset 512 leaves 488 of the 512 bytes asked for, 1000 starts right at the end and 4096 lies
    // beyond it. A plain pread reports these as 488, 0 and 0 bytes without setting errno, so the
    // device has to supply a nonzero code of its own.
    for (uint64_t offset : {512u, 1000u, 4096u}) {
        const platform::IoStatus status = opened.device->ReadAt(offset, buffer.Data(), 512);
        EXPECT_EQ(status.error, IoError::Failed) << offset;
        EXPECT_NE(status.code, 0) << offset;
    }
}

TEST_F(ImageFile, NamesOutsideTheNamespaceAreRefused)
{
    const std::string file = m_dir.File("named.hvim");
    mwtest::WriteFile(file, mwtest::Pattern(512, 3));
    struct Case {
        std::string name;
        IoError error;
        int code;
    };
    // EINVAL stands for a name of the wrong form or kind, ENOENT for a well-formed name with
    // nothing behind it. With the doubled prefix, one is taken off and the rest, still starting
    // with \\.\, is looked up as a file name that does not exist.
    const Case cases[] = {
        {file, IoError::Failed, EINVAL},                        // no prefix
        {ImagePath(file), IoError::Failed, EINVAL},             // the write namespace
        {"\\\\.\\", IoError::Failed, EINVAL},                   // nothing after the prefix
        {ReadPath(ReadPath(file)), IoError::NotFound, ENOENT},  // the prefix is not stripped twice
        {ReadPath(m_dir.File("missing")), IoError::NotFound, ENOENT},
        {ReadPath(m_dir.Path()), IoError::Failed, EISDIR},
        {ReadPath("/dev/null"), IoError::Failed, EINVAL},       // neither a file nor a disk
        {"\\\\.\\PHYSICALDRIVE2147483647", IoError::NotFound, ENOENT},
        {"\\\\.\\PHYSICALDRIVEX", IoError::NotFound, ENOENT},
    };
    for (const Case& c : cases) {
        const platform::OpenResult opened = SystemDeviceIo().OpenForRead(c.name);
        EXPECT_EQ(opened.device, nullptr) << c.name;
        EXPECT_EQ(opened.status.error, c.error) << c.name;
        EXPECT_EQ(opened.status.code, c.code) << c.name;
    }
}

TEST_F(ImageFile, CreateAlwaysReplacesAndOpenExistingKeeps)
{
    const std::string file = m_dir.File("image.hvim");
    mwtest::WriteFile(file, mwtest::Pattern(4096, 4));
    // The 1024 bytes are written in two halves through two separate opens, and the 4096 bytes
    // already there make a missed truncation show in the size.
    const mwtest::Bytes fresh = mwtest::Pattern(1024, 5);

    {
        platform::OpenResult created = SystemDeviceIo().OpenImageForWrite(ImagePath(file), ImageOpen::CreateAlways);
        ASSERT_TRUE(created.status) << created.status.code;
        int64_t size = -1;
        ASSERT_TRUE(created.device->GetSize(size));
        EXPECT_EQ(size, 0);  // the old image is gone at once
        ASSERT_TRUE(created.device->WriteAt(0, fresh.data(), 512));
        ASSERT_TRUE(created.device->Flush());
    }
    {
        // Reopened after an unplug: what is written stays, the job goes on behind it.
        platform::OpenResult reopened = SystemDeviceIo().OpenImageForWrite(ImagePath(file), ImageOpen::OpenExisting);
        ASSERT_TRUE(reopened.status) << reopened.status.code;
        // Had OpenExisting emptied the file, this write would leave a hole in front of it and
        // bytes 0 to 511 would read back as zeros.
        ASSERT_TRUE(reopened.device->WriteAt(512, fresh.data() + 512, 512));
        ASSERT_TRUE(reopened.device->Flush());
        mwtest::AlignedBuffer back(1024);
        ASSERT_TRUE(reopened.device->ReadAt(0, back.Data(), 1024));
        EXPECT_EQ(back.ToBytes(), fresh);
    }
    // Read once more by name after both handles are gone, so the result does not depend on an open
    // device.
    EXPECT_EQ(mwtest::ReadAll(file, 1024), fresh);

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 0133 covers execute for all three classes and write for group and others: 0644
    // passes, while 0664 leaves 0020 and fails.
    EXPECT_EQ(st.st_mode & 0133, 0u) << std::oct << st.st_mode;  // never executable or world-writable
}

TEST_F(ImageFile, ImageOpenRefusesWhatIsNotARegularFile)
{
    const std::string missing = m_dir.File("missing.hvim");
    struct Case {
        std::string name;
        ImageOpen mode;
        IoError error;
        int code;
    };
    const Case cases[] = {
        {ImagePath(missing), ImageOpen::OpenExisting, IoError::NotFound, ENOENT},  // never created
        {missing, ImageOpen::CreateAlways, IoError::Failed, EINVAL},              // no prefix
        {ReadPath(missing), ImageOpen::CreateAlways, IoError::Failed, EINVAL},
        {ImagePath(m_dir.Path()), ImageOpen::CreateAlways, IoError::Failed, EISDIR},
        {ImagePath("/dev/null"), ImageOpen::OpenExisting, IoError::Failed, EINVAL},
        {ImagePath(m_dir.File("no/such/folder.hvim")), ImageOpen::CreateAlways, IoError::NotFound, ENOENT},
    };
    for (const Case& c : cases) {
        const platform::OpenResult opened = SystemDeviceIo().OpenImageForWrite(c.name, c.mode);
        EXPECT_EQ(opened.device, nullptr) << c.name;
        EXPECT_EQ(opened.status.error, c.error) << c.name;
        EXPECT_EQ(opened.status.code, c.code) << c.name;
    }
    struct stat st {};
    // Two of the cases above ask for CreateAlways on this very name, so a refusal that came only
    // after creating the file would show here.
    EXPECT_NE(stat(missing.c_str(), &st), 0);
}

TEST(DeviceIoText, ErrorTextIsTheSystemsText)
{
    EXPECT_EQ(SystemDeviceIo().ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(SystemDeviceIo().ErrorText(ENODEV), "No such device");
    // No errno has this number, so the wording is left open and only an empty text fails.
    EXPECT_FALSE(SystemDeviceIo().ErrorText(123456).empty());
}

}  // namespace
