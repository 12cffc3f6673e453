#include "job/ProgressControlDialog.h"

#include "controls/ColorStatic.h"
#include "controls/Colors.h"
#include "controls/ImageList.h"
#include "controls/MarkupHelpLink.h"
#include "controls/MarkupStatic.h"
#include "controls/MarkupTexts.h"
#include "controls/UiStrings.h"
#include "controls/WaitCursor.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "inventory/SizeText.h"
#include "job/JobStrings.h"
#include "job/LogInformation.h"
#include "job/ScanControl.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/Shell.h"
#include "resources/Resources.h"
#include "shell/MirrorwellApp.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>

#include <cmath>
#include <new>

using controls::ControlKind;
using controls::ControlTemplate;
using controls::DluRect;
using controls::LoadUiString;

int CProgressControlDialog::ConfirmStop = 1;

namespace {

using Page = CProgressControlDialog;

// Fixed texts of the page.
constexpr const char* kErrorCaption = "Error";
constexpr const char* kCrossCheckFailed = "FAILED IN CrossCheckData";
constexpr const char* kBufferFailed = "Failed to Create buffer";

// Where the sector maps lie, in pixels of the client area.
const QRect kSourceMapRect(QPoint(225, 150), QPoint(729, 244));       // (225,150)-(730,245)
const QRect kDestinationMapRect(QPoint(225, 270), QPoint(729, 364));  // (225,270)-(730,365)

// Legend colours (COLORREF).
constexpr uint32_t kLegendBadColor = 255;         // red
constexpr uint32_t kLegendReadColor = 65280;      // green
constexpr uint32_t kLegendUnreadColor = 15769675;  // light blue

// Log list columns.
constexpr int kColumnEventWidth = 100;
constexpr int kColumnSectorWidth = 223;
constexpr int kColumnTimeWidth = 170;

// The pages' caption font (Tahoma 11, bold).
constexpr int kUiFontSize = 11;
constexpr int kUiFontWeight = 700;

ControlTemplate Control(int id, ControlKind kind, const char* text, DluRect rect, unsigned style = 0)
{
    ControlTemplate control;
    control.id = id;
    control.kind = kind;
    control.text = text;
    control.rect = rect;
    control.style = style;
    return control;
}

// Dialog 114: the banner across the top, the step panel on the left, the drives and their
// sizes, the "Scan Information" group with the sector map (created at its pixel rectangle),
// its legend and the figures, the "Log Information" group with the job log, the buttons.
controls::DialogTemplate ProgressTemplate()
{
    using controls::kHidden;
    using controls::kNoWordWrap;
    using controls::kReadOnly;
    controls::DialogTemplate dialog;
    dialog.id = Page::IDD;
    dialog.caption = "Mirrorwell";
    dialog.width = 493;
    dialog.height = 306;
    dialog.frame = controls::kFrameCaption | controls::kFrameMinimizeBox;
    dialog.controls = {
        Control(Page::kBannerId, ControlKind::MarkupStatic, "", DluRect{0, 0, 494, 48}),
        Control(Page::kStepPanelId, ControlKind::MarkupStatic, "", DluRect{0, 48, 144, 258}),

        Control(Page::kSourceCaptionId, ControlKind::Label, "Sorce Drive :", DluRect{150, 53, 78, 10}, kNoWordWrap),
        Control(Page::kSourceNameId, ControlKind::Edit, "", DluRect{228, 51, 104, 12}, kReadOnly),
        Control(Page::kSourceSizeCaptionId, ControlKind::Label, "", DluRect{337, 53, 106, 10}, kNoWordWrap),
        Control(Page::kSourceSizeId, ControlKind::Label, "1000.00 GB", DluRect{444, 53, 48, 10}, kNoWordWrap),
        Control(Page::kDestinationCaptionId, ControlKind::Label, "Destination Drive :", DluRect{150, 67, 78, 10}, kNoWordWrap),
        Control(Page::kDestinationNameId, ControlKind::Edit, "", DluRect{228, 65, 104, 12}, kReadOnly),
        Control(Page::kDestinationSizeCaptionId, ControlKind::Label, "", DluRect{337, 67, 106, 10}, kNoWordWrap),
        Control(Page::kDestinationSizeId, ControlKind::Label, "", DluRect{444, 67, 48, 10}, kNoWordWrap),

        Control(Page::kScanGroupId, ControlKind::GroupBox, "Scan Information", DluRect{146, 78, 346, 128}),
        Control(Page::kLegendBadColorId, ControlKind::ColorStatic, "", DluRect{152, 157, 8, 7}),
        Control(Page::kLegendBadTextId, ControlKind::Label, "Bad Sector", DluRect{163, 156, 62, 10}, kNoWordWrap),
        Control(Page::kLegendReadColorId, ControlKind::ColorStatic, "", DluRect{232, 157, 8, 7}),
        Control(Page::kLegendReadTextId, ControlKind::Label, "Read Sector", DluRect{243, 156, 62, 10}, kNoWordWrap),
        Control(Page::kLegendUnreadColorId, ControlKind::ColorStatic, "", DluRect{312, 157, 8, 7}),
        Control(Page::kLegendUnreadTextId, ControlKind::Label, "UnRead Sector", DluRect{323, 156, 70, 10}, kNoWordWrap),
        Control(Page::kSectorsPerCellCaptionId, ControlKind::Label, "Sectors per cell : ", DluRect{152, 170, 110, 10}, kNoWordWrap),
        Control(Page::kSectorsPerCellId, ControlKind::Label, "", DluRect{262, 170, 120, 10}, kNoWordWrap),
        Control(Page::kCompletedCaptionId, ControlKind::Label, "Process completed :", DluRect{152, 182, 110, 10}, kNoWordWrap),
        Control(Page::kCompletedId, ControlKind::Label, "0 %", DluRect{262, 182, 60, 10}, kNoWordWrap),
        Control(Page::kSpeedCaptionId, ControlKind::Label, "", DluRect{152, 194, 110, 10}, kNoWordWrap),
        Control(Page::kSpeedId, ControlKind::Label, "", DluRect{262, 194, 200, 10}, kNoWordWrap),

        Control(Page::kLogGroupId, ControlKind::GroupBox, "Log Information", DluRect{146, 207, 346, 78}),
        Control(Page::kLogListId, ControlKind::ListView, "", DluRect{148, 218, 342, 63}),

        Control(Page::kFinishMarkId, ControlKind::PushButton, "Finish", DluRect{302, 288, 60, 14}, kHidden),
        Control(Page::kBackId, ControlKind::PushButton, "Back", DluRect{238, 288, 60, 14}, kHidden),
        Control(Page::kPauseResumeId, ControlKind::DefaultPushButton, "Pause/Resume", DluRect{366, 288, 60, 14}),
        Control(Page::kStopFinishId, ControlKind::PushButton, "Stop/Restart", DluRect{430, 288, 60, 14}),
    };
    return dialog;
}

// A full copy of a job record: CopyDriveRecord's deep copy plus the job fields.
PHYSIACALMEDIA CopyJobRecord(const PHYSIACALMEDIA& record)
{
    std::unique_ptr<PHYSIACALMEDIA> copy = CopyDriveRecord(record);
    copy->JobMode = record.JobMode;
    copy->ImagePath = record.ImagePath;
    return std::move(*copy);
}

QString SizeText(int64_t bytes)
{
    return QString::fromStdString(FormatSizeTextFine(bytes));
}

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

CProgressControlDialog::CProgressControlDialog(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                                               const DriveList& drives, QWidget* parent,
                                               ProgressPageOptions options)
    : CXTMYDiaolg(ProgressTemplate(), parent),
      options_(std::move(options)),
      logFile_(options_.logFolder.empty() ? platform::ProgramFolder() : options_.logFolder),
      receiver_(*this, [this](uint32_t message, uint32_t wParam, uint32_t lParam) {
          OnEngineMessage(message, wParam, lParam);
      })
{
    CWaitCursor wait;
    setWindowIcon(ResourceIcon(ResourceId::kIconApplication));

    for (const auto& record : drives) {
        try {
            drives_.push_back(CopyDriveRecord(*record));
        } catch (const std::bad_alloc&) {
            platform::ShowMessage(kErrorCaption, kBufferFailed, platform::MsgIcon::Error);
        }
    }

    sourceRecord_ = CopyJobRecord(source);
    hasDestination_ = destination != nullptr;
    if (destination)
        destinationRecord_ = CopyJobRecord(*destination);
    jobMode_ = sourceRecord_.JobMode;

    ResetPageState();

    // The cross-check: a job the records do not describe gets no engine.
    bool consistent = true;
    if (jobMode_ != kJobSurfaceScan) {
        if (!hasDestination_ || destinationRecord_.JobMode != jobMode_) {
            platform::ShowMessage(kErrorCaption, kCrossCheckFailed, platform::MsgIcon::Error);
            consistent = false;
        } else if (!CCloneDiskCore::CheckJobConsistency(sourceRecord_, &destinationRecord_)) {
            consistent = false;
        }
    }
    if (consistent)
        CreateEngine(options_.deviceIo ? *options_.deviceIo : platform::SystemDeviceIo());

    CreateSectorMaps();

    connect(FindControl<QAbstractButton>(kPauseResumeId), &QAbstractButton::clicked, this,
            &CProgressControlDialog::OnPauseResume);
    connect(FindControl<QAbstractButton>(kStopFinishId), &QAbstractButton::clicked, this,
            &CProgressControlDialog::OnStopFinish);
}

CProgressControlDialog::~CProgressControlDialog()
{
    const bool running = worker_ && !worker_->HasEnded();
    if (running) {
        // The page goes away in the middle of a job: the loop ends at its next check or wait,
        // before it reads or writes another block.
        engine_->AbortRequested = 1;
        engine_->StopRequested = 1;
    }
    // From here on the worker's notifications return at once without reaching the page.
    receiver_.Close();
    if (running) {
        while (worker_->SuspendCount() > 0)
            worker_->Resume();
        worker_->Join();
    }
    worker_.reset();
    engine_.reset();
}

void CProgressControlDialog::CreateEngine(platform::IDeviceIo& io)
{
    const PHYSIACALMEDIA* destination = jobMode_ == kJobSurfaceScan ? nullptr : &destinationRecord_;
    try {
        engine_ = std::make_unique<CCloneDiskCore>(sourceRecord_, destination, receiver_,
                                                   TheApp().RetryCount, io);
    } catch (const CCloneDiskCore::COpenError&) {
        // The source drive could not be opened; the error's own box has been shown.
        engine_.reset();
    } catch (const std::bad_alloc&) {
        platform::ShowMessage(kErrorCaption, kBufferFailed, platform::MsgIcon::Error);
        engine_.reset();
    }
}

void CProgressControlDialog::CreateSectorMaps()
{
    sourceMap_ = new CScanControl(this);
    sourceMap_->setObjectName(QString::number(kSourceMapId));
    sourceMap_->setGeometry(kSourceMapRect);
    destinationMap_ = new CScanControl(this);
    destinationMap_->setObjectName(QString::number(kDestinationMapId));
    destinationMap_->setGeometry(kDestinationMapRect);
}

bool CProgressControlDialog::IsJobRefused() const
{
    return !engine_ || engine_->IsRefused();
}

CXTMyListCtrl* CProgressControlDialog::LogList() const
{
    return FindControl<CXTMyListCtrl>(kLogListId);
}

// --- initialisation ------------------------------------------------------------------------

void CProgressControlDialog::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    SetIgnoreEnterAndEsc(true);
    setWindowTitle(LoadUiString(kStrAppCaption));
    SetUpControls();
    ShowJobTexts();
    ShowStepPanel();

