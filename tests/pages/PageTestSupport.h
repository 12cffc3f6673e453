// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the set-up page tests: drives described by the inventory's property-source
// double and served by the in-memory device layer, the options a page gets in a test, and the
// list rows driven as a user drives them.
#include "controls/XTMyListCtrl.h"
#include "inventory/JobChecks.h"
#include "inventory/PhysicalMedia.h"
#include "pages/SetupPage.h"
#include "tests/inventory/InventoryDoubles.h"
#include "tests/job/ProgressPageSupport.h"
#include "tests/support/devicedouble/FakeDeviceIo.h"

#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace pagestest {

// Drives as the system describes them (FakeDriveSource) and as they answer (FakeDeviceIo).
class FakeDrives {
public:
    // Adds drive <number> of <bytes>; returns its disk in the device double.
    devicedouble::FakeDisk& Add(int number, uint64_t bytes, const std::string& model = "Disk Model 0123456789");
    // Removes the drive from the description (it is not listed any more).
    void Remove(int number);
    // A loader for the pages: LoadDrives over the double.
    DriveLoader Loader();
    int Loads() const { return source.reads; }

    inventorytest::FakeDriveSource source;
    devicedouble::FakeDeviceIo io;
};

// The system the job checks ask, described by the test: folders (by path prefix) on disks or
// on volumes of no disk, their file systems, the system's disks and what uses each drive.
// Image files are measured for real.
class FakeChecks final : public IJobCheckSystem {
public:
    std::vector<int> systemDrives;
    std::map<std::string, platform::DiskOfPath> disks;              // by path prefix
    std::map<std::string, platform::FileSystemInfo> fileSystems;    // by path prefix
    std::map<int, platform::DriveUse> uses;
    int freeSpaceProbes = 0;

    // <folder> lies on drive <number> (-1: on a volume of no disk) with <freeBytes> free.
    void AddFolder(const std::string& folder, int number, int64_t freeBytes, const std::string& type = "ext4");

    std::vector<int> SystemDrives() override { return systemDrives; }
    platform::DiskOfPath DiskOfPath(const std::string& path) override;
    std::optional<int64_t> FreeBytes(const std::string& path) override;
    std::optional<platform::FileSystemInfo> FileSystemOf(const std::string& path) override;
    ImageFileSize MeasureImageFile(const std::string& path) override;
    platform::DriveUse UseOfDrive(int driveNumber) override { return uses[driveNumber]; }
    platform::DriveStorage StorageOfDrive(int) override { return {}; }
    std::optional<platform::FileIdentity> IdentityOfFile(const std::string& path) override;
};

// The options of a page over <drives>: no hot-plug watcher, fixed tooltip details, the
// progress page on the device double with its logs in <logFolder>.
SetupPageOptions OptionsFor(FakeDrives& drives, FakeChecks& checks, const std::string& logFolder);

// The row of drive <number> in <list>; -1 when it has none.
int RowOf(const CXTMyListCtrl& list, int number);
// The drive numbers of the rows, top to bottom.
std::vector<int> NumbersIn(const CXTMyListCtrl& list);
// The rows that are ticked.
std::vector<int> TickedRows(const CXTMyListCtrl& list);

// A click on the row's tick box, a double click in the middle of the row.
void ClickTick(CXTMyListCtrl& list, int row);
void DoubleClickRow(CXTMyListCtrl& list, int row);

// What every page test has: the recorded message boxes, the drives and a log folder.
class PageTest : public ::testing::Test {
protected:
    SetupPageOptions Options() { return OptionsFor(m_drives, m_checks, m_logs.path().toStdString()); }

    mwtest::RecordingMessageBox m_boxes;
    // Finish opens the job log: the desktop's opener takes it (no viewer to close).
    pagetest::RecordingShell m_shell;
    FakeDrives m_drives;
    FakeChecks m_checks;
    QTemporaryDir m_logs;
};

// Runs <page> modally and calls <drive> once it shows with its drives loaded; returns the
// page's result.
template <class P>
int RunPage(P& page, std::function<void(P&)> drive, int timeoutMs = 10000)
{
    P* expected = &page;
    mwtest::WhenModal([expected](QWidget* w) { return w == expected && expected->ReloadCount() > 0; },
                      [expected, drive = std::move(drive)](QWidget*) { drive(*expected); }, timeoutMs);
    return page.DoModal();
}

// Runs the progress page that <page>'s Next opens to its end and closes it with Finish;
// <look> sees it first. Returns whether the job completed.
void FinishProgressPage(std::function<void(CProgressControlDialog&)> look = {}, bool* completed = nullptr);

}  // namespace pagestest
