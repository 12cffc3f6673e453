// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/ProgressControlDialog.h"

#include "controls/ColorStatic.h"
#include "controls/DocumentViewer.h"
#include "controls/Colors.h"
#include "controls/ImageList.h"
#include "controls/UiStrings.h"
#include "controls/WaitCursor.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "controls/markup/MarkupHelpLink.h"
#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupTexts.h"
#include "inventory/SizeText.h"
#include "job/EngineMessages.h"
#include "job/JobStrings.h"
#include "job/LogInformation.h"
#include "job/ScanControl.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/Shell.h"
#include "resources/Resources.h"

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

// Runs one disk job on a page: the constructor copies the records, checks them and creates the
// engine, and OnInitDialog fills the controls and starts the worker. From then on the buttons only
// set request flags on the engine, and its messages come back through OnEngineMessage, which moves
// the map, adds log rows and switches the buttons. JobPaused, JobIdle and ConfirmStop decide what
// a click means. The page closes through a timer that first waits for the maps' blink loops, and
// the destructor stops a worker that still runs before the engine goes.
int CProgressControlDialog::ConfirmStop = 1;

namespace {

using Page = CProgressControlDialog;

// Fixed texts of the page.
constexpr const char* kErrorCaption = "Error";
constexpr const char* kCrossCheckFailed = "FAILED IN CrossCheckData";
constexpr const char* kBufferFailed = "Failed to Create buffer";

// Where the sector maps lie, in pixels of the client area.
const QRect kSourceMapRect(QPoint(225, 150), QPoint(729, 244));       // (225,150)-(730,245)
// A QRect made from two corner points includes the second one, so 225 to 729 is 505 pixels wide
// and 270 to 364 is 95 high. The ranges noted beside it name the first pixel outside.
const QRect kDestinationMapRect(QPoint(225, 270), QPoint(729, 364));  // (225,270)-(730,365)

// Legend colours (COLORREF).
constexpr uint32_t kLegendBadColor = 255;         // red
constexpr uint32_t kLegendReadColor = 65280;      // green
// A COLORREF keeps red in its lowest byte: 15769675 is 0xF0A04B, which means blue 240, green 160
// and red 75.
constexpr uint32_t kLegendUnreadColor = 15769675;  // light blue

// Log list columns.
constexpr int kColumnEventWidth = 100;
constexpr int kColumnSectorWidth = 223;
constexpr int kColumnTimeWidth = 170;

// The pages' caption font (Tahoma 11, bold).
constexpr int kUiFontSize = 11;
constexpr int kUiFontWeight = 700;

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
    // Many of these captions are placeholders that SetUpControls, ShowJobTexts and StartJob
    // replace with string-table texts. The button kFinishMarkId is created hidden and serves as a
    // flag: OnStopFinish starts closing the page only while it is enabled.
    dialog.controls = {
        controls::ControlAt(Page::kBannerId, ControlKind::MarkupStatic, "", DluRect{0, 0, 494, 48}),
        controls::ControlAt(Page::kStepPanelId, ControlKind::MarkupStatic, "", DluRect{0, 48, 144, 258}),

        controls::ControlAt(Page::kSourceCaptionId, ControlKind::Label, "Sorce Drive :", DluRect{150, 53, 78, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSourceNameId, ControlKind::Edit, "", DluRect{228, 51, 104, 12}, kReadOnly),
        controls::ControlAt(Page::kSourceSizeCaptionId, ControlKind::Label, "", DluRect{337, 53, 106, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSourceSizeId, ControlKind::Label, "1000.00 GB", DluRect{444, 53, 48, 10}, kNoWordWrap),
        controls::ControlAt(Page::kDestinationCaptionId, ControlKind::Label, "Destination Drive :", DluRect{150, 67, 78, 10}, kNoWordWrap),
        controls::ControlAt(Page::kDestinationNameId, ControlKind::Edit, "", DluRect{228, 65, 104, 12}, kReadOnly),
        controls::ControlAt(Page::kDestinationSizeCaptionId, ControlKind::Label, "", DluRect{337, 67, 106, 10}, kNoWordWrap),
        controls::ControlAt(Page::kDestinationSizeId, ControlKind::Label, "", DluRect{444, 67, 48, 10}, kNoWordWrap),

        controls::ControlAt(Page::kScanGroupId, ControlKind::GroupBox, "Scan Information", DluRect{146, 78, 346, 128}),
        controls::ControlAt(Page::kLegendBadColorId, ControlKind::ColorStatic, "", DluRect{152, 157, 8, 7}),
        controls::ControlAt(Page::kLegendBadTextId, ControlKind::Label, "Bad Sector", DluRect{163, 156, 62, 10}, kNoWordWrap),
        controls::ControlAt(Page::kLegendReadColorId, ControlKind::ColorStatic, "", DluRect{232, 157, 8, 7}),
        controls::ControlAt(Page::kLegendReadTextId, ControlKind::Label, "Read Sector", DluRect{243, 156, 62, 10}, kNoWordWrap),
        controls::ControlAt(Page::kLegendUnreadColorId, ControlKind::ColorStatic, "", DluRect{312, 157, 8, 7}),
        controls::ControlAt(Page::kLegendUnreadTextId, ControlKind::Label, "UnRead Sector", DluRect{323, 156, 70, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSectorsPerCellCaptionId, ControlKind::Label, "Sectors per cell : ", DluRect{152, 170, 110, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSectorsPerCellId, ControlKind::Label, "", DluRect{262, 170, 120, 10}, kNoWordWrap),
        controls::ControlAt(Page::kCompletedCaptionId, ControlKind::Label, "Process completed :", DluRect{152, 182, 110, 10}, kNoWordWrap),
        controls::ControlAt(Page::kCompletedId, ControlKind::Label, "0 %", DluRect{262, 182, 60, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSpeedCaptionId, ControlKind::Label, "", DluRect{152, 194, 110, 10}, kNoWordWrap),
        controls::ControlAt(Page::kSpeedId, ControlKind::Label, "", DluRect{262, 194, 200, 10}, kNoWordWrap),

        controls::ControlAt(Page::kLogGroupId, ControlKind::GroupBox, "Log Information", DluRect{146, 207, 346, 78}),
        controls::ControlAt(Page::kLogListId, ControlKind::ListView, "", DluRect{148, 218, 342, 63}),

        controls::ControlAt(Page::kFinishMarkId, ControlKind::PushButton, "Finish", DluRect{302, 288, 60, 14}, kHidden),
        controls::ControlAt(Page::kBackId, ControlKind::PushButton, "Back", DluRect{238, 288, 60, 14}, kHidden),
        controls::ControlAt(Page::kPauseResumeId, ControlKind::DefaultPushButton, "Pause/Resume", DluRect{366, 288, 60, 14}),
        controls::ControlAt(Page::kStopFinishId, ControlKind::PushButton, "Stop/Restart", DluRect{430, 288, 60, 14}),
    };
    return dialog;
}

// A full copy of a job record: CopyDriveRecord's deep copy plus the job fields.
PHYSIACALMEDIA CopyJobRecord(const PHYSIACALMEDIA& record)
{
    // The deep copy arrives on the heap; its contents are moved into the returned value before the
    // pointer frees it. A job field that CopyDriveRecord does not carry over has to be added here,
    // or the page works with its default.
    std::unique_ptr<PHYSIACALMEDIA> copy = CopyDriveRecord(record);
    copy->JobMode = record.JobMode;
    copy->ImagePath = record.ImagePath;
    copy->ImageFile = record.ImageFile;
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

// The page keeps its own copies of the records and does not go back to the caller's. m_logFile is
// built from m_options, because the options parameter has already been moved from; this needs
// m_options declared before m_logFile in the class, as members are initialised in that order. A
// null destination is accepted here, but outside a surface scan it leads to a refused job.
CProgressControlDialog::CProgressControlDialog(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                                               const DriveList& drives, QWidget* parent,
                                               ProgressPageOptions options)
    : CXTMYDiaolg(ProgressTemplate(), parent),
      m_options(std::move(options)),
      m_logFile(m_options.logFolder.empty() ? platform::ProgramFolder() : m_options.logFolder),
      m_receiver(*this, [this](uint32_t message, uint32_t wParam, uint32_t lParam) {
          OnEngineMessage(message, wParam, lParam);
      })
{
    CWaitCursor wait;
    setWindowIcon(ResourceIcon(ResourceId::kIconApplication));

    for (const auto& record : drives) {
        try {
            m_drives.push_back(CopyDriveRecord(*record));
        } catch (const std::bad_alloc&) {
            // One record that cannot be copied is reported and skipped, and the loop goes on, so
            // m_drives can be shorter than the list passed in.
            platform::ShowMessage(kErrorCaption, kBufferFailed, platform::MsgIcon::Error);
        }
    }

    m_sourceRecord = CopyJobRecord(source);
    m_hasDestination = destination != nullptr;
    if (destination)
        m_destinationRecord = CopyJobRecord(*destination);
    m_jobMode = m_sourceRecord.JobMode;
    // A surface scan gives the log no destination. The other jobs pass the member record, which
    // still holds its defaults when the caller gave no destination.
    m_jobLog.emplace(m_logFile, m_jobMode, m_sourceRecord,
                     m_jobMode == kJobSurfaceScan ? nullptr : &m_destinationRecord);

    ResetPageState();

    // The cross-check: a job the records do not describe gets no engine.
    bool consistent = true;
    if (m_jobMode != kJobSurfaceScan) {
        // The destination must exist and name the same job mode as the source before the two
        // records are compared in detail. Either failure leaves m_engine null, so the page still
        // opens but shows the job as refused.
        if (!m_hasDestination || m_destinationRecord.JobMode != m_jobMode) {
            platform::ShowMessage(kErrorCaption, kCrossCheckFailed, platform::MsgIcon::Error);
            consistent = false;
        } else if (!CCloneDiskCore::CheckJobConsistency(m_sourceRecord, &m_destinationRecord)) {
            consistent = false;
        }
    }
    if (consistent)
        CreateEngine(m_options.deviceIo ? *m_options.deviceIo : platform::SystemDeviceIo());

    // The maps are created without regard to the engine, because StartJob lays them out before it
    // looks for a refusal and RefuseJob stops their blinking.
    CreateSectorMaps();
    m_removeDialog = std::make_unique<CDiskRemoveDlg>(
        this, controls::UiFontFrom(m_options.uiFont, kUiFontSize, kUiFontWeight));

    connect(FindControl<QAbstractButton>(kPauseResumeId), &QAbstractButton::clicked, this,
            &CProgressControlDialog::OnPauseResume);
    connect(FindControl<QAbstractButton>(kStopFinishId), &QAbstractButton::clicked, this,
            &CProgressControlDialog::OnStopFinish);
}

CProgressControlDialog::~CProgressControlDialog()
{
    StopUnplugHandling();
    // A worker is created only after StartJob has passed the refusal check, so running also
    // implies that m_engine is set and may be used below.
    const bool running = m_worker && !m_worker->HasEnded();
    if (running) {
        // The page goes away in the middle of a job: the loop ends at its next check or wait,
        // before it reads or writes another block.
        m_engine->AbortRequested = 1;
        m_engine->StopRequested = 1;
    }
    // From here on the worker's notifications return at once without reaching the page.
    m_receiver.Close();
    if (running) {
        // A suspended worker cannot reach the check of its request flags, and Join would wait
        // forever. Suspensions are counted, so one Resume may not be enough. Join also blocks this
        // thread, which is why the receiver is closed before it: a notification that needed the
        // page could not be handled meanwhile.
        while (m_worker->SuspendCount() > 0)
            m_worker->Resume();
        m_worker->Join();
    }
    // The worker was created on a reference to the engine, so it goes first.
    m_worker.reset();
    m_engine.reset();
}

// Leaves either a usable engine or none. Both failures reset m_engine to null, which IsJobRefused
// reports, so nothing is thrown out of the page's constructor for them and StartJob takes the
// refusal path later.
void CProgressControlDialog::CreateEngine(platform::IDeviceIo& io)
{
    const PHYSIACALMEDIA* destination = m_jobMode == kJobSurfaceScan ? nullptr : &m_destinationRecord;
    try {
        m_engine = std::make_unique<CCloneDiskCore>(m_sourceRecord, destination, m_receiver,
                                                   m_options.retryCount, io);
    } catch (const CCloneDiskCore::COpenError&) {
        // The source drive could not be opened; the error's own box has been shown.
        m_engine.reset();
    } catch (const std::bad_alloc&) {
        platform::ShowMessage(kErrorCaption, kBufferFailed, platform::MsgIcon::Error);
        m_engine.reset();
    }
}

void CProgressControlDialog::CreateSectorMaps()
{
    // Both maps have the page as their parent, so Qt deletes them with it and the member pointers
    // own nothing.
    m_sourceMap = new CScanControl(this);
    m_sourceMap->setObjectName(QString::number(kSourceMapId));
    m_sourceMap->setGeometry(kSourceMapRect);
    m_destinationMap = new CScanControl(this);
    m_destinationMap->setObjectName(QString::number(kDestinationMapId));
    m_destinationMap->setGeometry(kDestinationMapRect);
}

bool CProgressControlDialog::IsJobRefused() const
{
    // A job is refused when no engine could be made or when the engine itself declined. Code that
    // uses m_engine or m_worker on a click relies on this test coming first.
    return !m_engine || m_engine->IsRefused();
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
    // Where the set-up page was, before the window shows.
    PlaceWhere(parentWidget());
    setWindowTitle(LoadUiString(kStrAppCaption));
    SetUpControls();
    ShowJobTexts();
    ShowStepPanel();

    auto* banner = FindControl<controls::CMarkupStatic>(kBannerId);
    banner->SetMarkupText(controls::BannerMarkupText());
    controls::ConnectHelpLink(*banner);
    // This must come before StartJob: a refused job enables the mark there, and disabling it
    // afterwards would leave a page that Finish cannot close.
    EnableItem(kFinishMarkId, false);
    SetDlgItemText(kBackId, LoadUiString(kStrBack));

    // Started last, because the worker's messages write into the captions, columns and button
    // texts set up above.
    StartJob();
}

void CProgressControlDialog::SetUpControls()
{
    const QFont bold = controls::UiFontFrom(m_options.uiFont, kUiFontSize, kUiFontWeight);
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
    // The order of the three Add calls is the meaning of the icons: 0 event, 1 error, 2
    // completion. AddLogEntry hands LogKind over as the image index, so a bitmap inserted between
    // them would shift the icons of the later kinds.
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogEvent), transparent);
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogError), transparent);
    icons.Add(ResourceBitmap(ResourceId::kBitmapLogCompletion), transparent);
    log->SetImageList(icons);
}

void CProgressControlDialog::ShowJobTexts()
{
    // The image end of a job is shown by its path and the drive end by its name. A restore has the
    // image as source and shows the image size; an image creation has it as destination and shows
    // the free space there. A clone shows names and sizes of two drives. Drive sizes are kept as
    // decimal text and parsed first, while image size and free space are numbers already.
    const bool restore = m_jobMode == kJobRestoreImage;
    const bool image = m_jobMode == kJobCreateImage;
    const bool scan = m_jobMode == kJobSurfaceScan;

    SetDlgItemText(kSourceCaptionId, LoadUiString(restore ? kStrSourcePath : kStrSourceDrive));
    SetDlgItemText(kDestinationCaptionId, LoadUiString(image ? kStrDestinationPath : kStrDestinationDrive));
    SetDlgItemText(kSourceSizeCaptionId, LoadUiString(restore ? kStrSourceImageSize : kStrSourceDriveSize));
    SetDlgItemText(kDestinationSizeCaptionId,
                   LoadUiString(image ? kStrDestinationFreeSpace : kStrDestinationDriveSize));

    SetNameText(kSourceNameId, restore ? m_sourceRecord.ImagePath : m_sourceRecord.DriveName);
    SetDlgItemText(kSourceSizeId,
                   SizeText(restore ? m_sourceRecord.ImageSize : ParseDecimal64(m_sourceRecord.Size)));
    if (scan) {
        // A scan has no destination, so its four fields are disabled, and name and size are
        // emptied. The return keeps the destination record, which holds nothing for this job, from
        // being shown.
        SetNameText(kDestinationNameId, std::string());
        SetDlgItemText(kDestinationSizeId, QString());
        for (int id : {kDestinationCaptionId, kDestinationSizeCaptionId, kDestinationNameId, kDestinationSizeId})
            EnableItem(id, false);
        return;
    }
    SetNameText(kDestinationNameId, image ? m_destinationRecord.ImagePath : m_destinationRecord.DriveName);
    SetDlgItemText(kDestinationSizeId, SizeText(image ? m_destinationRecord.FreeSpace
                                                      : ParseDecimal64(m_destinationRecord.Size)));
}

void CProgressControlDialog::SetNameText(int id, const std::string& text)
{
    // The field shows what fits; its tooltip holds the whole text.
    const QString name = FromUtf8(text);
    SetDlgItemText(id, name);
    if (QWidget* field = GetDlgItem(id))
        field->setToolTip(name);
}

void CProgressControlDialog::ShowStepPanel()
{
    controls::StepJob job = controls::StepJob::Clone;
    switch (m_jobMode) {
    case kJobCreateImage:
        job = controls::StepJob::CreateImage;
        break;
    case kJobRestoreImage:
        job = controls::StepJob::RestoreImage;
        break;
    case kJobSurfaceScan:
        job = controls::StepJob::SurfaceScan;
        break;
    // A clone, like a mode without a case of its own, keeps the Clone steps set above.
    default:
        break;
    }
    FindControl<controls::CMarkupStatic>(kStepPanelId)->SetMarkupText(controls::ProgressStepMarkupText(job));
}

// --- job start -------------------------------------------------------------------------------

void CProgressControlDialog::ResetPageState()
{
    // Idle means that no job is running, so a click on Stop/Finish takes the closing branch and
    // not the stopping one. JobIdle stays 1 until OnJobStarted clears it, which is later than the
    // start of the worker.
    JobPaused = 0;
    JobIdle = 1;
    ResetUnplugState();
}

void CProgressControlDialog::StartJob()
{
    ResetPageState();
    // The layout comes first because it yields the numbers of cells, which the engine must have
    // before its worker runs: the progress messages carry cell numbers that the maps then advance
    // to.
    const int sourceCells = m_sourceMap->LayoutCells(m_jobMode, CScanControl::kSourceMap);
    const int destinationCells = m_destinationMap->LayoutCells(m_jobMode, CScanControl::kDestinationMap);
    m_sourceMap->PaintEnabled = 1;
    m_destinationMap->PaintEnabled = 1;
    // The destination map is laid out and goes on receiving its progress, but it stays hidden; the
    // page shows the source map.
    m_destinationMap->hide();
    m_destinationMap->MapVisible = 0;
    m_sourceMap->update();

    if (IsJobRefused()) {
        RefuseJob();
        return;
    }
    m_engine->SetCellCounts(static_cast<uint32_t>(sourceCells), static_cast<uint32_t>(destinationCells));

    StartUnplugHandling();
    // The worker does not run before the Resume below. ThreadRunning, the cell counts and the
    // unplug handling are therefore in place before the engine's loop begins.
    m_worker = CreateEngineWorker(*m_engine);
    m_engine->ThreadRunning = 1;
    m_worker->Resume();

    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
    SetDlgItemText(kStopFinishId, LoadUiString(kStrStop));
    setWindowTitle(LoadUiString(kStrAppCaption));
}

// Leaves Finish as the only usable button. JobIdle is still 1 from ResetPageState and the mark is
// enabled here, so a click on Finish goes straight to the closing timer in OnStopFinish and asks
// no question.
void CProgressControlDialog::RefuseJob()
{
    // Nothing runs: the maps' blink loops end at once so that Finish can close the page.
    m_sourceMap->StopBlinking();
    m_destinationMap->StopBlinking();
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
    // The table row decides which handler runs; a message without a row is dropped without a trace
    // on the page. What the log shows for the message is looked up separately, when the entry is
    // made.
    const EngineMessageRow* row = FindEngineMessage(message);
    if (!row)
        return;
    switch (row->event) {
    case EngineEvent::JobStarted:
        OnJobStarted(wParam, lParam);
        break;
    case EngineEvent::SourceProgress:
        OnSourceProgress(wParam);
        break;
    case EngineEvent::DestinationProgress:
        OnDestinationProgress(wParam);
        break;
    case EngineEvent::JobPaused:
        OnJobPaused(wParam, lParam);
        break;
    case EngineEvent::JobResumed:
        OnJobResumed(wParam, lParam);
        break;
    case EngineEvent::JobAborted:
        OnJobAborted(wParam, lParam);
        break;
    case EngineEvent::BadSector:
    case EngineEvent::WriteError:
    case EngineEvent::VerifyError:
        OnSectorError(message, wParam, lParam);
        break;
    // These only add a log row; the map, the buttons and the job state stay as they are.
    case EngineEvent::VerifyStarted:
    case EngineEvent::FileSystemError:
    case EngineEvent::MapWriteError:
    case EngineEvent::PartialSectorLeftOut:
        AddLogEntry(message, wParam, lParam);
        break;
    case EngineEvent::JobFinished:
        OnJobFinished(wParam, lParam);
        break;
    case EngineEvent::SourceLost:
    case EngineEvent::DestinationLost:
        OnDriveLost(message, wParam, lParam);
        break;
    }
}

void CProgressControlDialog::OnJobStarted(uint32_t wParam, uint32_t lParam)
{
    ResetPageState();
    m_sourceMap->StartBlinking();
    m_destinationMap->StartBlinking();
    SetDlgItemText(kStopFinishId, LoadUiString(kStrStop));
    EnableItem(kPauseResumeId, true);
    FocusItem(kPauseResumeId);
    // The source of a restore is an image file, so the sectors in a cell are counted on the
    // destination drive there and on the source drive in the other modes.
    const uint32_t sectorsPerCell =
        m_jobMode == kJobRestoreImage ? m_engine->DestinationSectorsPerCell : m_engine->SourceSectorsPerCell;
    SetDlgItemText(kSectorsPerCellId, QStringLiteral("%1 %2").arg(static_cast<int>(sectorsPerCell)).arg(QString()));
    AddLogEntry(WM_JOB_STARTED, wParam, lParam);  // after the job header
    // From here on a click on Stop asks whether to stop, and closing the window is refused, until
    // the job ends or a stop has been requested.
    JobIdle = 0;
    m_speedMeter.Restart();
    m_duration.Start(Now());
    ShowSpeed(SpeedRow::Started);
}

void CProgressControlDialog::OnSourceProgress(uint32_t cell)
{
    const double total = static_cast<double>(m_engine->SourceTotalSectors);
    // Rounded up, so the first sector of 1000 already shows 1 % and sector 995 shows 100 % with a
    // few still to go. A total of zero shows 0 % and avoids the division.
    const int percent =
        total > 0 ? static_cast<int>(std::ceil(static_cast<double>(m_engine->CurrentSector) / total * 100)) : 0;
    SetDlgItemText(kCompletedId, QStringLiteral("%1 %").arg(percent));
    m_sourceMap->AdvanceToCell(static_cast<int>(cell));
    ShowSpeed(SpeedRow::Running);
}

void CProgressControlDialog::OnDestinationProgress(uint32_t cell)
{
    // Percentage and speed are taken from the source reports alone, so this handler leaves both
    // untouched.
    m_destinationMap->AdvanceToCell(static_cast<int>(cell));
}

void CProgressControlDialog::OnJobPaused(uint32_t wParam, uint32_t lParam)
{
    m_sourceMap->PauseBlinking();
    m_destinationMap->PauseBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrResume));
    AddLogEntry(WM_JOB_PAUSED, wParam, lParam);
    // OnPauseResume disabled both buttons when it asked for the pause. They come back only now
    // that the engine has answered, so no second request can be clicked in between.
    EnableItem(kPauseResumeId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kPauseResumeId);
    // Time standing still is not slowness: the measure starts again at the resume, and the
    // rate last measured stands meanwhile.
    ShowSpeed(SpeedRow::Paused);
    // Comes after ShowSpeed, which still reads the estimate that the meter holds. The duration is
    // stopped as well, so the average at the end leaves out the time spent paused.
    m_speedMeter.Restart();
    m_duration.Pause(Now());
}

