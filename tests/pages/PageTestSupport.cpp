// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the set-up page tests.
#include "tests/pages/PageTestSupport.h"

#include "inventory/DriveEnumeration.h"
#include "platform/DrivePaths.h"
#include "platform/DriveUse.h"
#include "tests/support/gui/GuiTest.h"

#include <algorithm>
#include <filesystem>

namespace pagestest {

// Builds the made-up machine that the page tests run on and works the pages' lists and dialogs for
// them. A drive lives in two places under one number: a record in source, which enumerations read,
// and a disk in io, which holds the bytes that jobs copy. Folders are answered for by FakeChecks,
// where the longest registered prefix of a path decides. OptionsFor hands both to a page and to
// the progress page it opens, by address, so the fakes must outlive the page.
devicedouble::FakeDisk& FakeDrives::Add(int number, uint64_t bytes, const std::string& model)
{
    platform::DriveProperties drive;
    drive.Name = platform::DrivePath(number);
    drive.Model = model;
    drive.Size = std::to_string(bytes);
    drive.MediaType = "Fixed hard disk media";
    drive.BytesPerSector = 512;
    drive.TotalSectors = std::to_string(bytes / 512);
    // Whole cylinders only, rounded down: 8 MiB gives 1 and 2 MiB gives 0.
    drive.TotalCylinders = std::to_string(bytes / (512 * 63 * 255));
    drive.PNPDeviceID = "SCSI\\DISK&VEN_TEST&PROD_DISK" + std::to_string(number) + "&REV_____1.00\\SER" +
                        std::to_string(number);
    source.drives.push_back(drive);
    return io.AddDrive(number, bytes);
}

// Takes the drive out of later enumerations only; its disk stays in io, so its contents can still
// be examined.
void FakeDrives::Remove(int number)
{
    const std::string name = platform::DrivePath(number);
    std::erase_if(source.drives, [&](const platform::DriveProperties& drive) { return drive.Name == name; });
}

DriveLoader FakeDrives::Loader()
{
    // Reads source at each call and not when the loader is made, so drives added, removed or set
    // to fail later show up in the next load.
    return [this](DriveList& list) { return LoadDrives(list, source, io); };
}

namespace {

// The value of the longest key that <path> begins with.
template <class T>
const T* Longest(const std::map<std::string, T>& byPrefix, const std::string& path)
{
    const T* found = nullptr;
    size_t length = 0;
    for (const auto& [prefix, value] : byPrefix) {
        // With keys "/logs" and "/logs/shm", the path "/logs/shm/disk0" matches both and the
        // second wins by length. The comparison is by characters, not by folder names, and a key
        // longer than the path never matches.
        if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= length) {
            found = &value;
            length = prefix.size();
        }
    }
    return found;
}

}  // namespace

// A negative number stands for a volume on no disk, which then has its type as its source. Adding
// the same folder again replaces both entries.
void FakeChecks::AddFolder(const std::string& folder, int number, int64_t freeBytes, const std::string& type)
{
    platform::DiskOfPath disk;
    disk.error = number < 0 ? platform::VolumeError::NotOnDisk : platform::VolumeError::None;
    disk.driveNumber = number;
    disks[folder] = disk;
    platform::FileSystemInfo info;
    info.type = type;
    info.mountPoint = folder;
    info.source = number < 0 ? type : "/dev/test" + std::to_string(number);
    info.totalBytes = 2 * freeBytes;
    info.freeBytes = freeBytes;
    // The largest file FAT32 can hold, 4294967295 bytes; other types get no limit.
    if (type == "vfat")
        info.maxFileBytes = (int64_t{1} << 32) - 1;
    fileSystems[folder] = info;
}

platform::DiskOfPath FakeChecks::DiskOfPath(const std::string& path)
{
    const platform::DiskOfPath* disk = Longest(disks, path);
    return disk ? *disk : platform::DiskOfPath{platform::VolumeError::VolumeNotFound};
}

std::optional<int64_t> FakeChecks::FreeBytes(const std::string& path)
{
    // Counted before the lookup, so probes that find nothing count too. FileSystemOf leaves the
    // count alone.
    ++freeSpaceProbes;
    const platform::FileSystemInfo* info = Longest(fileSystems, path);
    return info ? std::optional<int64_t>(info->freeBytes) : std::nullopt;
}

std::optional<platform::FileSystemInfo> FakeChecks::FileSystemOf(const std::string& path)
{
    const platform::FileSystemInfo* info = Longest(fileSystems, path);
    return info ? std::optional<platform::FileSystemInfo>(*info) : std::nullopt;
}

