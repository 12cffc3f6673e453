// SPDX-License-Identifier: GPL-3.0-or-later
// What the set-up pages share: the drive lists, reloads, display changes, the exit question,
// the separator lines and the hand-over to the progress page.
#include "pages/SetupPage.h"

#include "controls/Colors.h"
#include "controls/DisplayChanges.h"
#include "controls/markup/MarkupHelpLink.h"
#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupTexts.h"
#include "controls/UiStrings.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "inventory/JobChecks.h"
#include "inventory/SizeText.h"
#include "job/UiThreadPost.h"
#include "pages/PageStrings.h"
#include "pages/SystemDriveDetails.h"
#include "platform/HotPlug.h"
#include "platform/MessageBox.h"
#include "platform/Volumes.h"
#include "resources/Resources.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTreeWidgetItem>

namespace {

// List colours (COLORREF): background red 246, green 250, blue 254; black text.
constexpr uint32_t kListBackground = 0x00FEFAF6;
constexpr uint32_t kListText = 0x00000000;
// Grid lines, full-row selection and flat scroll bars, then tick boxes and the rest.
constexpr unsigned kListStyle = 0x121;
// Overlaps kListStyle in 0x21, so the two combined give 0x125; 0x04 is the one bit this adds.
constexpr unsigned kListStyleAdded = 0x25;
constexpr int kColumnWidth = 100;

// The two separator lines above the buttons (COLORREF).
constexpr uint32_t kSeparatorDark = 0x00CF9365;
// A COLORREF keeps red in its lowest byte: 0x00EFCBB0 is red 176, green 203, blue 239.
constexpr uint32_t kSeparatorLight = 0x00EFCBB0;

constexpr int kUiFontSize = 11;
constexpr int kUiFontWeight = 700;

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Builds one line per fact: drive name, device node if known, model, mount state. The record's own
// model stands in when no full model was found, and several mount points share a line, as in
// "Mounted on /, /home".
QString TooltipOf(const PHYSIACALMEDIA& record, const DriveRowDetails& details)
{
    QStringList lines;
    lines << FromUtf8(record.DriveName);
    if (!details.deviceNode.empty())
        lines << FromUtf8(details.deviceNode);
    lines << FromUtf8(details.fullModel.empty() ? record.Model : details.fullModel);
    if (details.mountPoints.empty()) {
        lines << QStringLiteral("Not mounted");
    } else {
        QStringList points;
        for (const std::string& point : details.mountPoints)
            points << FromUtf8(point);
        lines << QStringLiteral("Mounted on %1").arg(points.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Places the page's own controls between the two panels and the buttons. A body has to keep right
// of the step panel (x 144), below the banner (y 48) and above the button row (y 288), all in
// dialog units.
controls::DialogTemplate SetupPageTemplate(int id, std::vector<controls::ControlTemplate> body)
{
    using controls::ControlKind;
    using controls::DluRect;
    controls::DialogTemplate dialog;
    dialog.id = id;
    dialog.caption = "Mirrorwell";
    dialog.width = 493;
    dialog.height = 306;
    dialog.frame = controls::kFrameCaption | controls::kFrameMinimizeBox;
    dialog.controls = {
        {.id = CSetupPage::kBannerId, .kind = ControlKind::MarkupStatic, .rect = DluRect{0, 0, 494, 48}},
        {.id = CSetupPage::kStepPanelId, .kind = ControlKind::MarkupStatic, .rect = DluRect{0, 48, 144, 258}},
    };
    dialog.controls.insert(dialog.controls.end(), body.begin(), body.end());
    const std::vector<controls::ControlTemplate> buttons{
        {.id = CSetupPage::kRefreshId, .kind = ControlKind::PushButton, .text = "&Refresh",
         .rect = DluRect{302, 288, 60, 14}, .style = controls::kHidden},
        {.id = CSetupPage::kBackId, .kind = ControlKind::PushButton, .text = "&Back",
         .rect = DluRect{366, 288, 60, 14}},
        {.id = CSetupPage::kNextId, .kind = ControlKind::DefaultPushButton, .text = "&Start",
         .rect = DluRect{430, 288, 60, 14}},
    };
    dialog.controls.insert(dialog.controls.end(), buttons.begin(), buttons.end());
    return dialog;
}

// Copies field by field into a fresh record, so a field added to PHYSIACALMEDIA reaches the job
// only if it is added here too.
PHYSIACALMEDIA CopyJobFields(const PHYSIACALMEDIA& drive, int jobMode)
{
    PHYSIACALMEDIA job;
    job.DriveName = drive.DriveName;
    job.Size = drive.Size;
    job.PnpDeviceId = drive.PnpDeviceId;
    job.MediaType = drive.MediaType;
    job.TotalSectors = drive.TotalSectors;
    job.TotalCylinders = drive.TotalCylinders;
    job.SerialNumber = drive.SerialNumber;
    job.Revision = drive.Revision;
    job.Model = drive.Model;
    job.BytesPerSector = drive.BytesPerSector;
    job.DriveNumber = drive.DriveNumber;
    job.ImageSize = drive.ImageSize;
    job.FreeSpace = drive.FreeSpace;
    job.JobMode = jobMode;
    job.ImagePath.clear();
    return job;
}

PHYSIACALMEDIA RecordOfVolume(const platform::FileSystemInfo& volume, int jobMode)
{
    PHYSIACALMEDIA record;
    record.DriveName = volume.source;
    record.Model = volume.type;
    // Size is kept as decimal text, which SizeTextOf parses back into a number, while FreeSpace
    // stays numeric.
    record.Size = std::to_string(volume.totalBytes);
    record.FreeSpace = volume.freeBytes;
    record.DriveNumber = -1;
    record.JobMode = jobMode;
    return record;
}

QString SizeTextOf(const std::string& decimalBytes)
{
    return FromUtf8(FormatSizeText(ParseDecimal64(decimalBytes)));
}

CSetupPage::CSetupPage(const controls::DialogTemplate& dialogTemplate, QWidget* parent, SetupPageOptions options,
                       controls::StepJob job, int loaderKind, int showAgainDelayMs, int separatorOffset)
    : CXTMYDiaolg(dialogTemplate, parent),
      m_options(std::move(options)),
      m_job(job),
      m_loaderKind(loaderKind),
      m_showAgainDelayMs(showAgainDelayMs),
      m_separatorOffset(separatorOffset)
{
    SetIgnoreEnterAndEsc(true);
    setWindowIcon(ResourceIcon(ResourceId::kIconApplication));
    // Filled in once here, so FillDriveList and FullModelOf can call rowDetails without a check;
    // calling an empty std::function would throw.
    if (!m_options.rowDetails)
        m_options.rowDetails = SystemDriveDetails;
    if (!m_options.progress.uiFont)
        m_options.progress.uiFont = m_options.uiFont;
    // SetupPageTemplate has no control with this id, so the button exists only on pages whose body
    // brings it. Back is in the shared template and is connected without a check.
    if (auto* exitButton = FindControl<QAbstractButton>(kExitCommandId))
        connect(exitButton, &QAbstractButton::clicked, this, &CSetupPage::AskExit);
    connect(FindControl<QAbstractButton>(kBackId), &QAbstractButton::clicked, this,
            [this] { EndDialog(controls::IDCANCEL); });
    controls::WatchDisplayChanges(this, [this] { OnDisplayChange(); });
}

CSetupPage::~CSetupPage()
{
    // The watcher's callback holds a pointer to this page, so it is stopped before the members go.
    // After done() this is a second Stop on the same watcher.
    if (m_watcher)
        m_watcher->Stop();
    ClearDrives(m_drives);
}

// The main window is moved only if this page has a native window, since a page that was never
// shown has no position worth passing on.
void CSetupPage::done(int result)
{
    if (m_watcher)
        m_watcher->Stop();
    // The main window shows again where this page was.
    if (QWidget* mainWindow = parentWidget(); mainWindow && windowHandle())
        mainWindow->move(pos());
    CXTMYDiaolg::done(result);
}

// --- window set-up ----------------------------------------------------------------------------

void CSetupPage::InitPageWindow()
{
    // The window has neither a maximize box nor a sizing frame: there is no system-menu item
    // for Restore, Size or Maximize to gray.
    setWindowTitle(controls::LoadUiString(StringId::kApplicationTitle));
    // Shown before the modal run starts (the drives load over it): modal from the first show.
    // It opens where the main window is, placed before it shows so that it never jumps.
    setWindowModality(Qt::ApplicationModal);
    PlaceWhere(parentWidget());
    showNormal();
}

void CSetupPage::InitBanner()
{
    auto* banner = FindControl<controls::CMarkupStatic>(kBannerId);
    banner->SetMarkupText(controls::BannerMarkupText());
    controls::ConnectHelpLink(*banner);
}

void CSetupPage::InitButtons()
{
    SetDlgItemText(kBackId, controls::LoadUiString(PageString::kBack));
    SetDlgItemText(kNextId, controls::LoadUiString(PageString::kStart));
    SetDlgItemText(kRefreshId, controls::LoadUiString(PageString::kRefresh));
    // Start stays disabled until the page has a usable choice; the surface scan page enables it
    // when a drive is ticked.
    EnableItem(kNextId, false);
}

QFont CSetupPage::CaptionFont() const
{
    return controls::UiFontFrom(m_options.uiFont, kUiFontSize, kUiFontWeight);
}

void CSetupPage::InitDriveList(CXTMyListCtrl& list)
{
    list.SetBkColor(controls::ColorFromColorref(kListBackground));
    list.SetTextColor(controls::ColorFromColorref(kListText));
    list.GetHeaderCtrl()->setFont(CaptionFont());
    list.SetExtendedStyle(kListStyle);
    list.ModifyExtendedStyle(0, kListStyleAdded);
    // Relies on the five column captions having consecutive string ids from kColumnDrive on. Their
    // order must match the cells FillDriveList writes: column 3, for example, holds the serial
    // number.
    for (int column = 0; column < 5; ++column)
        list.InsertColumn(column, controls::LoadUiString(StringId::kColumnDrive + column), ColumnAlign::Left,
                          kColumnWidth);
}

// Only adds rows, so the caller empties the list first. Inserting at row 0 shows the records in
// reverse order, which is why a row number must not be used as an index into m_drives.
void CSetupPage::FillDriveList(CXTMyListCtrl& list)
{
    for (const auto& record : m_drives) {
        const int row = list.InsertRow(0, FromUtf8(record->DriveName));
        // A row that could not be inserted is left out, and the remaining drives are still listed.
        if (row < 0)
            continue;
        list.SetItemText(row, 1, FromUtf8(record->Model));
        list.SetItemText(row, 2, SizeTextOf(record->Size));
        list.SetItemText(row, 3, FromUtf8(record->SerialNumber));
        list.SetItemText(row, 4, FromUtf8(record->TotalSectors));
        // Asked once per record on each fill. The default, SystemDriveDetails, reads the
        // properties of all drives on each call, so the cost grows quickly with the number of
        // drives.
        const QString tip = TooltipOf(*record, m_options.rowDetails(*record));
        if (QTreeWidgetItem* item = list.topLevelItem(row)) {
            // Qt keeps tooltips per column, so the text is set on each one to show wherever the
            // mouse rests in the row.
            for (int column = 0; column < list.columnCount(); ++column)
                item->setToolTip(column, tip);
        }
    }
}

// Returns only when the loading window has closed. Events are still handled meanwhile, so device
// changes can arrive during a load; OnDeviceChange is written for that. The count goes up whatever
// the outcome of the load.
void CSetupPage::LoadDriveList()
{
    CLoadAllDrives wait(m_loaderKind, this, m_drives, m_options.loadDrives);
    wait.DoModal();
    ++m_reloadCount;
}

void CSetupPage::HideParent()
{
    if (QWidget* parent = parentWidget())
        parent->hide();
}

void CSetupPage::WatchDeviceChanges()
{
    // At most one watcher exists per page; a second call changes nothing.
    if (!m_options.watchDeviceChanges || m_watcher)
        return;
    m_watcher = std::make_unique<platform::HotPlugWatcher>();
    // Announcements come on the watcher's thread; the page takes them on its own.
    const bool started = m_watcher->Start([this](const platform::DeviceEvent&) {
        PostToObjectThread(this, [this] { OnDeviceChange(); });
    });
    // Without a running watcher the page still works but no longer follows arrivals and removals.
    // Dropping the object also lets a later call try again.
    if (!started)
        m_watcher.reset();
}

IJobCheckSystem& CSetupPage::Checks() const
{
    // The caller's object is borrowed, not owned, and has to outlive the page.
    return m_options.checks ? *m_options.checks : SystemJobChecks();
}

void CSetupPage::EnableItem(int id, bool enabled)
{
    if (QWidget* control = GetDlgItem(id))
        control->setEnabled(enabled);
}

// A control that does not exist counts as disabled, just as EnableItem ignores it.
bool CSetupPage::IsItemEnabled(int id) const
{
    const QWidget* control = GetDlgItem(id);
    return control && control->isEnabled();
}

void CSetupPage::ShowStep(int step)
{
    m_step = step;
    FindControl<controls::CMarkupStatic>(kStepPanelId)->SetMarkupText(controls::SetupStepMarkupText(m_job, step));
}

// --- rows and records -------------------------------------------------------------------------

int CSetupPage::RowDriveNumber(const CXTMyListCtrl& list, int row)
{
    const QString text = list.GetItemText(row, 0);
    int start = static_cast<int>(text.size());
    // Walks back over the trailing digits: for "Disk 12" start goes from 7 to 5 and the result is
    // 12. The limit of 128 is needed because isDigit also accepts digits of other scripts.
    while (start > 0 && text[start - 1].isDigit() && text[start - 1].unicode() < 128)
        --start;
    if (start == text.size())
        return -1;
    bool ok = false;
    // The conversion fails when the digits exceed an int, so "Disk 99999999999" gives -1 rather
    // than a wrong drive.
    const int number = text.mid(start).toInt(&ok);
    return ok ? number : -1;
}

int CSetupPage::IndexOfDrive(int driveNumber) const
{
    // -1 means no drive, both from RowDriveNumber and in records made by RecordOfVolume. Without
    // this test it could match such a record.
    if (driveNumber < 0)
        return -1;
    for (size_t i = 0; i < m_drives.size(); ++i) {
        if (m_drives[i]->DriveNumber == driveNumber)
            return static_cast<int>(i);
    }
    return -1;
}

// --- device and display changes -----------------------------------------------------------------

void CSetupPage::OnDeviceChange()
{
    // The watcher's report is posted, so it can arrive after the page has ended.
    if (!IsStillOpen())
        return;
    if (ReloadPending != 0) {
        // During the reload and the pause after it the change is not followed at once; the
        // pause ends with one more reload, so the lists still come to match the system.
        m_changeDuringReload = true;
        return;
    }
    // Stays 1 from the first change to the end of the pause. With changes at 0, 4 and 300 ms and a
    // quick load, the first two share the reload at 10 ms; the third sets the flag and gets its
    // own reload after the pause.
    ReloadPending = 1;
    SetTimer(kReloadTimer, kReloadDelayMs);
}

void CSetupPage::OnDisplayChange()
{
    if (!IsStillOpen())
        return;
    // Hidden, its modal run going on, until the timer shows it again.
    hide();
    HideParent();
    SetTimer(kShowAgainTimer, m_showAgainDelayMs);
}

void CSetupPage::OnTimer(int timerId)
{
    switch (timerId) {
    case kReloadTimer:
        // Stopped before the reload, whose modal window keeps handling events and could otherwise
        // let this timer fire again in the middle of the load.
        KillTimer(kReloadTimer);
        m_changeDuringReload = false;  // what came before is in this reload
        ReloadDrives();
        // Started after ReloadDrives returns, so the full second counts from the end of the load,
        // however long that took.
        SetTimer(kReloadPauseTimer, kReloadPauseMs);
        break;
    case kReloadPauseTimer:
        KillTimer(kReloadPauseTimer);
        // Has to drop to 0 before OnDeviceChange is called below, or that call would merely set
        // the flag again and no reload would follow.
        --ReloadPending;
        if (m_changeDuringReload) {
            m_changeDuringReload = false;
            OnDeviceChange();
        }
        break;
    case kShowAgainTimer:
        KillTimer(kShowAgainTimer);
        // Once a job has been handed over the page must stay hidden, or it would reappear beside
        // the progress page.
        if (!Confirmed)
            showNormal();
        HideParent();
        break;
    default:
        break;
    }
}

// --- exit, painting, hand-over ------------------------------------------------------------------

void CSetupPage::OnClose()
{
    // The base class is not called, so the close box alone does not end the page; answering No
    // leaves it as it was.
    AskExit();
}

void CSetupPage::AskExit()
{
    const platform::MsgResult answer =
        platform::ShowMessage(controls::LoadUiString(StringId::kCaptionConfirmation).toStdString(),
                              LoadString(PageString::kExitQuestion), platform::MsgIcon::Question,
                              platform::MsgButtons::YesNo);
    if (answer != platform::MsgResult::Yes)
        return;
    // Set before the page ends, so the caller finds it once DoModal has returned. IDOK alone does
    // not tell an exit from a finished job.
    m_results.ExitRequested = 1;
    EndDialog(controls::IDOK);
}

void CSetupPage::paintEvent(QPaintEvent* event)
{
    // The base class paints first so that the lines lie on top. At a height of 500 and an offset
    // of 50 they run at y 450 and 452, with one row of background between them.
    CXTMYDiaolg::paintEvent(event);
    QPainter painter(this);
    const int y = height() - m_separatorOffset;
    painter.setPen(controls::ColorFromColorref(kSeparatorDark));
    painter.drawLine(0, y, width() - 1, y);
    painter.setPen(controls::ColorFromColorref(kSeparatorLight));
    painter.drawLine(0, y + 2, width() - 1, y + 2);
}

// Can be empty: SystemDriveDetails leaves the model blank when no drive matches the record's path.
std::string CSetupPage::FullModelOf(const PHYSIACALMEDIA& drive) const
{
    return m_options.rowDetails(drive).fullModel;
}

bool CSetupPage::CheckDriveRights(std::initializer_list<JobDrive> drives)
{
    bool allowed = true;
    // Stops asking at the first refusal, so later drives are not checked once one has failed.
    for (const JobDrive& drive : drives)
        allowed = allowed && m_options.rights.MayOpenDrive(drive.driveNumber, drive.forWriting);
    if (allowed)
        return true;
    if (TellMissingDriveRights(m_options.rights) == DriveRightsChoice::Restart) {
        // A restart also counts as an exit, so a caller that looks only at ExitRequested still
        // leaves the program. The false returned below keeps the job from starting.
        m_results.RestartRequested = 1;
        m_results.ExitRequested = 1;
        EndDialog(controls::IDOK);
    }
    return false;
}

// Runs inside the page's button handler, so the page object and m_drives stay alive while the
// progress page uses them. A null destination means the job has none.
void CSetupPage::HandOver(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination)
{
    // Set first, so that a pending show-again timer cannot bring this page back during the job.
    Confirmed = 1;
    CProgressControlDialog progress(source, destination, m_drives, this, m_options.progress);
    EndDialog(controls::IDOK);
    progress.DoModal();
    // The main window shows again where the progress page was.
    if (QWidget* mainWindow = parentWidget())
        mainWindow->move(progress.pos());
    // The countdown's decision, for the caller to pass on to the application.
    if (progress.Results().ExitRequested)
        m_results.ExitRequested = 1;
    // The progress page is a local object, so its decisions are copied out before it is destroyed
    // on return.
    m_results.EndActionConfirmed = progress.Results().EndActionConfirmed;
}