void CProgressControlDialog::OnJobResumed(uint32_t wParam, uint32_t lParam)
{
    m_sourceMap->ResumeBlinking();
    m_destinationMap->ResumeBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrPause));
    AddLogEntry(WM_JOB_RESUMED, wParam, lParam);
    EnableItem(kPauseResumeId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kPauseResumeId);
    // The speed text is not touched here: it keeps the rate from before the pause until the meter,
    // starting afresh, has a new estimate to show.
    m_speedMeter.Restart();
    m_duration.Resume(Now());
}

void CProgressControlDialog::OnJobAborted(uint32_t wParam, uint32_t lParam)
{
    // Replaces the Stop caption with Finish, shows the average and, after an abort request,
    // already starts the closing timer. The mark enabled below lets a click on Finish close the
    // page after an ordinary stop.
    EndOfJob();
    AddLogEntry(WM_JOB_ABORTED, wParam, lParam);
    EnableItem(kFinishMarkId, true);
    EnableItem(kStopFinishId, true);
    FocusItem(kStopFinishId);
}

void CProgressControlDialog::OnSectorError(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    AddLogEntry(message, wParam, lParam);
    // Read, write and verify errors are all marked on the source map, since the destination map is
    // hidden.
    m_sourceMap->MarkCellBad(-1);
}

