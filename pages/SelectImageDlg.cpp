// SPDX-License-Identifier: GPL-3.0-or-later
// The image creation page: the source drive, the image file's path with the free space of its
// volume, and the checks of the target before the confirmation.
#include "pages/SelectImageDlg.h"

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
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

using controls::ControlKind;
using controls::DluRect;
using controls::LoadUiString;

namespace {

using Page = CSelectImageDlg;

constexpr int kSeparatorOffset = 50;
constexpr int kShowAgainDelayMs = 1000;
// Kept without the dot, which WithImageExtension adds itself. That method compares the last four
// characters of a path, so its count and the length of this text must change together, as must the
// name filter in SystemSaveDialog.
constexpr char kImageExtension[] = "hvim";
constexpr char kErrorCaption[] = "Error";

// The path field, the browse button and the free-space labels start disabled because no drive is
// ticked yet. OnPathChanged ignores the text while the path field is disabled, so the enabled
// state of that field tells the page whether a source has been chosen.
controls::DialogTemplate ImageTemplate()
{
    return SetupPageTemplate(Page::IDD, {
        {.id = Page::kSourceGroupId, .kind = ControlKind::GroupBox, .text = "Source Drive(s)",
         .rect = DluRect{148, 52, 342, 150}},
        {.id = Page::kSourceListId, .kind = ControlKind::ListView, .rect = DluRect{152, 64, 334, 134}},
        {.id = Page::kPathGroupId, .kind = ControlKind::GroupBox, .text = "Browse or enter the path to store image file",
         .rect = DluRect{148, 206, 342, 66}},
        {.id = Page::kPathId, .kind = ControlKind::Edit, .rect = DluRect{156, 222, 300, 13}, .style = controls::kDisabled},
        {.id = Page::kBrowseId, .kind = ControlKind::PushButton, .text = "...", .rect = DluRect{460, 221, 24, 14},
         .style = controls::kDisabled},
        {.id = Page::kFreeSpaceLabelId, .kind = ControlKind::Label, .text = "Available free disk space :",
         .rect = DluRect{156, 246, 130, 10}, .style = controls::kNoWordWrap | controls::kDisabled},
        {.id = Page::kFreeSpaceId, .kind = ControlKind::Label, .rect = DluRect{290, 246, 120, 10},
         .style = controls::kNoWordWrap | controls::kDisabled},
    });
}

void Show(const CheckResult& result)
{
    platform::MessageBoxService().Show(MessageFor(result));
}

// Returns nothing when the dialog is cancelled or yields no file, which OnBrowse takes as a reason
// to leave the path alone.
std::optional<QString> SystemSaveDialog(QWidget* owner, const QString& defaultName)
{
    QFileDialog dialog(owner);
    StartInUserHome(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds this suffix when the chosen name has none. The default name holds no dot, so
    // accepting it unchanged gives a name that already ends in ".hvim", and OnNext appends nothing
    // more.
    dialog.setDefaultSuffix(QString::fromLatin1(kImageExtension));
    dialog.setNameFilter(QStringLiteral("*.hvim"));
    dialog.selectFile(defaultName);
    // Qt's dialog asks before it lets an existing file be chosen (the overwrite prompt).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

}  // namespace

// Wires up the two inputs, the ticked drive and the path text, whose handlers together decide
// whether Next is enabled: a tick opens the path field and tests its text again, and later edits
// of the text are tested as they come. The job records are not filled until OnNext runs.
CSelectImageDlg::CSelectImageDlg(QWidget* parent, SetupPageOptions options)
    : CSetupPage(ImageTemplate(), parent, std::move(options), controls::StepJob::CreateImage,
                 CLoadAllDrives::kKindImagePage, kShowAgainDelayMs, kSeparatorOffset)
{
    // A dialog or clock supplied by the caller is kept. The defaults go in here so that OnBrowse
    // can call both without testing for an empty function.
    if (!m_options.saveImageDialog)
        m_options.saveImageDialog = SystemSaveDialog;
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentDateTime(); };
    connect(SourceList(), &CXTMyListCtrl::ItemChanged, this, &Page::OnSourceChanged);
    connect(SourceList(), &CXTMyListCtrl::DoubleClicked, this, &Page::OnSourceDoubleClicked);
    connect(FindControl<QLineEdit>(kPathId), &QLineEdit::textChanged, this, &Page::OnPathChanged);
    connect(FindControl<QAbstractButton>(kBrowseId), &QAbstractButton::clicked, this, &Page::OnBrowse);
    connect(FindControl<QAbstractButton>(kNextId), &QAbstractButton::clicked, this, &Page::OnNext);
}

CXTMyListCtrl* CSelectImageDlg::SourceList() const
{
    return FindControl<CXTMyListCtrl>(kSourceListId);
}

// Numbers are not padded: 7 March 2025, 14:05:09 gives "HV Sectorvault 3-7-2025-14_5_9". An
// invalid date gives 0 for its parts and an invalid time gives -1, so with both invalid the name
// ends in "0-0-0--1_-1_-1".
QString CSelectImageDlg::DefaultImageName(const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    const bool dateOk = date.isValid();
    const bool timeOk = time.isValid();
    return QStringLiteral("HV Sectorvault %1-%2-%3-%4_%5_%6")
        .arg(dateOk ? date.month() : 0)
        .arg(dateOk ? date.day() : 0)
        .arg(dateOk ? date.year() : 0)
        .arg(timeOk ? time.hour() : -1)
        .arg(timeOk ? time.minute() : -1)
        .arg(timeOk ? time.second() : -1)
        .left(255);
}

// The dot is not part of the test: "/img/a.HVIM" and "/img/ahvim" come back unchanged, while
// "/img/a" becomes "/img/a.hvim" and "/img/a.bin" becomes "/img/a.bin.hvim".
QString CSelectImageDlg::WithImageExtension(const QString& path)
{
    if (path.right(4).compare(QLatin1String(kImageExtension), Qt::CaseInsensitive) == 0)
        return path;
    return path + QStringLiteral(".") + QLatin1String(kImageExtension);
}

// The list must be set up before ReloadDrives fills it, and the device watch starts last, when the
// page already has its first list and its controls are in their start state.
void CSelectImageDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    InitPageWindow();
    const QFont caption = CaptionFont();
    for (int id : {kSourceGroupId, kPathGroupId, kFreeSpaceLabelId, kFreeSpaceId})
        GetDlgItem(id)->setFont(caption);
    InitDriveList(*SourceList());
    EnableItem(kFreeSpaceLabelId, false);
    EnableItem(kFreeSpaceId, false);
    SetDlgItemText(kSourceGroupId, LoadUiString(PageString::kSourceDrives));
    SetDlgItemText(kFreeSpaceLabelId, LoadUiString(PageString::kFreeDiskSpace));
    SetDlgItemText(kPathGroupId, LoadUiString(PageString::kStoreImagePath));
    InitBanner();
    ShowStep(1);
    InitButtons();
    SetDlgItemText(kBrowseId, QStringLiteral("..."));
    ReloadDrives();
    HideParent();
    WatchDeviceChanges();
}