    auto* banner = FindControl<controls::CMarkupStatic>(kBannerId);
    banner->SetMarkupText(controls::BannerMarkupText());
    controls::ConnectHelpLink(*banner);
    EnableItem(kFinishMarkId, false);
    SetDlgItemText(kBackId, LoadUiString(kStrBack));

    StartJob();
}

void CProgressControlDialog::SetUpControls()
{
    const QFont bold = TheApp().MakeUiFont(kUiFontSize, kUiFontWeight);
    for (int id : {kLogGroupId, kScanGroupId, kSourceCaptionId, kDestinationCaptionId, kSourceSizeCaptionId,
                   kDestinationSizeCaptionId, kSectorsPerCellCaptionId, kCompletedCaptionId, kSpeedCaptionId,
                   kLegendBadTextId, kLegendReadTextId, kLegendUnreadTextId})
        GetDlgItem(id)->setFont(bold);

    FindControl<CColorStatic>(kLegendBadColorId)->SetColor(controls::ColorFromColorref(kLegendBadColor));
    FindControl<CColorStatic>(kLegendReadColorId)->SetColor(controls::ColorFromColorref(kLegendReadColor));
    FindControl<CColorStatic>(kLegendUnreadColorId)->SetColor(controls::ColorFromColorref(kLegendUnreadColor));
    SetDlgItemText(kLegendBadTextId, LoadUiString(kStrLegendBad));
    SetDlgItemText(kLegendReadTextId, LoadUiString(kStrLegendRead));
    SetDlgItemText(kLegendUnreadTextId, LoadUiString(kStrLegendUnread));
    SetDlgItemText(kSectorsPerCellCaptionId, LoadUiString(kStrSectorsPerCell));
    SetDlgItemText(kCompletedCaptionId, LoadUiString(kStrProcessCompletedCaption));
    SetDlgItemText(kSpeedCaptionId, LoadUiString(kStrSpeedCaption));

    CXTMyListCtrl* log = LogList();
    log->header()->setFont(bold);
    log->SetExtendedStyle(ListStyle::kFullRowSelect);
    log->InsertColumn(0, LoadUiString(kStrColumnProcessName), ColumnAlign::Left, kColumnEventWidth);
    log->InsertColumn(1, LoadUiString(kStrColumnSectorNumber), ColumnAlign::Right, kColumnSectorWidth);
    log->InsertColumn(2, LoadUiString(kStrColumnLogTime), ColumnAlign::Left, kColumnTimeWidth);
    // Icon index = log kind.
    CImageList icons(QSize(16, 16));
    const QColor transparent = controls::ColorFromColorref(0xFFFFFF);
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogEvent), transparent);
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogError), transparent);
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogCompletion), transparent);
    log->SetImageList(icons);
}