void CProgressControlDialog::OnJobFinished(uint32_t, uint32_t)
{
    Completion();
}

void CProgressControlDialog::EndOfJob()
{
    StopWaitingForDrives();
    m_sourceMap->StopBlinking();
    m_destinationMap->StopBlinking();
    // After an abort request the page closes by itself, and OnTimer then ends it with IDCANCEL.
    // After an ordinary stop it stays open, with its log, until Finish is clicked.
    if (m_engine->AbortRequested)
        SetTimer(kCloseTimer, 1);
    SetDlgItemText(kStopFinishId, LoadUiString(kStrFinish));
    EnableItem(kPauseResumeId, false);
    ShowSpeed(SpeedRow::Ended);
}

void CProgressControlDialog::Completion()
{
    StopWaitingForDrives();
    m_sourceMap->StopBlinking();
    m_destinationMap->StopBlinking();
    SetDlgItemText(kPauseResumeId, LoadUiString(kStrResume));
    EnableItem(kPauseResumeId, false);
    EnableItem(kFinishMarkId, true);
    // A pause or stop asked for in the job's last sectors (which are not checked for
    // requests) disabled the buttons; the job has ended all the same, so Finish must work.
    EnableItem(kStopFinishId, true);
    // The state and the buttons are settled before the message box or countdown opens. Either one
    // can stay open for a long time, and the page must already count as finished by then, whatever
    // request was still pending.
    JobPaused = 0;
    JobIdle = 1;
    // The whole range was processed; the last progress report may lie just short of it.
    SetDlgItemText(kCompletedId, QStringLiteral("%1 %").arg(100));
    ShowSpeed(SpeedRow::Completed);

    AddLogEntry(WM_JOB_FINISHED, SectorHigh(m_engine->CurrentSector), SectorLow(m_engine->CurrentSector));

    const QString text = QStringLiteral("%1 %2").arg(JobName(), LoadUiString(kStrProcessCompleted));
    if (m_options.endOfJobAction != CFinishDialog::kNoAction) {
        CFinishDialog countdown(text, kCountdownSeconds, m_options.endOfJobAction, this, m_options.countdownTickMs);
        // On IDOK the page only records in m_results that the program is to exit and that the
        // action was confirmed, then closes through the timer; it does not carry out the action
        // itself. With another answer the page stays open and Finish closes it.
        if (countdown.DoModal() == controls::IDOK) {
            m_results.ExitRequested = 1;
            m_results.EndActionConfirmed = 1;
            SetTimer(kCloseTimer, 1);
        }
    } else {
        platform::ShowMessage(LoadString(kStrInformation), text.toStdString(), platform::MsgIcon::Information);
    }
    SetDlgItemText(kStopFinishId, LoadUiString(kStrFinish));
}

