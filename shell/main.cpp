// mirrorwell: the desktop program. Starts the application object with the system's
// services: one copy per user, the settings file of the program folder, the main window and
// the power action.
#include "controls/QtMessageBox.h"
#include "controls/UiLook.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "pages/SelectDriveDlg.h"
#include "pages/SelectSurfaceScanDlg.h"
#include "shell/MainDlg.h"
#include "shell/MirrorwellApp.h"

#include <QApplication>

namespace {

// The set-up pages get the application's run-time values, and hand back what their run decided.
SetupPageOptions PageOptions(const CMirrorwellApp& app)
{
    SetupPageOptions options;
    options.uiFont = [&app](int size, int weight) { return app.MakeUiFont(size, weight); };
    options.progress.retryCount = app.RetryCount;
    options.progress.endOfJobAction = app.EndOfJobAction;
    options.progress.uiFont = options.uiFont;
    return options;
}

template <class Page>
CMainDlg::PageOpener OpenerOf()
{
    return [](QWidget* parent) {
        CMirrorwellApp& app = TheApp();
        Page page(parent, PageOptions(app));
        page.DoModal();
        app.ExitRequested |= page.Results().ExitRequested;
        app.EndActionConfirmed |= page.Results().EndActionConfirmed;
    };
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The program lives as long as the main window's modal run, not its last window.
    application.setQuitOnLastWindowClosed(false);
    controls::ApplyUiLook(application);

    controls::CQtMessageBox messageBoxes;
    platform::IMessageBox* previous = platform::InstallMessageBoxService(&messageBoxes);

    const auto instance = platform::MakeSingleInstance();
    const auto power = platform::MakeSystemPower();
    const AppStartup startup{
        .instance = *instance,
        .power = *power,
        .settingsFile = platform::ProgramFile(platform::kSettingsFileName),
        .runMainWindow =
            [] {
                CMainDlg::Options options;
                options.pages[CMainDlg::kCloneDriveId] = OpenerOf<CSelectDriveDlg>();
                options.pages[CMainDlg::kSurfaceScanId] = OpenerOf<CSelectSurfaceScanDlg>();
                CMainDlg mainWindow(TheApp(), options);
                mainWindow.DoModal();
            },
        .activate = {},
    };
    TheApp().InitInstance(startup);

    platform::InstallMessageBoxService(previous);
    return 0;
}