void CProgressControlDialog::ShowJobTexts()
{
    const bool restore = jobMode_ == kJobRestoreImage;
    const bool image = jobMode_ == kJobCreateImage;
    const bool scan = jobMode_ == kJobSurfaceScan;

    SetDlgItemText(kSourceCaptionId, LoadUiString(restore ? kStrSourcePath : kStrSourceDrive));
    SetDlgItemText(kDestinationCaptionId, LoadUiString(image ? kStrDestinationPath : kStrDestinationDrive));
    SetDlgItemText(kSourceSizeCaptionId, LoadUiString(restore ? kStrSourceImageSize : kStrSourceDriveSize));
    SetDlgItemText(kDestinationSizeCaptionId,
                   LoadUiString(image ? kStrDestinationFreeSpace : kStrDestinationDriveSize));

    SetDlgItemText(kSourceNameId, FromUtf8(restore ? sourceRecord_.ImagePath : sourceRecord_.DriveName));
    SetDlgItemText(kSourceSizeId,
                   SizeText(restore ? sourceRecord_.ImageSize : ParseDecimal64(sourceRecord_.Size)));
    if (scan) {
        SetDlgItemText(kDestinationNameId, QString());
        SetDlgItemText(kDestinationSizeId, QString());
        for (int id : {kDestinationCaptionId, kDestinationSizeCaptionId, kDestinationNameId, kDestinationSizeId})
            EnableItem(id, false);
        return;
    }
    SetDlgItemText(kDestinationNameId,
                   FromUtf8(image ? destinationRecord_.ImagePath : destinationRecord_.DriveName));
    SetDlgItemText(kDestinationSizeId, SizeText(image ? destinationRecord_.FreeSpace
                                                      : ParseDecimal64(destinationRecord_.Size)));
}