// A new drive list makes the old indices into m_drives meaningless, so the source choice and the
// path are dropped with it. DestinationIndex needs no reset here, since TakeProbe sets it again
// before OnNext reads it.
void CSelectImageDlg::ReloadDrives()
{
    LoadDriveList();
    SourceList()->DeleteAllItems();
    FillDriveList(*SourceList());
    // Next is disabled before the text is cleared. Clearing can run OnPathChanged while the path
    // field is still enabled, and with Next off that call returns without moving the step.
    SetPathUsable(false);
    SetDlgItemText(kPathId, QString());
    EnableItem(kPathId, false);
    EnableItem(kBrowseId, false);
    SourceDriveNumber = -1;
    SourceIndex = -1;
    ShowStep(1);
}

bool CSelectImageDlg::AnySourceTicked() const
{
    const CXTMyListCtrl* list = SourceList();
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetCheck(row))
            return true;
    }
    return false;
}

// The enabled state of Next doubles as the page's memory that the path has been accepted, and
// OnPathChanged reads it to decide whether a probe is needed. Turning it on leaves the size text
// to the caller; turning it off clears that text.
void CSelectImageDlg::SetPathUsable(bool usable)
{
    EnableItem(kNextId, usable);
    EnableItem(kFreeSpaceLabelId, usable);
    EnableItem(kFreeSpaceId, usable);
    if (!usable)
        SetDlgItemText(kFreeSpaceId, QString());
}

