// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CProgressControlDialog: the progress page, the last page of every job (dialog 114).
//
// It copies the job's records and the set-up page's drive list, creates the engine with
// itself as the receiver of the engine's notifications, starts the worker thread that runs
// the copy loop, and shows what the engine reports: sizes, percentage, speed and time left,
// the sector map and the job log (list and files). The user pauses, resumes and stops the job
// with the two buttons; at the end the page reports completion or runs the end-of-job
// countdown. The page closes only once the job has ended and both sector maps' blink loops
// have ended (timer 5).
//
// Threads: every handler runs on the user-interface thread. The worker reaches the page only
// through CUiThreadReceiver (synchronous: it waits while a handler runs, so handlers read
// the engine's fields directly) and the page steers it only through the engine's request
// flags and by suspending and resuming its thread. It never waits for the worker: a returned
// drive is taken back once the worker has stopped at a safe point, which the page asks for
// and then polls while it goes on serving its events.
//
// An unplugged drive (ProgressUnplug.cpp): the page learns of it from the system's device
// changes and the engine's lost messages, shows the unplugged-drive dialog (CDiskRemoveDlg)
// until the drive is back, then reopens it and lets the worker go on; or ends the job when the
// user gives up.
#include "controls/UiFonts.h"
#include "controls/XTMYDiaolg.h"
#include "engine/CloneDiskCore.h"
#include "engine/WorkerThread.h"
#include "inventory/PhysicalMedia.h"
#include "inventory/ImageFileSystem.h"
#include "job/DiskRemoveDlg.h"
#include "job/DriveReturn.h"
#include "job/FinishDialog.h"
#include "job/JobLog.h"
#include "job/JobLogFile.h"
#include "job/JobSpeedMeter.h"
#include "job/UiThreadReceiver.h"
#include "platform/DeviceIo.h"
#include "platform/HotPlug.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CScanControl;
class CXTMyListCtrl;

// What the page uses from its surroundings; the defaults are the program's own. The set-up
// page that runs the job fills the last three from the application object: retryCount from
// its RetryCount, endOfJobAction from its EndOfJobAction and uiFont with its MakeUiFont.
struct ProgressPageOptions {
    platform::IDeviceIo* deviceIo = nullptr;  // the system's devices when null
    std::string logFolder;                    // the program folder when empty
    std::function<CJobSpeedMeter::Clock::time_point()> clock;  // steady clock when empty
    int countdownTickMs = CFinishDialog::kDefaultTickMs;
    // Re-reads of an unreadable sector before its marker is written; the engine takes it
    // when it is constructed (with the page).
    int retryCount = 1;
    // After a completed job: CFinishDialog::kNoAction (an information box),
    // kActionRestart or kActionShutDown (the countdown).
    int endOfJobAction = CFinishDialog::kNoAction;
    // The captions' font (size 11, weight 700); controls::MakeUiFont when empty.
    controls::UiFontService uiFont;
    // Unplugged drives. The page listens to the system's device changes itself unless told
    // not to (a test sends them with OnDeviceChange); after each it enumerates the drives
    // again, hidden (LoadDrives when empty), and asks which file systems hold a drive (the
    // system's mounts when empty).
    bool watchDeviceChanges = true;
    std::function<int(DriveList&)> enumerateDrives;
    std::function<std::vector<std::string>(int driveNumber)> mountPointsOnDrive;
};

// What the page's modal run decided, for its caller to read once DoModal has returned and to
// pass on to the application object (its ExitRequested and EndActionConfirmed). Both are
// set together, when the end-of-job countdown was accepted; nothing resets them.
struct ProgressPageResults {
    int ExitRequested = 0;       // 1: leave the program once the page has returned
    int EndActionConfirmed = 0;  // 1: perform the end-of-job action after the main window
};

