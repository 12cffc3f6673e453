// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: the start routine (one running copy, the settings file, the main
// window, the power action), the run-time values that the pages, the job controller and the
// engine's set-up share, the user-interface font service and the help command. One instance
// per process.
#include "platform/Display.h"

#include <QFont>

#include <functional>
#include <optional>
#include <string>

namespace platform {
class IPower;
class ISingleInstance;
}  // namespace platform

// What the start routine stands on; the program passes the system's services, tests their
// doubles.
struct AppStartup {
    platform::ISingleInstance& instance;
    platform::IPower& power;
    // The settings file, "hvsv.ini" in the program folder.
    std::string settingsFile;
    // Constructs the main window, runs it modally and returns when it has ended.
    std::function<void()> runMainWindow;
    // Runs on the user-interface thread when a later copy asks this one to come forward;
    // empty: BringLastActiveWindowForward.
    std::function<void()> activate;
    // Where this copy's windows would be; the display of its environment when empty.
    std::optional<platform::DisplayPlace> here = std::nullopt;
};

class CMirrorwellApp {
public:
    // How long a starting copy waits for another copy's start-up check.
    static constexpr int kInstanceWaitMs = 1000;
    static constexpr int kNoAction = 0;
    static constexpr int kActionRestart = 1;
    static constexpr int kActionShutDown = 2;

    // Re-reads of an unreadable sector before the marker is written; from the settings file.
    int RetryCount = 1;
    // After a completed job: 0 no action, 1 restart, 2 shut down. Never stored.
    int EndOfJobAction = kNoAction;
    // Leave the program as soon as the current page has returned to the main window.
    int ExitRequested = 0;
    // The end-of-job countdown was accepted: perform EndOfJobAction after the main window.
    int EndActionConfirmed = 0;
    // The user chose to start the program again with administrator rights: once the start
    // routine has returned, the program replaces itself by that start (RestartAsAdministrator).
    int RestartRequested = 0;

    // The start routine. Ends at once, silently, when another copy holds the start-up check
    // longer than kInstanceWaitMs; hands over to a running copy (which comes forward) and
    // ends, saying so first when that copy's windows are on another display or in another
    // session, where the user would not see them come forward; otherwise reads RetryCount, runs the main window, writes RetryCount back, and
    // requests the power action when EndOfJobAction is set and EndActionConfirmed. Always
    // returns false: no event loop of the application follows.
    bool InitInstance(const AppStartup& startup);

    // The pages' font: Tahoma at <size> pixels and <weight> (700 bold). Where Tahoma is not
    // installed the nearest sans-serif face of the system (DejaVu Sans) stands in for it.
    QFont MakeUiFont(int size, int weight) const;

    // The help command (F1 in any window while the main window runs): opens the user guide
    // with the desktop's viewer, or in the program's own where there is none.
    void OnHelp() const;
};

// The one application object.
CMirrorwellApp& TheApp();
