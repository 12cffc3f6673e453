// SPDX-License-Identifier: GPL-3.0-or-later
// Image files with direct I/O: on a file system that takes it, requests aligned for it bypass
// the page cache (a second descriptor of the same open file with O_DIRECT), the rest go through
// the cache, and what one path wrote the other reads back.
#include "platform/DeviceIo.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/devices/BlockDevices.h"
#include "tests/support/devices/FileSystems.h"

namespace {

using platform::ImageOpen;
using platform::SystemDeviceIo;

constexpr size_t kMiB = 1 << 20;

std::string ImagePath(const std::string& path) { return "\\\\?\\" + path; }

// Descriptors of this process open on `path` with O_DIRECT.
int DirectDescriptorsOn(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return -1;
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)
            continue;
        const int flags = ::fcntl(fd, F_GETFL);
        count += flags >= 0 && (flags & O_DIRECT) != 0;
    }
    return count;
}

// Pages of the first `length` bytes of the file that are in the page cache.
size_t CachedPages(const std::string& path, size_t length)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SIZE_MAX;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return SIZE_MAX;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    size_t cached = SIZE_MAX;
    if (::mincore(map, length, resident.data()) == 0) {
        cached = 0;
        for (unsigned char r : resident)
            cached += r & 1;
    }
    ::munmap(map, length);
    return cached;
}

// Writes 1 MiB aligned and a few bytes at an odd offset into a new image in `folder`, then
// reads the MiB back through the handle: the odd bytes must be in it.
void WriteBothWaysAndReadBack(const std::string& folder, bool expectDirect)
{
    const std::string path = folder + "/direct.hvim";
    platform::OpenResult opened = SystemDeviceIo().OpenImageForWrite(ImagePath(path), ImageOpen::CreateAlways);
    ASSERT_TRUE(opened.status) << opened.status.code;
    EXPECT_EQ(DirectDescriptorsOn(path) > 0, expectDirect);

    mwtest::AlignedBuffer data(kMiB);
    const mwtest::Bytes pattern = mwtest::Pattern(kMiB, 7);
    std::memcpy(data.Data(), pattern.data(), kMiB);
    ASSERT_TRUE(opened.device->WriteAt(0, data.Data(), kMiB));
    if (expectDirect) {
        EXPECT_EQ(CachedPages(path, kMiB), 0u) << "the aligned write went through the page cache";
    }

    const char odd[] = "written through the cache";
    ASSERT_TRUE(opened.device->WriteAt(7, odd, sizeof odd));
    mwtest::AlignedBuffer back(kMiB);
    ASSERT_TRUE(opened.device->ReadAt(0, back.Data(), kMiB));
    mwtest::Bytes expected = pattern;
    std::memcpy(expected.data() + 7, odd, sizeof odd);
    EXPECT_EQ(mwtest::DescribeMismatch(expected, back.ToBytes(), 512), "");
    ASSERT_TRUE(opened.device->Flush());
    opened.device.reset();
    EXPECT_EQ(mwtest::ReadAll(path, kMiB), expected);
}

TEST(ImageDirectIo, AlignedRequestsBypassTheCacheAndBothPathsAgree)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::LoopDevice disk(32 * kMiB);
    mwtest::MountedExt4 fs(disk);
    WriteBothWaysAndReadBack(fs.Path(), true);
}

TEST(ImageDirectIo, AFileSystemWithoutDirectIoIsWrittenThroughTheCache)
{
    MW_REQUIRE_LOOP_DEVICES();
    mwtest::MountedTmpfs fs;
    // tmpfs takes O_DIRECT on newer kernels; either way the bytes must come back.
    const std::string probe = fs.Path() + "/probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_RDWR | O_DIRECT | O_CLOEXEC, 0600);
    const bool takesDirect = fd >= 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(probe.c_str());
    struct statx sx {};
    const bool saysAlignment = ::statx(AT_FDCWD, fs.Path().c_str(), 0, STATX_DIOALIGN, &sx) == 0 &&
                               (sx.stx_mask & STATX_DIOALIGN) != 0 && sx.stx_dio_offset_align != 0;
    WriteBothWaysAndReadBack(fs.Path(), takesDirect && saysAlignment);
}

}  // namespace
