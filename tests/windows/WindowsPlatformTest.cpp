// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows layer under Wine: how error codes are classed, image files at 64-bit offsets,
// drives behind the Win32 calls (geometry, alignment, bad sectors, unplugging, the volume lock
// before a raw write), the drive list, volumes and their serial text, the settings file, the
// device broadcasts.
#include "inventory/DriveEnumeration.h"
#include "inventory/ImageFileSystem.h"
#include "platform/DeviceAccess.h"
#include "platform/DrivePaths.h"
#include "platform/DriveUse.h"
#include "platform/HotPlug.h"
#include "platform/LocalTime.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/RegularFile.h"
#include "platform/Terminal.h"
#include "platform/Volumes.h"
#include "platform/windows/DeviceErrors.h"
#include "platform/windows/Win32Calls.h"
#include "tests/windows/FileBackedDrives.h"
#include "tests/windows/WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using platform::IoError;
using platform::win32::Wide;
using mwtest::Bytes;
using mwtest::CFileBackedDrives;

// The file-backed drives take whole sectors only, so offsets, lengths and buffer sizes below are
// built as multiples of this.
constexpr size_t kSector = CFileBackedDrives::kSectorBytes;
// 1 MiB is 2048 sectors of 512 bytes. It has to stay a multiple of kSector, and below one cylinder
// (255 * 63 * 512 = 8225280 bytes), or the geometry expected further down changes.
constexpr size_t kDriveBytes = 1 << 20;