// Looks at the real disk, unlike the answers above. Errors go into the error code instead of being
// thrown, and a missing file or a folder comes back as not opened with 0 bytes.
ImageFileSize FakeChecks::MeasureImageFile(const std::string& path)
{
    std::error_code error;
    ImageFileSize size;
    size.opened = std::filesystem::is_regular_file(path, error);
    const auto bytes = size.opened ? std::filesystem::file_size(path, error) : 0;
    // If the size cannot be read, bytes is meaningless and this flag is what tells.
    size.measured = size.opened && !error;
    size.bytes = static_cast<int64_t>(bytes);
    return size;
}

std::optional<platform::FileIdentity> FakeChecks::IdentityOfFile(const std::string& path)
{
    return platform::IdentityOfFile(path);
}

SetupPageOptions OptionsFor(FakeDrives& drives, FakeChecks& checks, const std::string& logFolder)
{
    SetupPageOptions options;
    options.checks = &checks;
    options.loadDrives = drives.Loader();
    // Plugging a device into the machine running the tests must not reload the lists.
    options.watchDeviceChanges = false;
    // The test's drives are not the system's: whoever runs the tests may open them.
    options.rights.mayOpenDrive = [](int, bool) { return true; };
    options.rights.mayOpenDrives = [] { return true; };
    // Derived from the drive number alone, so a test can work out the expected text for a row.
    options.rowDetails = [](const PHYSIACALMEDIA& record) {
        DriveRowDetails details;
        details.deviceNode = "/dev/test" + std::to_string(record.DriveNumber);
        details.fullModel = "Full model of drive " + std::to_string(record.DriveNumber);
        return details;
    };
    options.progress.deviceIo = &drives.io;
    // The progress page looks for unplugged drives among the test's drives, and only when told.
    options.progress.watchDeviceChanges = false;
    options.progress.enumerateDrives = drives.Loader();
    options.progress.logFolder = logFolder;
    return options;
}

// Rows are found by drive number because their order is the list's affair; -1 if no row shows the
// drive.
int RowOf(const CXTMyListCtrl& list, int number)
{
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (CSetupPage::RowDriveNumber(list, row) == number)
            return row;
    }
    return -1;
}

std::vector<int> NumbersIn(const CXTMyListCtrl& list)
{
    std::vector<int> numbers;
    for (int row = 0; row < list.GetItemCount(); ++row)
        numbers.push_back(CSetupPage::RowDriveNumber(list, row));
    return numbers;
}

std::vector<int> TickedRows(const CXTMyListCtrl& list)
{
    std::vector<int> rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (list.GetCheck(row))
            rows.push_back(row);
    }
    return rows;
}

void ClickTick(CXTMyListCtrl& list, int row)
{
    // The rectangle is in viewport coordinates, so a row scrolled out of view could not be hit.
    list.scrollToItem(list.topLevelItem(row));
    mwtest::Click(list.viewport(), list.CheckBoxRect(row).center());
}

void DoubleClickRow(CXTMyListCtrl& list, int row)
{
    list.scrollToItem(list.topLevelItem(row));
    // Aims at the middle of the list's width, to hit the row itself and not its tick box.
    mwtest::DoubleClick(list.viewport(), QPoint(list.viewport()->width() / 2, list.RowRect(row).center().y()));
}

// Only registers a handler and returns, so it must be called before the click that starts the job,
// and completed must stay valid until the page closes. The look callback, if given, runs first,
// when the job may still be going.
void FinishProgressPage(std::function<void(CProgressControlDialog&)> look, bool* completed)
{
    mwtest::WhenModalShown<CProgressControlDialog>([look, completed](CProgressControlDialog& progress) {
        if (look)
            look(progress);
        // The finish mark is enabled once the job has ended, whichever way.
        mwtest::WaitUntil([&] { return progress.GetDlgItem(CProgressControlDialog::kFinishMarkId)->isEnabled(); },
                          60000);
        const CXTMyListCtrl* log = progress.LogList();
        const int rows = log->GetItemCount();
        // Judged by the last log row, before the click that closes the page; an empty log counts
        // as not completed.
        if (completed)
            *completed = rows > 0 && log->GetItemText(rows - 1, 0) == QStringLiteral("Completed");
        mwtest::Click(progress.GetDlgItem(CProgressControlDialog::kStopFinishId));
    });
}

}  // namespace pagestest
