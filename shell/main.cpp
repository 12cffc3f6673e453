// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell: the desktop program. Starts the application object with the system's
// services: one copy per user, the settings file of the program folder, the main window and
// the power action.
#include "controls/QtMessageBox.h"
#include "controls/UiLook.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/RunUser.h"
#include "platform/SingleInstance.h"
#include "shell/MainDlg.h"
#include "shell/MirrorwellApp.h"
#include "shell/SetupPages.h"
#include "shell/StartChecks.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before Qt reads any of it: a root run keeps nothing of another user's environment that
    // would load code or take folders from elsewhere.
    platform::PrepareRunEnvironment();
    // Without a display Qt would abort: say how to start the program instead.
    if (!CheckDisplay())
        return 1;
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
                CMainDlg mainWindow(TheApp(), MainWindowOptions(TheApp()));
                mainWindow.DoModal();
            },
        .activate = {},
    };
    TheApp().InitInstance(startup);

    platform::InstallMessageBoxService(previous);
    if (TheApp().RestartRequested != 0)
        return RestartAsAdministrator();
    return 0;
}
