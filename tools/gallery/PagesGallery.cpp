// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of the set-up pages in each of their steps, of the confirmation in its three
// modes and of the drive loading window. The pages list a fixed set of drives; ticks and
// paths are set as the user would set them, then the page is grabbed.
#include "tools/gallery/Gallery.h"

#include "controls/XTMyListCtrl.h"
#include "inventory/JobChecks.h"
#include "pages/CloningConfirmation.h"
#include "pages/LoadAllDrives.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "platform/DriveUse.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <filesystem>

namespace {

// The fixed facts of one listed drive; RecordOf turns them into the record the pages work with.
struct GalleryDrive {
    int number;
    const char* model;
    int64_t bytes;
    const char* serial;
};

// The numbers equal the positions in the array, and Confirmation relies on that when it takes
// kDrives[1] and kDrives[3] as drives 1 and 3.
constexpr GalleryDrive kDrives[] = {
    {0, "Samsung SS", 500107862016, "S4EVNX0N123456"},
    {1, "WDC WD10EZ", 1000204886016, "WD-WCC6Y1234567"},
    {2, "SanDisk Ul", 32010928128, "4C530001230101"},
    {3, "Seagate Ex", 2000398934016, "NA8F1234"},
};

// The record keeps its sizes as decimal text. Drive 0, for example, has 500107862016 / 512 =
// 976773168 total sectors, so the byte counts should stay multiples of 512.
PHYSIACALMEDIA RecordOf(const GalleryDrive& drive)
{
    PHYSIACALMEDIA record;
    record.DriveName = "Drive #  " + std::to_string(drive.number);
    record.Model = drive.model;
    record.Size = std::to_string(drive.bytes);
    record.TotalSectors = std::to_string(drive.bytes / 512);
    record.SerialNumber = drive.serial;
    record.BytesPerSector = "512";
    record.DriveNumber = drive.number;
    return record;
}

// Stands in for the real drive search, both in the pages and in the loading window. It appends to
// the list without clearing it, and the list owns the new records.
int GalleryLoader(DriveList& list)
{
    for (const GalleryDrive& drive : kDrives)
        list.push_back(std::make_unique<PHYSIACALMEDIA>(RecordOf(drive)));
    return 1;
}

// A system in which every folder lies on drive 3 with plenty of room.
class GalleryChecks final : public IJobCheckSystem {
public:
    std::vector<int> SystemDrives() override { return {0}; }
    // Drive 3 is the answer for every path, so an image path never lies on drive 1, which the
    // image shots tick as the source.
    platform::DiskOfPath DiskOfPath(const std::string&) override
    {
        platform::DiskOfPath disk;
        disk.driveNumber = 3;
        return disk;
    }
    std::optional<int64_t> FreeBytes(const std::string&) override { return int64_t{1234567890123}; }
    std::optional<platform::FileSystemInfo> FileSystemOf(const std::string&) override { return std::nullopt; }
    ImageFileSize MeasureImageFile(const std::string& path) override
    {
        // The overload with an error code does not throw: for a missing file the second field is
        // false and the size 0.
        std::error_code error;
        // The scaling below turns the 500107-byte file of ImagePathForShots into 500107000000
        // bytes, which is less than the 2000398934016 bytes of drive 3, the destination ticked in
        // the restore shot.
        const auto bytes = std::filesystem::file_size(path, error);
        // The shot's image stands for a drive's worth of sectors.
        return {true, !error, error ? 0 : static_cast<int64_t>(bytes) * 1000000};
    }
    platform::DriveUse UseOfDrive(int) override { return {}; }
    platform::DriveStorage StorageOfDrive(int) override { return {}; }
    std::optional<platform::FileIdentity> IdentityOfFile(const std::string&) override { return std::nullopt; }
};

// A static object, because the options carry only its address and it has to outlive each page that
// uses them.
GalleryChecks& Checks()
{
    static GalleryChecks checks;
    return checks;
}

// Loader, checks and row details all come from fixed data, so the pictures do not depend on the
// drives of the machine that renders them.
SetupPageOptions GalleryOptions()
{
    SetupPageOptions options;
    options.loadDrives = GalleryLoader;
    options.checks = &Checks();
    options.watchDeviceChanges = false;
    options.rowDetails = [](const PHYSIACALMEDIA&) { return DriveRowDetails{}; };
    return options;
}

// Runs <dialog> modally, lets <ready> say when it may be set up, sets it up and grabs it.
template <class D>
QImage Grab(D& dialog, std::function<bool(D&)> ready, std::function<void(D&)> setUp)
{
    QImage picture;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        // Polls until the dialog is visible and ready. After 10 seconds it goes on regardless, so
        // a page that never gets ready is grabbed as it stands instead of hanging the run.
        if (!(dialog.isVisible() && ready(dialog)) && waited.elapsed() < 10000)
            return;
        // Stopped first, because processEvents below would let the timer fire again and enter this
        // callback a second time.
        poll.stop();
        // An empty function is allowed and means the dialog is grabbed as it opened.
        if (setUp)
            setUp(dialog);
        // Gives the changes made by the set-up, and any events they queued, a few rounds to reach
        // the window before the grab.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QThread::msleep(5);
        }
        picture = dialog.grab().toImage();
        dialog.EndDialog(controls::IDCANCEL);
    });
    // Must start before DoModal, which returns only after the callback has ended the dialog.
    poll.start(10);
    dialog.DoModal();
    return picture;
}

template <class P>
QImage GrabPage(std::function<void(P&)> setUp)
{
    // Each shot gets a page of its own, so nothing chosen in one shot carries over to the next.
    P page(nullptr, GalleryOptions());
    // Ready means the drives have been loaded at least once; before that Tick would find no rows.
    // P is named explicitly because a lambda does not convert to std::function during deduction.
    return Grab<P>(page, [](P& p) { return p.ReloadCount() > 0; }, setUp);
}

