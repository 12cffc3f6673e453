// Helpers of the set-up page tests.
#include "tests/pages/PageTestSupport.h"

#include "inventory/DriveEnumeration.h"
#include "platform/DrivePaths.h"
#include "tests/support/gui/GuiTest.h"

#include <algorithm>

namespace pagestest {

devicedouble::FakeDisk& FakeDrives::Add(int number, uint64_t bytes, const std::string& model)
{
    platform::DriveProperties drive;
    drive.Name = platform::DrivePath(number);
    drive.Model = model;
    drive.Size = std::to_string(bytes);
    drive.MediaType = "Fixed hard disk media";
    drive.BytesPerSector = 512;
    drive.TotalSectors = std::to_string(bytes / 512);
    drive.TotalCylinders = std::to_string(bytes / (512 * 63 * 255));
    drive.PNPDeviceID = "SCSI\\DISK&VEN_TEST&PROD_DISK" + std::to_string(number) + "&REV_____1.00\\SER" +
                        std::to_string(number);
    source.drives.push_back(drive);
    return io.AddDrive(number, bytes);
}

void FakeDrives::Remove(int number)
{
    const std::string name = platform::DrivePath(number);
    std::erase_if(source.drives, [&](const platform::DriveProperties& drive) { return drive.Name == name; });
}

DriveLoader FakeDrives::Loader()
{
    return [this](DriveList& list) { return LoadDrives(list, source, io); };
}

SetupPageOptions OptionsFor(FakeDrives& drives, const std::string& logFolder)
{
    SetupPageOptions options;
    options.loadDrives = drives.Loader();
    options.watchDeviceChanges = false;
    options.rowDetails = [](const PHYSIACALMEDIA& record) {
        DriveRowDetails details;
        details.deviceNode = "/dev/test" + std::to_string(record.DriveNumber);
        details.fullModel = "Full model of drive " + std::to_string(record.DriveNumber);
        return details;
    };
    options.progress.deviceIo = &drives.io;
    options.progress.logFolder = logFolder;
    return options;
}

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
    list.scrollToItem(list.topLevelItem(row));
    mwtest::Click(list.viewport(), list.CheckBoxRect(row).center());
}

void DoubleClickRow(CXTMyListCtrl& list, int row)
{
    list.scrollToItem(list.topLevelItem(row));
    mwtest::DoubleClick(list.viewport(), QPoint(list.viewport()->width() / 2, list.RowRect(row).center().y()));
}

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
        if (completed)
            *completed = rows > 0 && log->GetItemText(rows - 1, 0) == QStringLiteral("Completed");
        mwtest::Click(progress.GetDlgItem(CProgressControlDialog::kStopFinishId));
    });
}

}  // namespace pagestest