// Three outcomes: this row was ticked, this row lost its tick while another row has one, or no row
// is ticked. The last one takes the page back to step 1.
void CSelectImageDlg::OnSourceChanged(int row, bool /*wasTicked*/, bool isTicked)
{
    CXTMyListCtrl* list = SourceList();
    if (isTicked && list->GetCheck(row)) {
        // The new row keeps its tick while the others are cleared, so a change reported for one of
        // those rows finds AnySourceTicked true and leaves the new choice in place.
        for (int other = 0; other < list->GetItemCount(); ++other) {
            if (other != row && list->GetCheck(other))
                list->SetCheck(other, false);
        }
        // The path field has to be enabled before the call of OnPathChanged below, which returns
        // at once for a disabled field.
        if (!IsItemEnabled(kPathId)) {
            EnableItem(kPathId, true);
            ShowStep(2);
        }
        SourceDriveNumber = RowDriveNumber(*list, row);
        EnableItem(kBrowseId, true);
        // The row number is not used as an index: the drive number read from the row is looked up
        // in m_drives.
        SourceIndex = IndexOfDrive(SourceDriveNumber);
        OnPathChanged();  // the kept path is tested again
    } else if (AnySourceTicked()) {
        if (!IsItemEnabled(kPathId)) {
            EnableItem(kPathId, true);
            ShowStep(2);
        }
        EnableItem(kBrowseId, true);
    } else {
        // This step 2 stands only if the path field is already disabled; otherwise the next block
        // replaces it with step 1.
        if (IsItemEnabled(kNextId)) {
            EnableItem(kNextId, false);
            ShowStep(2);
        }
        if (IsItemEnabled(kPathId)) {
            EnableItem(kPathId, false);
            SetPathUsable(false);
            ShowStep(1);
        }
        SourceIndex = -1;
        EnableItem(kBrowseId, false);
    }
}

// Toggles the tick and then sets the fields, the source and the step outright, so that the result
// does not rest on what OnSourceChanged did in between.
void CSelectImageDlg::OnSourceDoubleClicked(int row)
{
    CXTMyListCtrl* list = SourceList();
    if (row < 0 || row >= list->GetItemCount())
        return;
    if (list->GetCheck(row)) {
        list->SetCheck(row, false);
        EnableItem(kBrowseId, false);
        SetPathUsable(false);
        EnableItem(kPathId, false);
        ShowStep(1);
        SourceIndex = -1;
        SourceDriveNumber = -1;
    } else {
        SourceDriveNumber = RowDriveNumber(*list, row);
        for (int other = 0; other < list->GetItemCount(); ++other)
            list->SetCheck(other, false);
        list->SetCheck(row, true);
        EnableItem(kPathId, true);
        OnPathChanged();
        EnableItem(kBrowseId, true);
        ShowStep(2);
        SourceIndex = IndexOfDrive(SourceDriveNumber);
    }
    // OnPathChanged may have accepted the kept path, but step 2 was set after it; an enabled Next
    // brings step 3 back.
    if (IsItemEnabled(kNextId))
        ShowStep(3);
}