// Finds the row by drive number and not by position, so the order of the list does not matter. A
// number that is not listed ticks nothing.
void Tick(CXTMyListCtrl& list, int number)
{
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (CSetupPage::RowDriveNumber(list, row) == number)
            list.SetCheck(row, true);
    }
}

QString ImagePathForShots()
{
    // Static, so the folder and its file still exist after the return, while the page checks the
    // path; the folder is removed when the program ends.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Backup of drive 1.hvim"));
    QFile file(path);
    // Opening for writing empties the file and the resize brings it back to 500107 bytes, so a
    // second call leaves the same file as the first.
    if (file.open(QIODevice::WriteOnly))
        file.resize(500107);
    return path;
}

// Drive 1 is the source and drive 3 the destination. An image mode adds the image's path to the
// record on the image's side; clone mode uses both records unchanged.
QImage Confirmation(int mode)
{
    PHYSIACALMEDIA source = RecordOf(kDrives[1]);
    PHYSIACALMEDIA destination = RecordOf(kDrives[3]);
    if (mode == CloningConfirmation::kModeCreateImage) {
        destination.ImagePath = "/media/backup/HV Sectorvault 12-17-2026-9_5_7.hvim";
        destination.FreeSpace = 1234567890123;
    } else if (mode == CloningConfirmation::kModeRestoreImage) {
        source.ImagePath = "/media/backup/HV Sectorvault 12-17-2026-9_5_7.hvim";
        source.ImageSize = 1000204886016;
    }
    CloningConfirmation dialog(nullptr, &source, &destination);
    dialog.ConfirmationMode = mode;
    // The dialog gets its records in the constructor and has nothing to wait for, so being visible
    // is enough.
    return Grab<CloningConfirmation>(dialog, [](CloningConfirmation&) { return true; }, {});
}

QImage WaitWindow()
{
    DriveList list;
    // Atomic because the loader waits on it in a loop while timers in the window's event loop set
    // it.
    std::atomic<bool> release{false};
    CLoadAllDrives wait(CLoadAllDrives::kKindClonePage, nullptr, list, [&](DriveList& into) {
        // Keeps the loading unfinished, and with it the window open, until the picture has been
        // taken.
        while (!release)
            QThread::msleep(5);
        return GalleryLoader(into);
    });
    QImage picture;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!wait.isVisible())
            return;
        // Stopped before the delay, so only one grab is queued during the 300 ms in which the
        // window settles.
        poll.stop();
        QTimer::singleShot(300, &wait, [&] {
            // The grab comes before the release, since the loader can finish and the window close
            // as soon as the flag is set.
            picture = wait.grab().toImage();
            release = true;
        });
    });
    poll.start(10);
    // A way out if the window never becomes visible: the loader is let go after 15 seconds and the
    // returned picture stays null.
    QTimer::singleShot(15000, &wait, [&] { release = true; });
    wait.DoModal();
    return picture;
}

}  // namespace

std::vector<GalleryShot> PagesGalleryShots()
{
    using Clone = CSelectDriveDlg;
    using Image = CSelectImageDlg;
    using Restore = CSelectRestoreImageDlg;
    using Scan = CSelectSurfaceScanDlg;
    // The lambdas delay all work until a shot is rendered. As every shot starts from a fresh page,
    // a later step repeats the choices of the steps before it.
    return {
        {"page-clone-1-source", [] { return GrabPage<Clone>({}); }},
        {"page-clone-2-destination", [] { return GrabPage<Clone>([](Clone& p) { Tick(*p.SourceList(), 1); }); }},
        {"page-clone-3-start",
         [] {
             return GrabPage<Clone>([](Clone& p) {
                 Tick(*p.SourceList(), 1);
                 Tick(*p.DestinationList(), 3);
             });
         }},
        {"page-image-1-source", [] { return GrabPage<Image>({}); }},
        {"page-image-2-path", [] { return GrabPage<Image>([](Image& p) { Tick(*p.SourceList(), 1); }); }},
        {"page-image-3-start",
         [] {
             return GrabPage<Image>([](Image& p) {
                 Tick(*p.SourceList(), 1);
                 // The path is only typed in; this code creates no file there.
                 p.FindControl<QLineEdit>(Image::kPathId)->setText(QDir::tempPath() + QStringLiteral("/disk1"));
             });
         }},
        {"page-restore-1-image", [] { return GrabPage<Restore>({}); }},
        {"page-restore-2-destination",
         [] {
             return GrabPage<Restore>(
                 [](Restore& p) { p.FindControl<QLineEdit>(Restore::kPathId)->setText(ImagePathForShots()); });
         }},
        {"page-restore-3-start",
         [] {
             return GrabPage<Restore>([](Restore& p) {
                 p.FindControl<QLineEdit>(Restore::kPathId)->setText(ImagePathForShots());
                 Tick(*p.DestinationList(), 3);
             });
         }},
        {"page-scan-1-drive", [] { return GrabPage<Scan>({}); }},
        {"page-scan-2-start", [] { return GrabPage<Scan>([](Scan& p) { Tick(*p.DriveListCtrl(), 2); }); }},
        {"confirmation-clone", [] { return Confirmation(CloningConfirmation::kModeClone); }},
        {"confirmation-image", [] { return Confirmation(CloningConfirmation::kModeCreateImage); }},
        {"confirmation-restore", [] { return Confirmation(CloningConfirmation::kModeRestoreImage); }},
        {"wait-loading-drives", WaitWindow},
    };
}