void CProgressControlDialog::ShowStepPanel()
{
    controls::StepJob job = controls::StepJob::Clone;
    switch (jobMode_) {
    case kJobCreateImage:
        job = controls::StepJob::CreateImage;
        break;
    case kJobRestoreImage:
        job = controls::StepJob::RestoreImage;
        break;
    case kJobSurfaceScan:
        job = controls::StepJob::SurfaceScan;
        break;
    default:
        break;
    }
    FindControl<controls::CMarkupStatic>(kStepPanelId)->SetMarkupText(controls::ProgressStepMarkupText(job));
}

// --- job start -------------------------------------------------------------------------------

void CProgressControlDialog::ResetPageState()
{
    JobPaused = 0;
    JobIdle = 1;
    // The drive-unplug state (pending device events, missing and lost flags, the image
    // drives' volume serials) is reset here once unplug handling is in place.
}

void CProgressControlDialog::StartJob()
{
    ResetPageState();
    const int sourceCells = sourceMap_->LayoutCells(jobMode_, CScanControl::kSourceMap);
    const int destinationCells = destinationMap_->LayoutCells(jobMode_, CScanControl::kDestinationMap);
    sourceMap_->PaintEnabled = 1;
    destinationMap_->PaintEnabled = 1;
    destinationMap_->hide();
    destinationMap_->MapVisible = 0;
    sourceMap_->update();

    if (IsJobRefused()) {
        RefuseJob();
        return;
    }
    engine_->SetCellCounts(static_cast<uint32_t>(sourceCells), static_cast<uint32_t>(destinationCells));

    worker_ = CreateEngineWorker(*engine_);
    engine_->ThreadRunning = 1;
    worker_->Resume();

    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
    SetDlgItemText(kStopFinishId, LoadUiString(kStrStop));
    setWindowTitle(LoadUiString(kStrAppCaption));
}

