#pragma once
// The application object: the run-time values that the pages, the job controller and the
// engine's set-up share, and the user-interface font service. One instance per process.
#include <QFont>

class CMirrorwellApp {
public:
    // Re-reads of an unreadable sector before the marker is written; from the settings file.
    int RetryCount = 1;
    // After a completed job: 0 no action, 1 restart, 2 shut down. Never stored.
    int EndOfJobAction = 0;
    // Leave the program as soon as the current page has returned to the main window.
    int ExitRequested = 0;
    // The end-of-job countdown was accepted: perform EndOfJobAction after the main window.
    int EndActionConfirmed = 0;

    // The pages' font: Tahoma at <size> pixels and <weight> (700 bold). Where Tahoma is not
    // installed the nearest sans-serif face of the system (DejaVu Sans) stands in for it.
    QFont MakeUiFont(int size, int weight) const;
};

// The one application object.
CMirrorwellApp& TheApp();
