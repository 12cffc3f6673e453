// SPDX-License-Identifier: GPL-3.0-or-later
// The image restore page: the image file first, then the destination drive, and the checks
// before the confirmation.
#include "pages/SelectRestoreImageDlg.h"

#include "controls/UiStrings.h"
#include "controls/XTMyListCtrl.h"
#include "inventory/JobChecks.h"
#include "inventory/SizeText.h"
#include "pages/CloningConfirmation.h"
#include "pages/FileDialogStart.h"
#include "pages/PageStrings.h"
#include "platform/MessageBox.h"
#include "platform/Volumes.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

using controls::ControlKind;
using controls::DluRect;
using controls::LoadUiString;

namespace {

using Page = CSelectRestoreImageDlg;

constexpr int kSeparatorOffset = 50;
constexpr int kShowAgainDelayMs = 2000;
constexpr char kErrorCaption[] = "Error";

// The reverse of the image creation page: the path field is open from the start, while the
// destination list and the size labels stay disabled until EvaluateImagePath finds an existing
// file.
controls::DialogTemplate RestoreTemplate()
{
    return SetupPageTemplate(Page::IDD, {
        {.id = Page::kPathGroupId, .kind = ControlKind::GroupBox, .text = "Browse or enter the path to restore image file",
         .rect = DluRect{148, 52, 342, 64}},
        {.id = Page::kPathId, .kind = ControlKind::Edit, .rect = DluRect{156, 68, 300, 13}},
        {.id = Page::kBrowseId, .kind = ControlKind::PushButton, .text = "...", .rect = DluRect{460, 67, 24, 14}},
        {.id = Page::kImageSizeLabelId, .kind = ControlKind::Label, .text = "Source Image file size :",
         .rect = DluRect{156, 92, 130, 10}, .style = controls::kNoWordWrap | controls::kDisabled},
        {.id = Page::kImageSizeId, .kind = ControlKind::Label, .rect = DluRect{290, 92, 120, 10},
         .style = controls::kNoWordWrap | controls::kDisabled},
        {.id = Page::kDestinationGroupId, .kind = ControlKind::GroupBox, .text = "Destination Drive(s)",
         .rect = DluRect{148, 120, 342, 154}},
        {.id = Page::kDestinationListId, .kind = ControlKind::ListView, .rect = DluRect{152, 132, 334, 138},
         .style = controls::kDisabled},
        {.id = Page::kExitCommandId, .kind = ControlKind::PushButton, .text = "OK", .rect = DluRect{238, 288, 60, 14},
         .style = controls::kHidden},
        {.id = Page::kHelpId, .kind = ControlKind::PushButton, .text = "Help", .rect = DluRect{174, 288, 60, 14},
         .style = controls::kHidden},
    });
}

// Returns nothing when the dialog is cancelled; OnBrowse turns that into an empty path.
std::optional<QString> SystemOpenDialog(QWidget* owner)
{
    QFileDialog dialog(owner);
    StartInUserHome(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("hvim"));
    dialog.setNameFilter(QStringLiteral("*.hvim"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

}  // namespace

// The path controls the destination list, and a tick in that list controls Next. EvaluateImagePath
// handles the first link and OnDestinationChanged the second; OnNext then runs the checks and
// fills the job records.
CSelectRestoreImageDlg::CSelectRestoreImageDlg(QWidget* parent, SetupPageOptions options)
    : CSetupPage(RestoreTemplate(), parent, std::move(options), controls::StepJob::RestoreImage,
                 CLoadAllDrives::kKindRestorePage, kShowAgainDelayMs, kSeparatorOffset)
{
    if (!m_options.openImageDialog)
        m_options.openImageDialog = SystemOpenDialog;
    auto* path = FindControl<QLineEdit>(kPathId);
    connect(path, &QLineEdit::textChanged, this, &Page::EvaluateImagePath);
    // Leaving the field or pressing Enter tests the path once more, which picks up a file that has
    // appeared, vanished or changed size since the last keystroke.
    connect(path, &QLineEdit::editingFinished, this, &Page::EvaluateImagePath);
    connect(DestinationList(), &CXTMyListCtrl::ItemChanged, this, &Page::OnDestinationChanged);
    connect(DestinationList(), &CXTMyListCtrl::DoubleClicked, this, &Page::OnDestinationDoubleClicked);
    connect(FindControl<QAbstractButton>(kBrowseId), &QAbstractButton::clicked, this, &Page::OnBrowse);
    connect(FindControl<QAbstractButton>(kNextId), &QAbstractButton::clicked, this, &Page::OnNext);
    connect(FindControl<QAbstractButton>(kRefreshId), &QAbstractButton::clicked, this, &Page::ReloadDrives);
}

CXTMyListCtrl* CSelectRestoreImageDlg::DestinationList() const
{
    return FindControl<CXTMyListCtrl>(kDestinationListId);
}

// InitDriveList has to run before ReloadDrives fills the list. The step set here is confirmed by
// ReloadDrives, whose empty path leads to step 1 again.
void CSelectRestoreImageDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    InitPageWindow();
    const QFont caption = CaptionFont();
    for (int id : {kPathGroupId, kDestinationGroupId, kImageSizeLabelId, kImageSizeId})
        GetDlgItem(id)->setFont(caption);
    InitDriveList(*DestinationList());
    EnableItem(kImageSizeLabelId, false);
    EnableItem(kImageSizeId, false);
    SetDlgItemText(kPathGroupId, LoadUiString(PageString::kRestoreImagePath));
    SetDlgItemText(kDestinationGroupId, LoadUiString(PageString::kDestinationDrives));
    SetDlgItemText(kImageSizeLabelId, LoadUiString(PageString::kImageFileSize));
    HideParent();
    InitBanner();
    ShowStep(1);
    InitButtons();
    SetDlgItemText(kBrowseId, QStringLiteral("..."));
    ReloadDrives();
    WatchDeviceChanges();
}

// Reloading drops the image path as well as the ticked destination, because the indices kept by
// the page point into the drive list that was just replaced.
void CSelectRestoreImageDlg::ReloadDrives()
{
    LoadDriveList();
    DestinationList()->DeleteAllItems();
    FillDriveList(*DestinationList());
    // Next goes off before the path is evaluated, since EvaluateImagePath reads its state to
    // choose between steps 2 and 3.
    EnableItem(kNextId, false);
    EnableItem(kPathId, true);
    EnableItem(kBrowseId, true);
    DestinationDriveNumber = -1;
    DestinationIndex = -1;
    SourceIndex = -1;
    SetDlgItemText(kPathId, QString());
    // Called outright because QLineEdit sends no textChanged when the text was already empty, as
    // on the first load.
    EvaluateImagePath();
}

// Opens or closes the destination part of the page according to whether the path exists. It does
// not switch Next itself: that is done where destination ticks are handled.
void CSelectRestoreImageDlg::EvaluateImagePath()
{
    const QString path = GetDlgItemText(kPathId);
    CXTMyListCtrl* list = DestinationList();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        EnableItem(kDestinationListId, true);
        EnableItem(kImageSizeLabelId, true);
        EnableItem(kImageSizeId, true);
        ShowStep(IsItemEnabled(kNextId) ? 3 : 2);
    } else {
        // The clean-up runs once, when the list goes from enabled to disabled. The list is
        // disabled before its ticks are cleared, so that OnDestinationChanged, if it runs for a
        // cleared row, picks step 1 and not step 2.
        if (list->isEnabled()) {
            EnableItem(kDestinationListId, false);
            EnableItem(kImageSizeLabelId, false);
            EnableItem(kImageSizeId, false);
            SetDlgItemText(kImageSizeId, QString());
            for (int row = 0; row < list->GetItemCount(); ++row)
                list->SetCheck(row, false);
        }
        ShowStep(1);
    }
    // The size is measured again at each evaluation while the path exists, so it follows the text
    // from one existing file to another.
    if (list->isEnabled()) {
        // A file that cannot be opened counts as 0 bytes; the checks at Next say why.
        const ImageFileSize size = Checks().MeasureImageFile(path.toStdString());
        SetDlgItemText(kImageSizeId, QString::fromStdString(FormatSizeText(size.measured ? size.bytes : 0)));
    }
}

// Keeps one destination ticked. With row 0 ticked and row 2 newly ticked, row 0 is cleared; a
// change reported for row 0 then goes to the loop below, finds row 2 ticked and returns without
// touching Next or the destination.
void CSelectRestoreImageDlg::OnDestinationChanged(int row, bool /*wasTicked*/, bool isTicked)
{
    CXTMyListCtrl* list = DestinationList();
    if (isTicked && list->GetCheck(row)) {
        for (int other = 0; other < list->GetItemCount(); ++other) {
            if (other != row && list->GetCheck(other))
                list->SetCheck(other, false);
        }
        EnableItem(kNextId, true);
        DestinationDriveNumber = RowDriveNumber(*list, row);
        DestinationIndex = IndexOfDrive(DestinationDriveNumber);
        ShowStep(3);
        return;
    }
    for (int other = 0; other < list->GetItemCount(); ++other) {
        if (list->GetCheck(other))
            return;
    }
    EnableItem(kNextId, false);
    DestinationDriveNumber = -1;
    DestinationIndex = -1;
    // The list may have been disabled because the image path became invalid; the page is then back
    // at its first step.
    ShowStep(list->isEnabled() ? 2 : 1);
}

// Other rows are not cleared here, unlike on the image creation page; OnDestinationChanged does
// that for a newly ticked row.
void CSelectRestoreImageDlg::OnDestinationDoubleClicked(int row)
{
    CXTMyListCtrl* list = DestinationList();
    // A disabled list is refused as well, so a double click cannot choose a destination before an
    // image file has been found.
    if (row < 0 || row >= list->GetItemCount() || !list->isEnabled())
        return;
    if (list->GetCheck(row)) {
        list->SetCheck(row, false);
        EnableItem(kNextId, false);
        ShowStep(2);
        DestinationDriveNumber = -1;
        DestinationIndex = -1;
    } else {
        list->SetCheck(row, true);
        EnableItem(kNextId, true);
        ShowStep(3);
        DestinationDriveNumber = RowDriveNumber(*list, row);
        DestinationIndex = IndexOfDrive(DestinationDriveNumber);
    }
}

// A cancelled dialog empties the path, which disables the destination list and returns to step 1.
// The direct call also covers picking the same file again, when the text does not change and
// textChanged is not sent.
void CSelectRestoreImageDlg::OnBrowse()
{
    const std::optional<QString> chosen = m_options.openImageDialog(this);
    SetDlgItemText(kPathId, chosen.value_or(QString()));
    EvaluateImagePath();
}

void CSelectRestoreImageDlg::OnNext()
{
    const QString path = GetDlgItemText(kPathId);
    // The file is looked up again, since it may have been removed after the path was last
    // evaluated.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        platform::ShowMessage(kErrorCaption, LoadString(PageString::kPathDoesNotExist), platform::MsgIcon::Error);
        return;
    }
    if (DestinationIndex < 0 || DestinationIndex >= static_cast<int>(m_drives.size()))
        return;
    // This call has to come before the confirmation is built: it sets SourceIndex and both job
    // records, which the lines below read.
    if (!CheckRestoreSource(path.toStdString()))
        return;
    if (!CheckDriveRights({{m_drives[static_cast<size_t>(DestinationIndex)]->DriveNumber, true}}))
        return;
    // SourceIndex is negative when the image lies on no listed drive; the record made from its
    // volume is then shown.
    const PHYSIACALMEDIA* shownSource =
        SourceIndex >= 0 ? m_drives[static_cast<size_t>(SourceIndex)].get() : &SourceJobRecord;
    CloningConfirmation confirm(this, shownSource, m_drives[static_cast<size_t>(DestinationIndex)].get(),
                                m_options.uiFont);
    confirm.FullModel = [this](const PHYSIACALMEDIA& drive) { return FullModelOf(drive); };
    confirm.ConfirmationMode = CloningConfirmation::kModeRestoreImage;
    // The image file is held only while the job is asked for and runs.
    if (confirm.DoModal() == controls::IDOK)
        HandOver(SourceJobRecord, &DestinationJobRecord);
    // Reached after a declined confirmation as well as after HandOver.
    SourceJobRecord.ImageFile.reset();
}