void CProgressControlDialog::RefuseJob()
{
    // Nothing runs: the maps' blink loops end at once so that Finish can close the page.
    sourceMap_->StopBlinking();
    destinationMap_->StopBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
    EnableItem(kPauseResumeId, false);
    SetDlgItemText(kStopFinishId, LoadUiString(kStrFinish));
    EnableItem(kStopFinishId, true);
    EnableItem(kFinishMarkId, true);
    FocusItem(kStopFinishId);
}

// --- engine notifications ---------------------------------------------------------------

void CProgressControlDialog::OnEngineMessage(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    switch (message) {
    case WM_JOB_STARTED:
        OnJobStarted(wParam, lParam);
        break;
    case WM_SOURCE_PROGRESS:
        OnSourceProgress(wParam);
        break;
    case WM_DESTINATION_PROGRESS:
        OnDestinationProgress(wParam);
        break;
    case WM_JOB_PAUSED:
        OnJobPaused(wParam, lParam);
        break;
    case WM_JOB_RESUMED:
        OnJobResumed(wParam, lParam);
        break;
    case WM_JOB_ABORTED:
        OnJobAborted(wParam, lParam);
        break;
    case WM_BAD_SECTOR:
    case WM_WRITE_ERROR:
        OnSectorError(message, wParam, lParam);
        break;
    case WM_JOB_FINISHED:
        OnJobFinished(wParam, lParam);
        break;
    case WM_SOURCE_LOST:
    case WM_DESTINATION_LOST:
        OnDriveLost(message, wParam, lParam);
        break;
    default:
        break;
    }
}

void CProgressControlDialog::OnJobStarted(uint32_t wParam, uint32_t lParam)
{
    ResetPageState();
    sourceMap_->StartBlinking();
    destinationMap_->StartBlinking();
    SetDlgItemText(kStopFinishId, LoadUiString(kStrStop));
    EnableItem(kPauseResumeId, true);
    FocusItem(kPauseResumeId);
    const uint32_t sectorsPerCell =
        jobMode_ == kJobRestoreImage ? engine_->DestinationSectorsPerCell : engine_->SourceSectorsPerCell;
    SetDlgItemText(kSectorsPerCellId, QStringLiteral("%1 %2").arg(static_cast<int>(sectorsPerCell)).arg(QString()));
    WriteJobHeader();
    AddLogEntry(WM_JOB_STARTED, wParam, lParam);
    JobIdle = 0;
    speedMeter_.Restart();
    ShowSpeed(false);
}

void CProgressControlDialog::OnSourceProgress(uint32_t cell)
{
    const double total = static_cast<double>(engine_->SourceTotalSectors);
    const int percent =
        total > 0 ? static_cast<int>(std::ceil(static_cast<double>(engine_->CurrentSector) / total * 100)) : 0;
    SetDlgItemText(kCompletedId, QStringLiteral("%1 %").arg(percent));
    sourceMap_->AdvanceToCell(static_cast<int>(cell));
    ShowSpeed(true);
}

void CProgressControlDialog::OnDestinationProgress(uint32_t cell)
{
    destinationMap_->AdvanceToCell(static_cast<int>(cell));
}

void CProgressControlDialog::OnJobPaused(uint32_t wParam, uint32_t lParam)
{
    sourceMap_->PauseBlinking();
    destinationMap_->PauseBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrResume));
    AddLogEntry(WM_JOB_PAUSED, wParam, lParam);
    EnableItem(kPauseResumeId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kPauseResumeId);
    // Time standing still is not slowness: the measure starts again at the resume.
    speedMeter_.Restart();
    ShowSpeed(false);
}

