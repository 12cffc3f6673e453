// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSetupPage: what the four set-up pages share. Each page owns a drive list and shows it in
// one or two report lists with the same five columns; it reloads the list through the drive
// loading window when it opens and after a burst of drive arrivals and removals (timer 1
// ten milliseconds after the first change, then timer 2 keeps further changes out for one
// second, and reloads once more at its end when changes came meanwhile); a change of the
// screen hides it and shows it again (timer 3); the close box asks
// whether to leave the program; two separator lines run above the buttons. Once a job is
// confirmed the page ends and runs the progress page from inside its Next handler.
//
// How a caller (the main window) opens a page:
//   SetupPageOptions options;
//   options.progress.retryCount = app.RetryCount;   // what the progress page needs
//   CSelectDriveDlg page(mainWindow, options);
//   const int result = page.DoModal();              // IDCANCEL after Back, else IDOK
//   if (page.Results().ExitRequested) ...           // leave the program
// The page hides its parent at the end of its initialisation; showing it again is the
// caller's business.
#include "controls/UiFonts.h"
#include "controls/markup/MarkupTexts.h"
#include "controls/XTMYDiaolg.h"
#include "inventory/PhysicalMedia.h"
#include "job/ProgressControlDialog.h"
#include "pages/DriveRights.h"
#include "pages/LoadAllDrives.h"

#include <QDateTime>
#include <QFont>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class CXTMyListCtrl;
class IJobCheckSystem;

namespace platform {
class HotPlugWatcher;
struct FileSystemInfo;
}

// What a row's tooltip tells beyond the row's columns.
struct DriveRowDetails {
    std::string deviceNode;                // "/dev/sdb"; empty when unknown
    std::string fullModel;                 // the model text uncut
    std::vector<std::string> mountPoints;  // where file systems of the drive are mounted
};

// What a page takes from its caller; every empty member means the program's own service.
struct SetupPageOptions {
    // Fills a drive list (LoadDrives on the system's drives).
    DriveLoader loadDrives;
    // The system the job checks ask (the running system's).
    IJobCheckSystem* checks = nullptr;
    // The tooltip details of a drive (device node, full model and mount points of the system).
    std::function<DriveRowDetails(const PHYSIACALMEDIA&)> rowDetails;
    // Drive arrivals and removals reload the lists (the system's hot-plug announcements).
    bool watchDeviceChanges = true;
    // The image page's Save As dialog (owner, default file name) and the restore page's Open
    // dialog: the chosen full path, nullopt when cancelled. Qt's file dialogs when empty.
    std::function<std::optional<QString>(QWidget*, const QString&)> saveImageDialog;
    std::function<std::optional<QString>(QWidget*)> openImageDialog;
    // The local date and time now (for the default image name).
    std::function<QDateTime()> now;
    // The caption font (size, weight): the application's font service (CMirrorwellApp's
    // MakeUiFont); the kit's Tahoma stand-in when empty. The progress page gets it too unless
    // `progress` names its own.
    controls::UiFontService uiFont;
    // Whether the job's drives can be opened, asked at Next; and the restart with
    // administrator rights that the message offers when they cannot.
    DriveRightsService rights;
    // The progress page's surroundings, passed on when a job starts: the caller fills in the
    // retry count and the end-of-job action from the application object.
    ProgressPageOptions progress;
};

// What a page's modal run decided, for the caller to pass on to the application.
struct SetupPageResults {
    int ExitRequested = 0;       // the user chose to leave the program
    int EndActionConfirmed = 0;  // a job's end-of-job countdown was accepted
    // The user chose to start the program again with administrator rights (ExitRequested
    // is set with it).
    int RestartRequested = 0;
};

class CSetupPage : public CXTMYDiaolg {
    Q_OBJECT
public:
    // Controls every page has.
    static constexpr int kBannerId = 1063;
    static constexpr int kStepPanelId = 1064;
    static constexpr int kBackId = 1010;
    static constexpr int kNextId = 1008;
    static constexpr int kRefreshId = 1013;
    static constexpr int kExitCommandId = 1026;

    // Timers.
    static constexpr int kReloadTimer = 1;
    static constexpr int kReloadPauseTimer = 2;
    static constexpr int kShowAgainTimer = 3;
    static constexpr int kReloadDelayMs = 10;
    static constexpr int kReloadPauseMs = 1000;

    ~CSetupPage() override;