QString CProgressControlDialog::JobName() const
{
    switch (m_jobMode) {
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
    // Both buttons stay disabled until OnJobPaused or OnJobResumed enables them, so one request is
    // answered before the next can be made.
    EnableItem(kPauseResumeId, false);
    EnableItem(kStopFinishId, false);
    if (JobPaused) {
        // Also after a pause that an unplugged drive caused: the worker is resumed here.
        if (!m_engine->ThreadRunning) {
            m_worker->Resume();
            m_engine->ThreadRunning = 1;
        }
        // The caption, the blinking and the clocks change back in OnJobResumed, when the engine's
        // message arrives, and not at this click.
        m_engine->ResumeNoticePending = 1;
        JobPaused = 0;
    } else {
        // Set at the request and not when the engine has paused, so OnClose refuses and a stop
        // takes the paused branch from this moment. The engine itself pauses when it picks up the
        // flag.
        JobPaused = 1;
        m_engine->PauseRequested = 1;
    }
}

void CProgressControlDialog::OnStopFinish()
{
    // One button does three things. With a paused job it asks, resumes the worker and falls
    // through to the stop request; with an idle page it starts the closing and opens the log; with
    // a running job it asks and then requests the stop. The question stands in a lambda because
    // two of these branches need it.
    const auto askStop = [] {
        return platform::ShowMessage(LoadString(kStrConfirmation), LoadString(kStrStopQuestion),
                                     platform::MsgIcon::Warning,
                                     platform::MsgButtons::YesNo) == platform::MsgResult::Yes;
    };

    if (JobPaused) {
        if (!askStop())
            return;
        // The user has just said yes, so the second question below is skipped. The job has to be
        // resumed before it can be stopped: OnPauseResume clears JobPaused and wakes a suspended
        // worker, and the code then goes on to set StopRequested.
        ConfirmStop = 0;
        // The maps' loops end about 1 ms after the stop instead of after a whole period.
        m_sourceMap->SetBlinkPeriod(1);
        m_destinationMap->SetBlinkPeriod(1);
        OnPauseResume();
    }
    if (JobIdle) {
        // JobIdle becomes 1 as soon as a stop is requested, while the mark stays disabled until
        // the engine reports the end. Testing the mark keeps the closing timer from starting in
        // between.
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
    m_engine->StopRequested = 1;
    // ConfirmStop is a static member and outlives this page. Left at 0 after a stop from the
    // paused state, it would make the next job stop without a question.
    ConfirmStop = 1;
    JobIdle = 1;
}

void CProgressControlDialog::OnClose()
{
    // A paused job has not ended either, so the window stays open in that state too and the user
    // is told to stop the job first.
    if (JobPaused || !JobIdle) {
        platform::ShowMessage(LoadString(kStrInformationWarning), LoadString(kStrPleaseStopToExit),
                              platform::MsgIcon::Warning);
        return;
    }
    // Closing the window takes the same way as the Finish button, including the wait for the blink
    // loops and the opening of the log.
    OnStopFinish();
}

void CProgressControlDialog::OnTimer(int timerId)
{
    // The unplug handling gets the first look at each timer; a timer that neither it nor the
    // closing uses goes on to the base class.
    if (OnUnplugTimer(timerId))
        return;
    if (timerId != kCloseTimer) {
        CXTMYDiaolg::OnTimer(timerId);
        return;
    }
    // Stopped at once and set again only when needed, so EndDialog is not reached a second time by
    // a repeating timer. While a blink loop still runs, the page looks again after 1 ms and does
    // not block its thread with waiting.
    KillTimer(kCloseTimer);
    // The maps' blink threads still paint until their loops have ended.
    if (!m_sourceMap->IsBlinkingStopped() || !m_destinationMap->IsBlinkingStopped()) {
        SetTimer(kCloseTimer, 1);
        return;
    }
    // Only a refused job or an abort request counts as given up. A job that the user stopped with
    // the button ends with IDOK, just as a completed one does.
    const bool gaveUp = !m_engine || m_engine->IsRefused() || m_engine->AbortRequested;
    EndDialog(gaveUp ? controls::IDCANCEL : controls::IDOK);
}

// --- job log ------------------------------------------------------------------------------

void CProgressControlDialog::AddLogEntry(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    // The row comes first; a file that cannot be written shows its box over it.
    m_jobLog->Record(message, wParam, lParam, [this](const CLogInformation& entry) {
        CXTMyListCtrl* log = LogList();
        const QScrollBar* scroll = log->verticalScrollBar();
        // Read before the insertion, which can raise the maximum. A list standing at 40 of 40 is
        // being followed; after one more row it would stand at 40 of 41 and look as if the user
        // had scrolled up. A list too short to scroll stands at 0 of 0 and counts as followed.
        const bool followLatest = scroll->value() == scroll->maximum();
        const int row = log->InsertRowWithImage(log->GetItemCount(), FromUtf8(entry.LogEvent), entry.LogKind);
        log->SetItemText(row, 1, FromUtf8(entry.LogSector));
        log->SetItemText(row, 2, FromUtf8(entry.LogTime));
        // The newest entry comes into view, unless the user has scrolled up to older ones.
        if (followLatest)
            log->scrollToBottom();
    });
}

void CProgressControlDialog::OpenJobLog()
{
    // "In Notepad": the desktop's default handler for a text file, or the program's own
    // viewer where there is none.
    controls::ShowDocument(m_logFile.JobLogPath(), controls::DocumentKind::PlainText);
}

// --- helpers -------------------------------------------------------------------------------

CJobSpeedMeter::Clock::time_point CProgressControlDialog::Now() const
{
    // The options can supply the time in place of the steady clock, which does not jump when the
    // system time is changed. Meter and duration both take their times from here, so their
    // readings fit together.
    return m_options.clock ? m_options.clock() : CJobSpeedMeter::Clock::now();
}

void CProgressControlDialog::ShowSpeed(SpeedRow row)
{
    // Without an engine there are no sector counts to measure, so the text stays as it is.
    if (!m_engine)
        return;
    // Held in 64 bits so that the byte counts below are multiplied in 64 bits: 10,000,000 sectors
    // of 512 bytes are 5,120,000,000 bytes, more than 32 bits can hold.
    const int64_t sectorSize = m_engine->SectorSize;
    switch (row) {
    case SpeedRow::Started:
        SetDlgItemText(kSpeedId, FromUtf8(NoSpeedYetText()));
        break;
    case SpeedRow::Running:
        // Report returns true only when there is a changed estimate, at most once per refresh
        // interval, so Shown has a value whenever it is dereferenced here. Other progress messages
        // leave the text alone, which keeps it from flickering.
        if (m_speedMeter.Report(Now(), static_cast<int64_t>(m_engine->CurrentSector) * sectorSize,
                                static_cast<int64_t>(m_engine->EndSector) * sectorSize))
            SetDlgItemText(kSpeedId, FromUtf8(FormatSpeedLine(*m_speedMeter.Shown())));
        break;
    case SpeedRow::Paused:
        // The rate without a time left: standing still, the job ends at no foreseeable time.
        if (const auto& shown = m_speedMeter.Shown())
            SetDlgItemText(kSpeedId, FromUtf8(FormatSpeedLine({shown->bytesPerSecond, std::nullopt})));
        break;
    case SpeedRow::Ended:
    case SpeedRow::Completed: {
        // A completed job went over its whole range, whatever its last report said.
        const uint64_t done = row == SpeedRow::Completed ? m_engine->EndSector : m_engine->CurrentSector;
        // The average is taken over the time the job ran without its pauses: 2,097,152 sectors of
        // 512 bytes are 1024 MB, and a job that took 130 seconds with a 30-second pause shows
        // "10.2 MB/s average, 0:01:40".
        SetDlgItemText(kSpeedId,
                       FromUtf8(FormatAverageLine(static_cast<int64_t>(done) * sectorSize, m_duration.Ran(Now()))));
        break;
    }
    }
}

void CProgressControlDialog::EnableItem(int id, bool enabled)
{
    // An id without a control is passed over silently, so callers need no check of their own.
    if (QWidget* item = GetDlgItem(id))
        item->setEnabled(enabled);
}

void CProgressControlDialog::FocusItem(int id)
{
    // Qt gives no focus to a disabled widget, so the callers enable a button before they move the
    // focus to it.
    if (QWidget* item = GetDlgItem(id))
        item->setFocus(Qt::OtherFocusReason);
}