class CProgressControlDialog : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 114;

    // Controls of dialog 114.
    static constexpr int kBannerId = 1063;
    static constexpr int kStepPanelId = 1064;
    static constexpr int kPauseResumeId = 1027;
    static constexpr int kStopFinishId = 1028;
    static constexpr int kFinishMarkId = 1025;  // hidden; enabled once the job has ended
    static constexpr int kBackId = 1010;        // hidden, no action
    static constexpr int kLogListId = 1035;
    static constexpr int kSourceCaptionId = 1067;
    static constexpr int kDestinationCaptionId = 1081;
    static constexpr int kSourceNameId = 1066;
    static constexpr int kDestinationNameId = 1069;
    static constexpr int kSourceSizeCaptionId = 1071;
    static constexpr int kDestinationSizeCaptionId = 1084;
    static constexpr int kSourceSizeId = 1068;
    static constexpr int kDestinationSizeId = 1083;
    static constexpr int kLegendBadTextId = 1072;
    static constexpr int kLegendReadTextId = 1076;
    static constexpr int kLegendUnreadTextId = 1078;
    static constexpr int kLegendBadColorId = 1073;
    static constexpr int kLegendReadColorId = 1077;
    static constexpr int kLegendUnreadColorId = 1079;
    static constexpr int kSectorsPerCellCaptionId = 1074;
    static constexpr int kSectorsPerCellId = 1075;
    static constexpr int kCompletedCaptionId = 1088;
    static constexpr int kCompletedId = 1082;
    static constexpr int kSpeedCaptionId = 1091;  // speed and time left of the running job
    static constexpr int kSpeedId = 1092;
    static constexpr int kLogGroupId = 1070;
    static constexpr int kScanGroupId = 1080;
    static constexpr int kSourceMapId = 300;
    static constexpr int kDestinationMapId = 301;

    static constexpr int kEnumerateTimer = 1;        // the drives again after device changes
    static constexpr int kSourceLostTimer = 4;       // a lost source waits for its confirmation
    static constexpr int kDestinationLostTimer = 8;  // the same for the destination
    static constexpr int kRecheckTimer = 9;          // a missing drive looked for again
    static constexpr int kLostPollMs = 100;
    // A lost-drive message that no scan confirmed within this many polls (10 s) is
    // confirmed by the page itself.
    static constexpr int kUnconfirmedLossPolls = 100;
    // While a drive is missing it is looked for again this often: a file system mounted
    // again, or one unmounted from a destination, is announced by no device change.
    static constexpr int kRecheckMs = 1000;
    static constexpr int kTakeBackTimer = 10;  // polls whether the worker has stopped for a take-back
    static constexpr int kTakeBackPollMs = 5;
    static constexpr int kCloseTimer = 5;
    static constexpr int kCountdownSeconds = 30;

    // <destination> is null for a surface scan. The engine is created here; a job that
    // cannot be set up shows its page with the job refused (no worker, only Finish).
    CProgressControlDialog(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                           const DriveList& drives, QWidget* parent = nullptr,
                           ProgressPageOptions options = {});
    // Ends a worker that still runs (the page going away in the middle of a job), then
    // deletes the engine, which closes its devices.
    ~CProgressControlDialog() override;

    // Whether the Stop button asks before it stops a running job; one value for the whole
    // program, cleared while a stop confirmed during a pause goes through.
    static int ConfirmStop;

    // Page state.
    int JobPaused = 0;  // the worker is paused (by the user, or after an unplug)
    int JobIdle = 1;    // no job runs: before the start, after a stop request, at the end

    // Unplugged drives (ProgressUnplug.cpp).
    int PendingDeviceEvents = 0;  // device changes not yet followed by an enumeration
    int SourceMissing = 0;        // the drive of that side is not back
    int DestinationMissing = 0;
    int SourceLossConfirmed = 0;  // a scan found the drive gone; the lost message takes it
    int DestinationLossConfirmed = 0;
    int ResumeNotNeeded = 1;      // cleared when an unplug stopped a running worker

    // A device change announced by the system: a volume or drive came or went.
    void OnDeviceChange();
    CDiskRemoveDlg& RemoveDialog() { return *m_removeDialog; }

    int JobMode() const { return m_jobMode; }
    // What the run decided (the countdown accepted or not); read it after DoModal.
    const ProgressPageResults& Results() const { return m_results; }
    bool IsJobRefused() const;
    CCloneDiskCore* Engine() const { return m_engine.get(); }
    CScanControl* SourceMap() const { return m_sourceMap; }
    CScanControl* DestinationMap() const { return m_destinationMap; }
    CXTMyListCtrl* LogList() const;
    const CJobLogFile& LogFile() const { return m_logFile; }
    const PHYSIACALMEDIA& SourceRecord() const { return m_sourceRecord; }
    const PHYSIACALMEDIA& DestinationRecord() const { return m_destinationRecord; }
    const DriveList& Drives() const { return m_drives; }
    // Where the engine's notifications arrive (a test may send one as the engine would).
    IEngineReceiver& Receiver() { return m_receiver; }

protected:
    void OnInitDialog() override;
    // Enter and Esc never close the page.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override;
    void OnTimer(int timerId) override;