// A path is usable when an existing folder stands before its last slash and at least one character
// follows that slash. The file itself need not exist.
void CSelectImageDlg::OnPathChanged()
{
    if (!IsItemEnabled(kPathId))
        return;  // no source yet: the path is tested when one is ticked
    const QString text = GetDlgItemText(kPathId);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        if (IsItemEnabled(kNextId)) {
            EnableItem(kNextId, false);
            ShowStep(2);
        }
        return;
    }
    // For "/disk" the slash is at 0 and the text before it is empty, so the root is named
    // outright; "/data/img/disk" gives "/data/img".
    const QString folder = slash == 0 ? QStringLiteral("/") : text.left(slash);
    if (!QFileInfo(folder).isDir() || slash == text.size() - 1) {
        if (IsItemEnabled(kNextId)) {
            SetPathUsable(false);
            ShowStep(2);
        }
        return;
    }
    // The volume is probed only when the path turns from unusable to usable, not at each
    // keystroke. Typing "/tmp/ab" probes at "/t" (folder "/") and again at "/tmp/a", because
    // "/tmp/" in between has no file name and disables Next; "/tmp/ab" does not probe.
    if (!IsItemEnabled(kNextId)) {
        const int64_t freeBytes = ProbeDestinationPath(text.toStdString());
        SetPathUsable(true);
        SetDlgItemText(kFreeSpaceId, QString::fromStdString(FormatSizeText(freeBytes)));
        ShowStep(3);
    }
    if (IsItemEnabled(kNextId))
        ShowStep(3);
}

// Reports a failed probe in a message box and returns 0. The caller enables Next all the same, and
// PrepareDestination probes the final path again.
int64_t CSelectImageDlg::ProbeDestinationPath(const std::string& path)
{
    ++m_probes;
    const ImageTarget target = ProbeImageTarget(Checks(), path);
    TakeProbe(target);
    if (target.volume.reason == CheckReason::ImageVolumeNotFound) {
        Show(target.volume);
        return 0;
    }
    if (!target.freeSpace.Go()) {
        Show(target.freeSpace);
        return 0;
    }
    return m_probedFreeBytes;
}

// The disk and the free space of a probe: the drive-list record of the disk that holds the
// folder (DestinationIndex) gets the free space.
void CSelectImageDlg::TakeProbe(const ImageTarget& target)
{
    // Cleared first, so that a probe that fails leaves nothing behind from an earlier path.
    DestinationIndex = -1;
    m_onVolumeOnly = false;
    m_probedFreeBytes = 0;
    if (target.volume.reason == CheckReason::ImageVolumeNotFound)
        return;
    // A volume on no drive (tmpfs, a network share) takes the image all the same.
    if (target.disk.error == platform::VolumeError::None)
        DestinationIndex = IndexOfDrive(target.disk.driveNumber);
    m_onVolumeOnly = DestinationIndex < 0;
    // The disk found above stays set even when its free space is unknown; the free bytes then
    // remain 0.
    if (!target.freeSpace.Go())
        return;
    m_probedFreeBytes = target.freeBytes.value_or(0);
    if (DestinationIndex >= 0)
        m_drives[static_cast<size_t>(DestinationIndex)]->FreeSpace = m_probedFreeBytes;
}

void CSelectImageDlg::OnBrowse()
{
    const std::optional<QString> chosen =
        m_options.saveImageDialog(this, DefaultImageName(m_options.now()));
    // Setting the text runs OnPathChanged through textChanged. After a cancelled dialog the typed
    // path stays.
    if (chosen)
        SetDlgItemText(kPathId, *chosen);
}