void CProgressControlDialog::OnJobResumed(uint32_t wParam, uint32_t lParam)
{
    sourceMap_->ResumeBlinking();
    destinationMap_->ResumeBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
    AddLogEntry(WM_JOB_RESUMED, wParam, lParam);
    EnableItem(kPauseResumeId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kPauseResumeId);
    speedMeter_.Restart();
}

void CProgressControlDialog::OnJobAborted(uint32_t wParam, uint32_t lParam)
{
    EndOfJob();
    AddLogEntry(WM_JOB_ABORTED, wParam, lParam);
    EnableItem(kFinishMarkId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kStopFinishId);
}

void CProgressControlDialog::OnSectorError(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    AddLogEntry(message, wParam, lParam);
    sourceMap_->MarkCellBad(-1);
}

void CProgressControlDialog::OnJobFinished(uint32_t, uint32_t)
{
    Completion();
}

void CProgressControlDialog::OnDriveLost(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    // "Source drive unplugged" / "Destination drive unplugged". Confirming the loss with a
    // drive scan, suspending the worker and the unplugged-drive dialog follow here once the
    // unplug handling is in place; until then the worker keeps waiting for the drive.
    AddLogEntry(message, wParam, lParam);
}

void CProgressControlDialog::EndOfJob()
{
    sourceMap_->StopBlinking();
    destinationMap_->StopBlinking();
    if (engine_->AbortRequested)
        SetTimer(kCloseTimer, 1);
    SetDlgItemText(kStopFinishId, LoadUiString(kStrFinish));
    EnableItem(kPauseResumeId, false);
    ShowSpeed(false);
}

void CProgressControlDialog::Completion()
{
    sourceMap_->StopBlinking();
    destinationMap_->StopBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrResume));
    EnableItem(kPauseResumeId, false);
    EnableItem(kFinishMarkId, true);
    // A pause or stop asked for in the job's last sectors (which are not checked for
    // requests) disabled the buttons; the job has ended all the same, so Finish must work.
    EnableItem(kStopFinishId, true);
    JobPaused = 0;
    JobIdle = 1;
    // The whole range was processed; the last progress report may lie just short of it.
    SetDlgItemText(kCompletedId, QStringLiteral("%1 %").arg(100));
    ShowSpeed(false);

    AddLogEntry(WM_JOB_FINISHED, SectorHigh(engine_->CurrentSector), SectorLow(engine_->CurrentSector));

    const QString text = QStringLiteral("%1 %2").arg(JobName(), LoadUiString(kStrProcessCompleted));
    if (TheApp().EndOfJobAction != 0) {
        CFinishDialog countdown(text, kCountdownSeconds, this, options_.countdownTickMs);
        if (countdown.DoModal() == controls::IDOK) {
            TheApp().ExitRequested = 1;
            TheApp().EndActionConfirmed = 1;
            SetTimer(kCloseTimer, 1);
        }
    } else {
        platform::ShowMessage(LoadString(kStrInformation), text.toStdString(), platform::MsgIcon::Information);
    }
    SetDlgItemText(kStopFinishId, LoadUiString(kStrFinish));
}

QString CProgressControlDialog::JobName() const
{
    switch (jobMode_) {
    case kJobClone:
        return LoadUiString(kStrCloning);
    case kJobCreateImage:
        return LoadUiString(kStrImaging);
    case kJobRestoreImage:
        return LoadUiString(kStrImageRestoration);
    case kJobSurfaceScan:
        return LoadUiString(kStrSurfaceScan);
    default:
        return QString();
    }
}

// --- buttons and closing ----------------------------------------------------------------

void CProgressControlDialog::OnPauseResume()
{
    if (IsJobRefused())
        return;
    EnableItem(kPauseResumeId, false);
    EnableItem(kStopFinishId, false);
    if (JobPaused) {
        // Also after a pause that an unplugged drive caused: the worker is resumed here.
        if (!engine_->ThreadRunning) {
            worker_->Resume();
            engine_->ThreadRunning = 1;
        }
        engine_->ResumeNoticePending = 1;
        JobPaused = 0;
    } else {
        JobPaused = 1;
        engine_->PauseRequested = 1;
    }
}