private:
    void CreateEngine(platform::IDeviceIo& io);
    void CreateSectorMaps();
    void SetUpControls();
    void ShowJobTexts();
    void SetNameText(int id, const std::string& text);
    void ShowStepPanel();

    void ResetPageState();
    void StartJob();
    void RefuseJob();

    // Engine notifications, on the user-interface thread.
    void OnEngineMessage(uint32_t message, uint32_t wParam, uint32_t lParam);
    void OnJobStarted(uint32_t wParam, uint32_t lParam);
    void OnSourceProgress(uint32_t cell);
    void OnDestinationProgress(uint32_t cell);
    void OnJobPaused(uint32_t wParam, uint32_t lParam);
    void OnJobResumed(uint32_t wParam, uint32_t lParam);
    void OnJobAborted(uint32_t wParam, uint32_t lParam);
    void OnSectorError(uint32_t message, uint32_t wParam, uint32_t lParam);
    void OnJobFinished(uint32_t wParam, uint32_t lParam);
    void OnDriveLost(uint32_t message, uint32_t wParam, uint32_t lParam);

    // Unplugged drives (ProgressUnplug.cpp).
    enum class Side { Source, Destination };
    void StartUnplugHandling();
    void StopUnplugHandling();
    void ResetUnplugState();
    bool OnUnplugTimer(int timerId);
    void OnEnumerateTimer();
    void OnLostPoll(Side side);
    void ConfirmLoss(Side side);
    bool PresenceCheck(Side side);
    void ReconnectCheck();
    bool SideFound(Side side) const;
    QString WaitNote(Side side) const;
    void WaitInDialog();
    void StartTakeBack();
    void FinishTakeBack();
    void ReleaseTakeBack();
    void GiveUp();
    void StopWaitingForDrives();
    // A job runs: its worker has not ended and the page has not been told of its end.
    bool JobRunning() const;

    void EndOfJob();
    void Completion();

    // Buttons.
    void OnPauseResume();
    void OnStopFinish();

    // Job log: the header at the start, one entry (list row and both files) per logged
    // notification.
    void AddLogEntry(uint32_t message, uint32_t wParam, uint32_t lParam);
    void OpenJobLog();

    // The speed row: a dash from the start until the first estimate, the estimate while the
    // job runs, the last rate while it is paused, the average and the time it ran after it.
    enum class SpeedRow { Started, Running, Paused, Ended, Completed };
    void ShowSpeed(SpeedRow row);
    CJobSpeedMeter::Clock::time_point Now() const;
    QString JobName() const;
    void EnableItem(int id, bool enabled);
    void FocusItem(int id);

    ProgressPageOptions m_options;
    ProgressPageResults m_results;
    DriveList m_drives;
    PHYSIACALMEDIA m_sourceRecord;
    PHYSIACALMEDIA m_destinationRecord;
    bool m_hasDestination = false;
    int m_jobMode = 0;
    CJobLogFile m_logFile;
    std::optional<CJobLog> m_jobLog;  // made once the job's records are copied
    CJobSpeedMeter m_speedMeter;
    CJobDuration m_duration;

    // Unplugged drives: the dialog, the system's announcements, the image's file system, the
    // polls of each lost message, what each missing side waits for.
    std::unique_ptr<CDiskRemoveDlg> m_removeDialog;
    std::unique_ptr<platform::HotPlugWatcher> m_hotPlug;
    CImageFileSystem m_imageFileSystem;
    int m_lostPolls[2] = {0, 0};
    SideWait m_waits[2] = {SideWait::None, SideWait::None};
    std::string m_mountPoints[2];
    bool m_recordDue[2] = {false, false};    // back: the engine takes the record at the take-back
    bool m_openRefused[2] = {false, false};  // back, its open refused and told of (this return)
    bool m_parking = false;     // the worker was asked to stop for a take-back
    bool m_takingBack = false;  // records and handles are being handed over right now
    bool m_jobEnded = false;    // the job's end has been reported

    CScanControl* m_sourceMap = nullptr;       // child windows 300 and 301
    CScanControl* m_destinationMap = nullptr;

    // Declared in this order so that they go in the reverse one: the worker (which runs the
    // engine) first, then the engine (which sends to the receiver), then the receiver.
    CUiThreadReceiver m_receiver;
    std::unique_ptr<CCloneDiskCore> m_engine;
    std::unique_ptr<CWorkerThread> m_worker;
};