    const DriveList& Drives() const { return m_drives; }
    const SetupPageResults& Results() const { return m_results; }
    int ReloadPending = 0;
    int Confirmed = 0;
    // The step the step indicator shows as current (1-based).
    int CurrentStep() const { return m_step; }
    // How often the drive list was loaded (once at the start, once per reload).
    int ReloadCount() const { return m_reloadCount; }

    // A drive arrived or left (what the hot-plug watcher reports): schedules one reload.
    void OnDeviceChange();
    // The screen changed: hide, and show again after the page's delay.
    void OnDisplayChange();

    // The drive number of a list row: the number formed by the digits at the end of its
    // Drive text; -1 when the text ends in no digit.
    static int RowDriveNumber(const CXTMyListCtrl& list, int row);
    // The index in the drive list of the first record with that drive number; -1 for none.
    int IndexOfDrive(int driveNumber) const;

    // Ends the page and stops listening to drive changes.
    void done(int result) override;

protected:
    CSetupPage(const controls::DialogTemplate& dialogTemplate, QWidget* parent, SetupPageOptions options,
               controls::StepJob job, int loaderKind, int showAgainDelayMs, int separatorOffset);

    // The pages' common start: icons, caption, shown and centred, grayed system menu.
    void InitPageWindow();
    // The banner with its Help link.
    void InitBanner();
    // Texts of Back, Next ("&Start", disabled) and Refresh.
    void InitButtons();
    // Colours, header font, styles and the five columns of a drive list.
    void InitDriveList(CXTMyListCtrl& list);
    // Rows for every record, each inserted at the top, with the drive's tooltip.
    void FillDriveList(CXTMyListCtrl& list);
    // Loads the drive list through the loading window (the page's kind).
    void LoadDriveList();
    // Hides the parent (the main window).
    void HideParent();
    // Starts listening to drive changes, when the options say so.
    void WatchDeviceChanges();

    // Reloads the lists and returns the page to its first step.
    virtual void ReloadDrives() = 0;

    // The exit question; Yes ends the page with IDOK and ExitRequested set.
    void AskExit();

    // The caption font (Tahoma 11 bold).
    QFont CaptionFont() const;
    IJobCheckSystem& Checks() const;
    void EnableItem(int id, bool enabled);
    bool IsItemEnabled(int id) const;
    // The step indicator with <step> current.
    void ShowStep(int step);

    // A drive of the job and whether the job writes to it.
    struct JobDrive {
        int driveNumber;
        bool forWriting;
    };
    // Whether this process may open the job's drives as the job needs. When it may not, the
    // rights message says so: the page stays, or ends for the restart with administrator
    // rights when the user chose that.
    bool CheckDriveRights(std::initializer_list<JobDrive> drives);

    // The uncut model text of a drive, for the confirmation's Model row.
    std::string FullModelOf(const PHYSIACALMEDIA& drive) const;

    // The confirmed job: ends this page and runs the progress page with the job records;
    // returns when the progress page has ended.
    void HandOver(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination);

    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override;
    void OnTimer(int timerId) override;
    void paintEvent(QPaintEvent* event) override;

    SetupPageOptions m_options;
    SetupPageResults m_results;
    DriveList m_drives;

private:
    controls::StepJob m_job;
    int m_step = 0;
    int m_loaderKind;
    int m_showAgainDelayMs;
    int m_separatorOffset;
    int m_reloadCount = 0;
    bool m_changeDuringReload = false;  // a change came during the reload or its pause
    std::unique_ptr<platform::HotPlugWatcher> m_watcher;
};

// A page's template: the 493 x 306 window with the banner, the step indicator, Back, Next and
// the hidden Refresh button, followed by <body>.
controls::DialogTemplate SetupPageTemplate(int id, std::vector<controls::ControlTemplate> body);

// A job record from a drive record: its texts, drive number, image size and free space (not
// its partitions), with <jobMode> and an empty ImagePath.
PHYSIACALMEDIA CopyJobFields(const PHYSIACALMEDIA& drive, int jobMode);

// The record of an image file's side when its volume lies on no listed drive: the volume's
// mount source as Drive text, its file-system type as Model, its size and free space, and no
// drive number (-1), which the engine takes for an image without a drive.
PHYSIACALMEDIA RecordOfVolume(const platform::FileSystemInfo& volume, int jobMode);

// The text of a size as the lists and the confirmation show it.
QString SizeTextOf(const std::string& decimalBytes);