void CSelectImageDlg::OnNext()
{
    QString path = GetDlgItemText(kPathId);
    if (path.isEmpty()) {
        platform::ShowMessage(kErrorCaption, LoadString(PageString::kEnterDestinationPath), platform::MsgIcon::Error);
        return;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    if (slash < 0 || !QFileInfo(folder).isDir()) {
        platform::ShowMessage(kErrorCaption, path.toStdString() + LoadString(PageString::kPathDoesNotExist),
                              platform::MsgIcon::Error);
        return;
    }
    // The index is used on m_drives from here on, in PrepareDestination too, which does not check
    // it again.
    if (SourceIndex < 0 || SourceIndex >= static_cast<int>(m_drives.size()))
        return;
    // The name is completed before the checks, so that they look at the very file the job will
    // write, not at the shorter name in the field.
    path = WithImageExtension(path);
    const std::string imagePath = path.toStdString();
    if (!PrepareDestination(imagePath))
        return;
    if (!CheckDriveRights({{SourceJobRecord.DriveNumber, false}}))
        return;

    // With no listed drive under the folder, the record that PrepareDestination built from the
    // volume is shown instead.
    const PHYSIACALMEDIA* shownDestination =
        DestinationIndex >= 0 ? m_drives[static_cast<size_t>(DestinationIndex)].get() : &DestinationJobRecord;
    CloningConfirmation confirm(this, m_drives[static_cast<size_t>(SourceIndex)].get(), shownDestination,
                                m_options.uiFont);
    confirm.FullModel = [this](const PHYSIACALMEDIA& drive) { return FullModelOf(drive); };
    confirm.ConfirmationMode = CloningConfirmation::kModeCreateImage;
    // The image file is held only while the job is asked for and runs.
    if (confirm.DoModal() == controls::IDOK)
        HandOver(SourceJobRecord, &DestinationJobRecord);
    DestinationJobRecord.ImageFile.reset();
}

// Returns true only with both job records filled and the image file held. Each refusal has shown
// its own message, except when the user answers a question with anything but Yes.
bool CSelectImageDlg::PrepareDestination(const std::string& imagePath)
{
    const PHYSIACALMEDIA& source = *m_drives[static_cast<size_t>(SourceIndex)];
    const ImageTarget target = ProbeImageTarget(Checks(), imagePath);
    // The record and the confirmation describe where this final path leads, not where the
    // path led when it first became usable (it may have been edited or browsed since).
    TakeProbe(target);
    SetDlgItemText(kFreeSpaceId, QString::fromStdString(FormatSizeText(m_probedFreeBytes)));
    if (target.volume.reason == CheckReason::ImageVolumeNotFound) {
        Show(target.volume);
        return false;
    }
    const CheckResult check = CheckImageTarget(Checks(), target, source);
    if (check.verdict == CheckVerdict::Refuse) {
        Show(check);
        return false;
    }
    if (check.verdict == CheckVerdict::Ask && platform::MessageBoxService().Show(MessageFor(check)) !=
                                                  platform::MsgResult::Yes)
        return false;

    SourceJobRecord = CopyJobFields(source, kJobCreateImage);
    if (DestinationIndex >= 0) {
        PHYSIACALMEDIA& disk = *m_drives[static_cast<size_t>(DestinationIndex)];
        DestinationJobRecord = CopyJobFields(disk, kJobCreateImage);
    } else {
        // The folder's volume lies on no listed drive: the record stands for the volume.
        const std::optional<platform::FileSystemInfo> volume = Checks().FileSystemOf(target.folder);
        if (!volume) {
            Show(CheckResult::Refused(CheckReason::ImageVolumeNotFound));
            return false;
        }
        DestinationJobRecord = RecordOfVolume(*volume, kJobCreateImage);
        DestinationJobRecord.FreeSpace = m_probedFreeBytes;
        // RecordOfVolume is given the volume and the job kind but not the source, so the sector
        // size is taken from the source here.
        DestinationJobRecord.BytesPerSector = source.BytesPerSector;
    }
    // Last, the file itself, held for the job from now on (refused when another job has it).
    HeldImage held = HoldImageTarget(Checks(), target, source);
    // Holding comes after the questions and refusals above, so none of them can leave a newly held
    // file behind.
    if (!held.result.Go()) {
        Show(held.result);
        return false;
    }
    // The job writes where the path leads, links followed: that is what the checks looked at.
    DestinationJobRecord.ImagePath = target.path;
    DestinationJobRecord.ImageFile = std::move(held.file);
    // The confirmation is handed this drive-list record rather than the job record, so the path
    // has to be set here too.
    if (DestinationIndex >= 0)
        m_drives[static_cast<size_t>(DestinationIndex)]->ImagePath = target.path;
    return true;
}
