// SPDX-License-Identifier: GPL-3.0-or-later
// The operation buttons' pages, opened with the application's run-time values.
#include "shell/SetupPages.h"

#include "controls/DialogTemplate.h"
#include "pages/LoadAllDrives.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "shell/MirrorwellApp.h"

namespace {

SetupPageOptions PageOptions(const CMirrorwellApp& app, SetupPageOptions options)
{
    const auto font = [&app](int size, int weight) { return app.MakeUiFont(size, weight); };
    options.uiFont = font;
    // The engine takes the retry count when the job is set up: a change in the settings
    // dialog applies to the next job.
    options.progress.retryCount = app.RetryCount;
    options.progress.endOfJobAction = app.EndOfJobAction;
    options.progress.uiFont = font;
    // After a device change the progress page enumerates the drives again under the drive
    // loading wait, hidden (kind 5): off the window's thread, from the pages' drive source.
    if (!options.progress.enumerateDrives)
        options.progress.enumerateDrives = [loader = options.loadDrives](DriveList& drives) {
            CLoadAllDrives wait(CLoadAllDrives::kKindProgressPage, nullptr, drives, loader);
            return wait.DoModal() == controls::IDOK ? 1 : 0;
        };
    return options;
}

// Runs a page of type Page modally over the main window and hands its decisions on.
template <class Page>
CMainDlg::PageOpener OpenerOf(CMirrorwellApp& app, const SetupPageOptions& services)
{
    return [&app, services](QWidget* parent) {
        Page page(parent, PageOptions(app, services));
        page.DoModal();
        // Both flags only ever go from 0 to 1.
        if (page.Results().ExitRequested != 0)
            app.ExitRequested = 1;
        if (page.Results().EndActionConfirmed != 0)
            app.EndActionConfirmed = 1;
        if (page.Results().RestartRequested != 0)
            app.RestartRequested = 1;
    };
}

}  // namespace

CMainDlg::Options MainWindowOptions(CMirrorwellApp& app, SetupPageOptions services)
{
    CMainDlg::Options options;
    options.rights = services.rights;
    options.pages[CMainDlg::kCloneDriveId] = OpenerOf<CSelectDriveDlg>(app, services);
    options.pages[CMainDlg::kImageDriveId] = OpenerOf<CSelectImageDlg>(app, services);
    options.pages[CMainDlg::kRestoreImageId] = OpenerOf<CSelectRestoreImageDlg>(app, services);
    options.pages[CMainDlg::kSurfaceScanId] = OpenerOf<CSelectSurfaceScanDlg>(app, services);
    return options;
}