void CProgressControlDialog::OnStopFinish()
{
    const auto askStop = [] {
        return platform::ShowMessage(LoadString(kStrConfirmation), LoadString(kStrStopQuestion),
                                     platform::MsgIcon::Warning,
                                     platform::MsgButtons::YesNo) == platform::MsgResult::Yes;
    };

    if (JobPaused) {
        if (!askStop())
            return;
        ConfirmStop = 0;
        // The maps' loops end about 1 ms after the stop instead of after a whole period.
        sourceMap_->SetBlinkPeriod(1);
        destinationMap_->SetBlinkPeriod(1);
        OnPauseResume();
    }
    if (JobIdle) {
        if (GetDlgItem(kFinishMarkId)->isEnabled())
            SetTimer(kCloseTimer, 1);
        // A refused job logged nothing: its page closes without showing an older job's log.
        if (!IsJobRefused())
            OpenJobLog();
        return;
    }
    if (ConfirmStop) {
        if (!askStop())
            return;
        // The worker's notifications go on while the question is open: a job that completed
        // meanwhile has nothing left to stop, and its Finish button must stay usable.
        if (JobIdle)
            return;
        EnableItem(kFinishMarkId, false);
        EnableItem(kPauseResumeId, false);
        EnableItem(kStopFinishId, false);
    }
    engine_->StopRequested = 1;
    ConfirmStop = 1;
    JobIdle = 1;
}

void CProgressControlDialog::OnClose()
{
    if (JobPaused || !JobIdle) {
        platform::ShowMessage(LoadString(kStrInformationWarning), LoadString(kStrPleaseStopToExit),
                              platform::MsgIcon::Warning);
        return;
    }
    OnStopFinish();
}

void CProgressControlDialog::OnTimer(int timerId)
{
    if (timerId != kCloseTimer) {
        CXTMYDiaolg::OnTimer(timerId);
        return;
    }
    KillTimer(kCloseTimer);
    // The maps' blink threads still paint until their loops have ended.
    if (!sourceMap_->IsBlinkingStopped() || !destinationMap_->IsBlinkingStopped()) {
        SetTimer(kCloseTimer, 1);
        return;
    }
    const bool gaveUp = !engine_ || engine_->IsRefused() || engine_->AbortRequested;
    EndDialog(gaveUp ? controls::IDCANCEL : controls::IDOK);
}

// --- job log ------------------------------------------------------------------------------

bool CProgressControlDialog::AddLogEntry(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const std::optional<CLogInformation> entry = MakeLogEntry(message, wParam, lParam);
    if (!entry)
        return false;
    CXTMyListCtrl* log = LogList();
    const QScrollBar* scroll = log->verticalScrollBar();
    const bool followLatest = scroll->value() == scroll->maximum();
    const int row = log->InsertRowWithImage(log->GetItemCount(), FromUtf8(entry->LogEvent), entry->LogKind);
    log->SetItemText(row, 1, FromUtf8(entry->LogSector));
    log->SetItemText(row, 2, FromUtf8(entry->LogTime));
    // The newest entry comes into view, unless the user has scrolled up to older ones.
    if (followLatest)
        log->scrollToBottom();
    return logFile_.AppendEntry(*entry);
}

void CProgressControlDialog::WriteJobHeader()
{
    logFile_.WriteHeader(jobMode_, sourceRecord_, jobMode_ == kJobSurfaceScan ? nullptr : &destinationRecord_);
}

void CProgressControlDialog::OpenJobLog()
{
    // "In Notepad": the desktop's default handler for a text file.
    platform::OpenDocument(logFile_.JobLogPath());
}

// --- helpers -------------------------------------------------------------------------------

void CProgressControlDialog::ShowSpeed(bool running)
{
    if (!running || !engine_) {
        SetDlgItemText(kSpeedId, QString());
        return;
    }
    const auto now = options_.clock ? options_.clock() : CJobSpeedMeter::Clock::now();
    const int64_t sectorSize = engine_->SectorSize;
    if (speedMeter_.Report(now, static_cast<int64_t>(engine_->CurrentSector) * sectorSize,
                           static_cast<int64_t>(engine_->EndSector) * sectorSize))
        SetDlgItemText(kSpeedId, FromUtf8(FormatSpeedLine(*speedMeter_.Shown())));
}

void CProgressControlDialog::EnableItem(int id, bool enabled)
{
    if (QWidget* item = GetDlgItem(id))
        item->setEnabled(enabled);
}

void CProgressControlDialog::FocusItem(int id)
{
    if (QWidget* item = GetDlgItem(id))
        item->setFocus(Qt::OtherFocusReason);
}