// Needs a valid DestinationIndex, which OnNext checks first. On success both job records are
// filled; on failure a message has been shown and OnNext stops.
bool CSelectRestoreImageDlg::CheckRestoreSource(const std::string& path)
{
    const PHYSIACALMEDIA& destination = *m_drives[static_cast<size_t>(DestinationIndex)];
    // OffDiskImages::Accept lets through an image whose volume belongs to no listed drive, the
    // case the second branch below handles.
    const RestoreSource source = CheckRestore(Checks(), path, destination, OffDiskImages::Accept);
    if (!source.result.Go()) {
        platform::MessageBoxService().Show(MessageFor(source.result));
        return false;
    }
    SourceIndex = IndexOfDrive(source.imageDrive);
    if (SourceIndex >= 0) {
        PHYSIACALMEDIA& disk = *m_drives[static_cast<size_t>(SourceIndex)];
        // Size and path go into the drive-list record before the job fields are copied from it.
        // The confirmation is handed this same record, so it sees them too.
        disk.ImageSize = source.imageBytes;
        disk.ImagePath = source.path;
        SourceJobRecord = CopyJobFields(disk, kJobRestoreImage);
    } else {
        // The image's volume lies on no listed drive: the record stands for the volume.
        const std::optional<platform::FileSystemInfo> volume = Checks().FileSystemOf(source.path);
        if (!volume) {
            platform::MessageBoxService().Show(MessageFor(CheckResult::Refused(CheckReason::ImageVolumeNotFound)));
            return false;
        }
        SourceJobRecord = RecordOfVolume(*volume, kJobRestoreImage);
        SourceJobRecord.ImageSize = source.imageBytes;
        // A volume record is built without reference to a drive, so the sector size comes from the
        // destination.
        SourceJobRecord.BytesPerSector = destination.BytesPerSector;
    }
    // Set for both branches, so the job record names the checked path whether it came from a drive
    // or from a volume.
    SourceJobRecord.ImagePath = source.path;
    SourceJobRecord.ImageFile = source.file;
    DestinationJobRecord = CopyJobFields(destination, kJobRestoreImage);
    return true;
}