// Checks the class on which callers act: a name that is not there (NotFound), a device that went
// away (DeviceGone) and everything else (Failed). A code put into the wrong row would make an
// unplugged drive look like a bad sector, or the reverse.
TEST(WindowsErrors, EachCodeTheEngineActsOnHasItsClass)
{
    const struct {
        DWORD code;
        IoError error;
    } table[] = {
        {ERROR_SUCCESS, IoError::None},
        {ERROR_FILE_NOT_FOUND, IoError::NotFound},
        {ERROR_PATH_NOT_FOUND, IoError::NotFound},
        {ERROR_DEV_NOT_EXIST, IoError::DeviceGone},
        {433, IoError::DeviceGone},  // ERROR_NO_SUCH_DEVICE
        {ERROR_DEVICE_NOT_CONNECTED, IoError::DeviceGone},
        {ERROR_DEVICE_REMOVED, IoError::DeviceGone},
        {ERROR_NOT_READY, IoError::DeviceGone},
        {ERROR_NO_MEDIA_IN_DRIVE, IoError::DeviceGone},
        {ERROR_CRC, IoError::Failed},
        {ERROR_SECTOR_NOT_FOUND, IoError::Failed},
        {ERROR_IO_DEVICE, IoError::Failed},
        {ERROR_ACCESS_DENIED, IoError::Failed},
        {ERROR_INVALID_PARAMETER, IoError::Failed},
        {ERROR_DISK_FULL, IoError::Failed},
    };
    for (const auto& row : table) {
        const platform::IoStatus status = platform::win32::ClassifyError(row.code);
        EXPECT_EQ(status.error, row.error) << "code " << row.code;
        // The class never hides the system's own number: ERROR_CRC (23) comes back as Failed with
        // code 23. Success carries 0.
        EXPECT_EQ(status.code, row.error == IoError::None ? 0 : static_cast<int>(row.code)) << "code " << row.code;
    }
    EXPECT_TRUE(platform::IsAccessDenied(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(platform::IsAccessDenied(13));  // EACCES on other systems, ERROR_INVALID_DATA here
    // The wording depends on the system's language, so only its presence is checked.
    EXPECT_FALSE(platform::SystemDeviceIo().ErrorText(ERROR_CRC).empty());
}

// Takes one image file through its life: made, written far out, cut, read back, opened again with
// its content kept, and made anew. Each block closes its handle before the next one opens the
// file, so the steps depend on their order.
TEST(WindowsImageFiles, AreWrittenAndReadAt64BitOffsetsAndReplacedOrKept)
{
    mwtest::WinTestFolder folder;
    // Forward slashes and no prefix of its own: the layer makes the full "\\?\" path.
    std::string path = folder.Path("disk.hvim");
    // Behind the "\\?\" prefix Windows itself no longer turns '/' into '\', so these paths open
    // only if the layer converts the slashes before it calls the system.
    for (char& c : path)
        c = c == '\\' ? '/' : c;
    platform::IDeviceIo& io = platform::SystemDeviceIo();
    const Bytes first = mwtest::Pattern(4 * kSector, 1);
    // 5368709120 + 1536 = 5368710656. Cut to 32 bits it would be 1073743360, so a lost upper half
    // shows up as a wrong file size below.
    constexpr uint64_t kFar = (uint64_t{5} << 30) + 3 * kSector;  // beyond 32 bits
    {
        platform::OpenResult image = io.OpenImageForWrite(std::string(platform::kLongPathPrefix) + path,
                                                          platform::ImageOpen::CreateAlways);
        ASSERT_TRUE(image.device) << image.status.code;
        ASSERT_TRUE(image.device->WriteAt(0, first.data(), first.size()));
        // Nothing is written between the first 2048 bytes and this sector; the file grows to kFar
        // + 512 = 5368711168 bytes, which GetSize has to report.
        ASSERT_TRUE(image.device->WriteAt(kFar, first.data(), kSector));
        ASSERT_TRUE(image.device->Flush());
        int64_t size = 0;
        ASSERT_TRUE(image.device->GetSize(size));
        EXPECT_EQ(size, static_cast<int64_t>(kFar + kSector));
        platform::DiskGeometry geometry;
        EXPECT_FALSE(image.device->GetGeometry(geometry)) << "a file has no geometry";
        // Cuts off exactly the sector written at kFar. The later read at kFar therefore starts
        // right at the end of the file, and the size found on reopening is kFar.
        ASSERT_TRUE(image.device->SetLength(kFar));
    }
    {
        // Read-only through the device namespace: it reads, never writes.
        platform::OpenResult image = platform::OpenDeviceForRead(path, io);
        ASSERT_TRUE(image.device) << image.status.code;
        Bytes back(first.size());
        ASSERT_TRUE(image.device->ReadAt(0, back.data(), back.size()));
        EXPECT_EQ(back, first);
        // The system can report a read at the end of a file as done with zero bytes. The layer has
        // to turn that into an error, or a caller would take the old content of its buffer for
        // data.
        const platform::IoStatus pastEnd = image.device->ReadAt(kFar, back.data(), kSector);
        EXPECT_EQ(pastEnd.error, IoError::Failed) << "a read beyond the end is no short success";
        EXPECT_FALSE(image.device->WriteAt(0, first.data(), kSector));
    }
    {
        // Opened again after an unplug: the content stays; created again: it is replaced.
        platform::OpenResult kept = io.OpenImageForWrite(std::string(platform::kLongPathPrefix) + path,
                                                         platform::ImageOpen::OpenExisting);
        ASSERT_TRUE(kept.device);
        int64_t size = 0;
        ASSERT_TRUE(kept.device->GetSize(size));
        // OpenExisting must not cut the file: the size left by SetLength is still there.
        EXPECT_EQ(size, static_cast<int64_t>(kFar));
    }
    platform::OpenResult replaced = io.OpenImageForWrite(std::string(platform::kLongPathPrefix) + path,
                                                         platform::ImageOpen::CreateAlways);
    ASSERT_TRUE(replaced.device);
    // Starts at -1 so that the 0 expected below can only come from GetSize.
    int64_t size = -1;
    ASSERT_TRUE(replaced.device->GetSize(size));
    EXPECT_EQ(size, 0);

    // A folder, a missing file and device names are no image files.
    EXPECT_FALSE(platform::OpenDeviceForRead(folder.Path(), io).device);
    // A missing image is told apart from other failures by its class, not just by the empty
    // device.
    EXPECT_EQ(platform::OpenDeviceForRead(folder.Path("missing.hvim"), io).status.error, IoError::NotFound);
    // A device name behind the long path prefix is still a device name. Accepting it here would
    // open a raw drive, or in the next line a volume, for writing as if it were an image file,
    // without the locking that OpenDriveForWrite does.
    EXPECT_FALSE(io.OpenImageForWrite("\\\\?\\\\\\.\\PhysicalDrive0", platform::ImageOpen::OpenExisting).device);
    EXPECT_FALSE(io.OpenImageForWrite("\\\\?\\\\\\.\\C:", platform::ImageOpen::OpenExisting).device);
}

// Two file-backed drives in a folder of the test's own, behind the Win32 calls.
class WindowsDrives : public ::testing::Test {
protected:
    // The drives are steered by files in m_folder, so the folder must exist before m_drives is
    // built from it. The images are written only afterwards. Drive 2 is twice as large as drive 1,
    // so that the two can be told apart in the list.
    WindowsDrives() : m_drives(m_folder.Wide())
    {
        mwtest::WriteBytes(m_folder.Path("drive1.img"), m_content);
        mwtest::WriteBytes(m_folder.Path("drive2.img"), Bytes(2 * kDriveBytes, 0));
    }
    // Writes a control file that changes how the drives behave from then on, also for handles
    // already open: "drive1.bad" with "10" makes sector 10 unreadable, "drive1.gone" unplugs drive
    // 1.
    void Put(const std::string& name, const std::string& text) { mwtest::WriteTextFile(m_folder.WidePath(Wide(name)), text); }
    // The result is not looked at: removing a file that is not there is no error for the tests.
    void Remove(const std::string& name) { DeleteFileW(m_folder.WidePath(Wide(name)).c_str()); }
    // The log of locks, dismounts and closes grows during a test. A test that wants to compare
    // only its next steps removes "events.log" first.
    std::string Events() const { return mwtest::ReadTextFile(m_folder.WidePath(L"events.log")); }

    // Members are built in this order and destroyed in reverse: the folder comes first because
    // m_drives needs it, and it outlives m_drives at the end.
    mwtest::WinTestFolder m_folder;
    Bytes m_content = mwtest::Pattern(kDriveBytes, 7);
    CFileBackedDrives m_drives;
    // The same device layer that the image file tests use; only the Win32 calls below it are
    // redirected by m_drives.
    platform::IDeviceIo& m_io = platform::SystemDeviceIo();
};

// Uses one open handle through all states of the drive, because a fault or an unplugging has to
// show on a handle opened before it happened. Opening anew is checked separately, as it reports a
// lost drive differently.
TEST_F(WindowsDrives, ReadWithGeometryAlignmentBadSectorsAndUnplugging)
{
    platform::OpenResult drive = platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE1", m_io);
    ASSERT_TRUE(drive.device) << drive.status.code;
    platform::DiskGeometry geometry;
    // 2048 sectors divided by 255 * 63 = 16065 sectors per cylinder gives 0 whole cylinders. The
    // size of a drive therefore cannot be worked out from its geometry and is asked for on its own
    // below.
    ASSERT_TRUE(drive.device->GetGeometry(geometry));
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(geometry.tracksPerCylinder, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    EXPECT_EQ(geometry.cylinders, 0);  // 1 MiB is less than one cylinder
    int64_t size = 0;
    ASSERT_TRUE(drive.device->GetSize(size));
    EXPECT_EQ(size, static_cast<int64_t>(kDriveBytes));

    // Aligned beyond the sector size, so that the good reads pass wherever the stack lies and
    // buffer + 1 is sure to be misaligned.
    alignas(4096) unsigned char buffer[8 * kSector];
    ASSERT_TRUE(drive.device->ReadAt(8 * kSector, buffer, sizeof buffer));
    EXPECT_TRUE(std::equal(buffer, buffer + sizeof buffer, m_content.begin() + 8 * kSector));
    EXPECT_EQ(drive.device->ReadAt(100, buffer, kSector).code, ERROR_INVALID_PARAMETER) << "unaligned offset";
    // Offset and length are valid here; the address of the buffer alone makes the read fail.
    EXPECT_EQ(drive.device->ReadAt(0, buffer + 1, kSector).code, ERROR_INVALID_PARAMETER) << "unaligned buffer";
    EXPECT_FALSE(drive.device->WriteAt(0, buffer, kSector)) << "a drive opened for reading is not written";

    // Sector 10 lies inside the read of sectors 8 to 15, so that whole read fails, while sector 11
    // on its own still succeeds.
    Put("drive1.bad", "10\n");
    const platform::IoStatus bad = drive.device->ReadAt(8 * kSector, buffer, sizeof buffer);
    EXPECT_EQ(bad.error, IoError::Failed);
    EXPECT_EQ(bad.code, ERROR_CRC);
    EXPECT_TRUE(drive.device->ReadAt(11 * kSector, buffer, kSector)) << "only the bad sector fails";

    Put("drive1.gone", "");
    const platform::IoStatus gone = drive.device->ReadAt(0, buffer, kSector);
    EXPECT_EQ(gone.error, IoError::DeviceGone);
    EXPECT_EQ(gone.code, ERROR_DEV_NOT_EXIST);
    // Flush has to notice the loss too, or a caller could take its last writes for stored.
    EXPECT_EQ(drive.device->Flush().error, IoError::DeviceGone);
    // A handle that loses its drive reports DeviceGone, but opening the absent drive reports
    // NotFound, since by then the name itself is missing.
    EXPECT_EQ(platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE1", m_io).status.error, IoError::NotFound);
    EXPECT_FALSE(platform::DeviceNodeForDrive(1));
    Remove("drive1.gone");
    EXPECT_TRUE(platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE1", m_io).device) << "back again";
    EXPECT_EQ(platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE3", m_io).status.error, IoError::NotFound);
}

// The event log proves the order: the volume is locked and dismounted while the drive is being
// opened, before any write, and let go only after the drive is closed.
TEST_F(WindowsDrives, AreWrittenRawOnlyAfterTheirVolumeIsLockedAndDismounted)
{
    Put("drive2.volume", "");
    const Bytes data = mwtest::Pattern(4 * kSector, 3);
    {
        // The block ends the life of the handle; "close 2" and "unlock 2" appear in the log only
        // once it has gone.
        platform::OpenResult drive = m_io.OpenDriveForWrite("\\\\.\\PHYSICALDRIVE2");
        ASSERT_TRUE(drive.device) << drive.status.code;
        EXPECT_EQ(Events(), "lock 2\ndismount 2\n");
        alignas(4096) unsigned char buffer[4 * kSector];  // a drive's buffers are sector-aligned
        std::copy(data.begin(), data.end(), buffer);
        ASSERT_TRUE(drive.device->WriteAt(kSector, buffer, sizeof buffer));
        ASSERT_TRUE(drive.device->Flush());
    }
    EXPECT_EQ(Events(), "lock 2\ndismount 2\nclose 2\nunlock 2\n") << "locked until the drive is closed";
    // Reads the backing file directly, past the device layer, to prove that the bytes arrived at
    // offset 512 and not merely that WriteAt reported success.
    const Bytes written = mwtest::ReadBytes(m_folder.Path("drive2.img"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + kSector));

    // A volume in use keeps its lock: the drive is not opened and nothing is dismounted.
    Put("drive2.volume", "busy");
    // Clears the log, so that the comparison below sees the refused attempt alone.
    Remove("events.log");
    const platform::OpenResult refused = m_io.OpenDriveForWrite("\\\\.\\PHYSICALDRIVE2");
    EXPECT_FALSE(refused.device);
    EXPECT_EQ(refused.status.code, ERROR_SHARING_VIOLATION) << "in use, not a matter of rights";
    // The missing "dismount" line matters: dismounting a volume whose lock was refused would pull
    // it from under the programs using it.
    EXPECT_EQ(Events(), "lock refused 2\n");

    // Only drive names are opened for writing.
    EXPECT_FALSE(m_io.OpenDriveForWrite("\\\\.\\C:").device);
    // The same file backs drive 2, yet its own path is refused: the name decides, not what lies
    // behind it.
    EXPECT_FALSE(m_io.OpenDriveForWrite(m_folder.Path("drive2.img")).device);
}

// Checks the texts the list shows, and that filling the same list again replaces its entries
// instead of adding to them.
TEST_F(WindowsDrives, AreListedWithTheirNumbersSizesAndIdentities)
{
    DriveList drives;
    // The result is 1 with two drives here and again with one drive below, so it is no count; the
    // number of drives is the size of the list.
    ASSERT_EQ(LoadDrives(drives), 1);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0]->DriveNumber, 1);
    EXPECT_EQ(drives[0]->DriveName, "Drive #  1");
    // Sizes are kept as decimal text: "1048576" bytes and "2048" sectors for drive 1.
    EXPECT_EQ(drives[0]->Size, std::to_string(kDriveBytes));
    EXPECT_EQ(drives[0]->BytesPerSector, "512");
    EXPECT_EQ(drives[0]->TotalSectors, std::to_string(kDriveBytes / kSector));
    EXPECT_EQ(drives[0]->Model, "Mirrorwell");  // the list keeps the first 10 characters
    // The media type is cut as well, here after 16 characters.
    EXPECT_EQ(drives[0]->MediaType, "External hard di");
    EXPECT_EQ(drives[0]->PnpDeviceId, CFileBackedDrives::InstanceId(1));
    EXPECT_EQ(drives[0]->SerialNumber, "MWTEST1");
    EXPECT_EQ(drives[1]->Size, std::to_string(2 * kDriveBytes));

    EXPECT_EQ(platform::DeviceNodeForDrive(2), "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(platform::ParseDrivePath("\\\\.\\PhysicalDrive12"), 12);
    EXPECT_EQ(platform::ParseDrivePath("physicaldrive3"), 3);
    // Upper and lower case and a missing prefix are accepted, but a leading zero is not.
    EXPECT_FALSE(platform::ParseDrivePath("\\\\.\\PhysicalDrive01"));
    EXPECT_EQ(platform::DriveNumberForDeviceNode("\\\\.\\PhysicalDrive2"), 2);
    // The name is well formed, but no such drive is present, so unlike ParseDrivePath this lookup
    // finds nothing.
    EXPECT_FALSE(platform::DriveNumberForDeviceNode("\\\\.\\PhysicalDrive5"));

    Put("drive1.gone", "");
    ASSERT_EQ(LoadDrives(drives), 1);
    ASSERT_EQ(drives.size(), 1u) << "an unplugged drive is not listed";
    // Drive 2 has moved to index 0: a place in the list is not a drive number.
    EXPECT_EQ(drives[0]->DriveNumber, 2);
}

// Follows a path to its volume and disk, then back from the volume's serial text to a mount point.
// This is how an image can be found again without relying on its drive letter.
TEST_F(WindowsDrives, VolumesAreFoundOnTheirDisksAndKnownAgainByTheirSerialText)
{
    // The file is never created. Its place, its volume and the free space are found from the path
    // alone; only its identity needs the file to exist.
    const std::string file = m_folder.Path("disk.hvim");
    EXPECT_EQ(platform::DriveNumberOfPath(file).error, platform::VolumeError::NotOnDisk)
        << "a volume that names no disk";
    // From here on the volume reports disk 9, a number that neither of the two test drives has.
    Put("imagedisk", "9");
    const platform::DiskOfPath disk = platform::DriveNumberOfPath(file);
    EXPECT_EQ(disk.error, platform::VolumeError::None);
    EXPECT_EQ(disk.driveNumber, 9);
    EXPECT_EQ(platform::SystemDriveNumbers(), std::vector<int>{9}) << "the Windows folder lies on it too";

    // The serial text of GetVolumeInformationW: upper-case hexadecimal and "d".
    wchar_t root[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumePathNameW(m_folder.Wide().c_str(), root, MAX_PATH));
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    char expected[16];
    // "%X" writes no leading zeros and the 'd' is a plain letter after it: serial 0x00AB12CD
    // becomes "AB12CDd". Padding the number to eight digits would break the match.
    std::snprintf(expected, sizeof expected, "%Xd", static_cast<unsigned>(serial));
    EXPECT_EQ(platform::VolumeIdOfPath(file), expected);
    const std::string letter = platform::win32::Utf8(std::wstring(root, 2));  // "C:"
    EXPECT_EQ(platform::MountPointOfVolume(expected), letter);

    const auto place = platform::PlaceOfPath(file);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->identity, std::string("SERIAL=") + expected);
    EXPECT_EQ(place->mountPoint, letter);
    // The path inside the file system keeps its leading backslash, so joining it to the mount
    // point gives back the full path.
    EXPECT_EQ(letter + place->pathInFileSystem, file);
    CImageFileSystem imageFileSystem;
    imageFileSystem.Remember(file);
    EXPECT_EQ(imageFileSystem.CurrentPath(), file);
    // A drive number limits the search: the image is found when 9 is given, and for drive 1 the
    // answer is empty rather than a path on another disk.
    EXPECT_EQ(imageFileSystem.CurrentPath(9), file);
    EXPECT_FALSE(imageFileSystem.CurrentPath(1)) << "not on drive 1";

    const auto fileSystem = platform::FileSystemOfPath(file);
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(fileSystem->mountPoint, letter);
    EXPECT_GT(fileSystem->totalBytes, 0);
    // An unknown amount counts as 0 here, so it fails the check as well.
    EXPECT_GT(platform::FreeBytesOfPath(file).value_or(0), 0);
    // Two missing identities would compare equal, so this also shows that at least one of them was
    // read.
    EXPECT_NE(platform::IdentityOfFile(m_folder.Path("drive1.img")), platform::IdentityOfFile(m_folder.Path("drive2.img")));
    EXPECT_EQ(platform::IdentityOfFile(m_folder.Path("drive1.img")), platform::IdentityOfFile(m_folder.Path("drive1.img")));
    EXPECT_FALSE(platform::IdentityOfFile(file));
    const std::vector<std::string> mounts = platform::MountPointsOnDrive(9);
    // Searched rather than compared whole, since other volumes of the machine may be listed too.
    EXPECT_NE(std::find(mounts.begin(), mounts.end(), letter), mounts.end());
    EXPECT_TRUE(platform::UseOfDrive(1).mountPoints.empty());
}

// Writes with one side and reads with the other, in both directions, so that the program's own
// parser and the system's profile functions have to agree on the format, on quotes and on upper
// and lower case.
TEST(WindowsSettings, TheSettingsFileIsTheProfileFunctionsFile)
{
    mwtest::WinTestFolder folder;
    const std::string file = folder.Path(platform::kSettingsFileName);
    const std::wstring wideFile = Wide(file);
    EXPECT_EQ(platform::ReadRetryCount(file), platform::kDefaultRetryCount) << "no file yet";

    // What this program writes, the system's profile functions read, and the other way round.
    ASSERT_TRUE(platform::WriteRetryCount(file, 4));
    // The default of -1 cannot be mistaken for the 4 just written, so a missing key would show.
    EXPECT_EQ(GetPrivateProfileIntW(L"Retry", L"Number of Retries", -1, wideFile.c_str()), 4u);
    ASSERT_TRUE(WritePrivateProfileStringW(L"Retry", L"Number of Retries", L"7", wideFile.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"Key", L"  \"quoted value\"  ", wideFile.c_str()));
    EXPECT_EQ(platform::ReadRetryCount(file), 7);
    // Section and key are found whatever their case, and the outer spaces and quotes are dropped,
    // as the profile functions do it.
    EXPECT_EQ(platform::ReadProfileString("other", "KEY", "", file), "quoted value");
    ASSERT_TRUE(platform::WriteRetryCount(file, 2));
    wchar_t kept[64] = {};
    GetPrivateProfileStringW(L"Other", L"Key", L"", kept, 64, wideFile.c_str());
    EXPECT_STREQ(kept, L"quoted value") << "the other section stays";
    EXPECT_EQ(GetPrivateProfileIntW(L"Retry", L"Number of Retries", -1, wideFile.c_str()), 2u);

    // A read-only file is not written; a folder in its place is no settings file.
    ASSERT_TRUE(SetFileAttributesW(wideFile.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::IsWritableFile(file));
    EXPECT_FALSE(platform::WriteRetryCount(file, 3));
    EXPECT_EQ(platform::ReadRetryCount(file), 2);
    // Lifted again so that the file counts as writable in the next check; DeleteFileW would also
    // refuse a read-only file.
    ASSERT_TRUE(SetFileAttributesW(wideFile.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(platform::IsWritableFile(file));
    const std::string folderAsFile = folder.Path("folder.ini");
    ASSERT_TRUE(CreateDirectoryW(Wide(folderAsFile).c_str(), nullptr));
    EXPECT_EQ(platform::ReadRegularFile(folderAsFile, 1024).result, platform::RegularFileRead::NotRegular);
    EXPECT_EQ(platform::ReadRetryCount(folderAsFile), platform::kDefaultRetryCount);
    // The result is an error text, and an empty one means success, so a refusal has to give some
    // reason.
    EXPECT_NE(platform::ReplaceFileAtomically(folderAsFile, "x"), "");
    EXPECT_FALSE(platform::CreateRegularFile(file, "taken", 0600)) << "an existing file is never written over";
}

// The new content goes to "<name>.new" first and then takes the name, so a run that ends halfway
// leaves the old settings whole. The steps build on each other: "second" has to survive all later
// refusals.
TEST(WindowsSettings, TheSettingsFileIsReplacedWholeThroughATemporaryFileBesideIt)
{
    mwtest::WinTestFolder folder;
    const std::string file = folder.Path(platform::kSettingsFileName);
    const std::string temporary = file + ".new";
    // Attributes exist for files and folders alike, so this finds either under the name.
    const auto exists = [](const std::string& path) {
        return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    const auto read = [](const std::string& path) { return platform::ReadFileInFolder(path, 1024); };

    ASSERT_TRUE(platform::ReplaceFileInFolder(file, "[Retry]\r\nNumber of Retries=1\r\n"));
    EXPECT_EQ(read(file).bytes, "[Retry]\r\nNumber of Retries=1\r\n");
    EXPECT_FALSE(exists(temporary)) << "nothing is left beside it";
    // A stale temporary file (a run that ended while writing) is no obstacle and is not kept.
    mwtest::WriteBytes(temporary, Bytes{'x', 'y'});
    ASSERT_TRUE(platform::ReplaceFileInFolder(file, "second"));
    EXPECT_EQ(read(file).result, platform::RegularFileRead::Read);
    EXPECT_EQ(read(file).bytes, "second");
    EXPECT_FALSE(exists(temporary));

    // What is refused leaves the file as it was: a read-only file, a folder in the temporary
    // file's place, a folder in the file's place.
    ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::ReplaceFileInFolder(file, "third"));
    ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    // A stale temporary file is overwritten, but a folder under that name is not cleared away; the
    // replace fails instead.
    ASSERT_TRUE(CreateDirectoryW(Wide(temporary).c_str(), nullptr));
    EXPECT_FALSE(platform::ReplaceFileInFolder(file, "third"));
    // One check covers both refusals before it: neither the read-only file nor the blocked
    // temporary name let "third" through.
    EXPECT_EQ(read(file).bytes, "second");
    const std::string folderAsFile = folder.Path("folder.ini");
    ASSERT_TRUE(CreateDirectoryW(Wide(folderAsFile).c_str(), nullptr));
    EXPECT_FALSE(platform::ReplaceFileInFolder(folderAsFile, "x"));
    EXPECT_EQ(read(folderAsFile).result, platform::RegularFileRead::NotRegular);
    EXPECT_EQ(read(folder.Path("none.ini")).result, platform::RegularFileRead::Missing);
}

TEST(WindowsProgram, KeepsItsFilesBesideTheExecutableAndTellsTheTime)
{
    const std::string executable = platform::ExecutablePath();
    ASSERT_FALSE(executable.empty());
    // The folder carries no trailing backslash; ProgramFile puts it in when it joins a name.
    EXPECT_EQ(platform::ProgramFolder(), executable.substr(0, executable.find_last_of('\\')));
    EXPECT_EQ(platform::ProgramFile("hvsv.ini"), platform::ProgramFolder() + "\\hvsv.ini");
    std::tm local{};
    ASSERT_TRUE(platform::LocalTime(std::time(nullptr), local));
    // tm_year counts from 1900, so 120 stands for 2020.
    EXPECT_GE(local.tm_year, 120);
    // Holds only where standard input is no console; the check would fail when the test is started
    // by hand from one.
    EXPECT_FALSE(platform::IsTerminal(platform::StandardStream::Input)) << "ctest gives no console";
}

}  // namespace

namespace {

// Sends hand-made WM_DEVICECHANGE messages to the watcher's window, collects what its callback
// gets and compares it after the watcher has stopped.
TEST(WindowsHotPlug, VolumeAndDiskBroadcastsBecomeEventsOnTheMonitorThread)
{
    std::mutex lock;
    std::vector<platform::DeviceEvent> events;
    std::vector<std::thread::id> threads;
    // Declared after the lock and the vectors, so it is destroyed before them: its callback refers
    // to them, also when an ASSERT leaves the test early.
    platform::HotPlugWatcher watcher;
    ASSERT_TRUE(watcher.Start([&](const platform::DeviceEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
    }));
    EXPECT_FALSE(watcher.Start([](const platform::DeviceEvent&) {})) << "it runs already";
    // A hidden top-level window, or a message-only one where there is no display.
    const auto findWindow = [] {
        // FindWindowW does not see message-only windows, hence the second search under
        // HWND_MESSAGE.
        const HWND topLevel = FindWindowW(L"MirrorwellHotPlugWatcher", nullptr);
        return topLevel ? topLevel : FindWindowExW(HWND_MESSAGE, nullptr, L"MirrorwellHotPlugWatcher", nullptr);
    };
    const HWND window = findWindow();
    ASSERT_TRUE(window);

    // The announcements as Windows makes them: volumes E: and F: arrive, a disk goes, a volume
    // interface arrives, a device of another class arrives, the device tree changed.
    DEV_BROADCAST_VOLUME volumes{};
    volumes.dbcv_size = sizeof volumes;
    volumes.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Bit 0 stands for A:, so bits 4 and 5 are E: and F:. This single message has to become two
    // events, one for each letter.
    volumes.dbcv_unitmask = (1u << 4) | (1u << 5);
    // SendMessageW returns only after the window has handled the message, so the events come in
    // the order sent and the structures may live on this stack.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volumes));
    // The header ends in a name declared with one character; the array after it gives the storage
    // for the rest of the name.
    struct {
        DEV_BROADCAST_DEVICEINTERFACE_W header;
        wchar_t name[64];
    } disk{};
    disk.header.dbcc_size = sizeof disk;
    disk.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The class id decides between whole disk, volume and neither. The two copies below change
    // nothing but its first field.
    disk.header.dbcc_classguid = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
    wcscpy(disk.header.dbcc_name, L"\\\\?\\usbstor#disk#1");
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&disk));
    auto volume = disk;
    volume.header.dbcc_classguid.Data1 = 0x53f5630d;  // the volume interface class
    wcscpy(volume.header.dbcc_name, L"\\\\?\\storage#volume#1");
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    auto other = disk;
    // Neither a disk nor a volume, so this message must give no event.
    other.header.dbcc_classguid.Data1 = 0x12345678;
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&other));
    // Carries no data about any device, and must give no event either.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    // Has to come before the checks: they read the vectors without the lock, which relies on no
    // callback running once Stop has returned.
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
    EXPECT_FALSE(findWindow()) << "its window goes with it";

    // Five messages give four events: two from the volume mask, one from the disk, one from the
    // volume interface, none from the last two.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].change, platform::DeviceChange::Arrival);
    EXPECT_FALSE(events[0].wholeDisk);
    // The short name has no backslash ("E:"), while the device node of a volume ends in one
    // ("F:\").
    EXPECT_EQ(events[0].kernelName, "E:");
    EXPECT_EQ(events[1].deviceNode, "F:\\");
    EXPECT_EQ(events[2].change, platform::DeviceChange::Removal);
    EXPECT_TRUE(events[2].wholeDisk);
    EXPECT_EQ(events[2].deviceNode, "\\\\?\\usbstor#disk#1");
    EXPECT_EQ(events[3].change, platform::DeviceChange::Arrival);
    EXPECT_FALSE(events[3].wholeDisk) << "a volume, not a drive";
    EXPECT_EQ(events[3].kernelName, "\\\\?\\storage#volume#1");
    // Callers must therefore guard what their callback shares with other threads, as this test
    // does with its mutex.
    for (const std::thread::id thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id()) << "callbacks come on the monitor's thread";
}

}  // namespace
