// SPDX-License-Identifier: GPL-3.0-or-later
// mw_instance_probe: the program's start routine with the real single-instance service, for
// tests that start it as several processes. The main window is the real one (without the
// splash); the power action is only printed. It prints "ready" once its main window (and
// with --dialog the settings dialog over it, minimised with --minimize) is up, "activated
// <title> minimized=<before> -> <after>" for each activation, and "ended" at the end; the
// line "close" on its input closes the main window as the close box does.
//
//   mw_instance_probe --runtime DIR --settings FILE [--dialog] [--minimize]
#include "controls/UiLook.h"
#include "platform/Power.h"
#include "platform/SingleInstance.h"
#include "shell/MainDlg.h"
#include "shell/MirrorwellApp.h"
#include "shell/RetryDialog.h"
#include "shell/WindowActivation.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class PrintingPower final : public platform::IPower {
public:
    bool Request(platform::PowerAction action) override
    {
        std::printf("power %d\n", static_cast<int>(action));
        std::fflush(stdout);
        return true;
    }
};

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    controls::ApplyUiLook(application);

    std::string runtime, settings;
    bool dialog = false, minimize = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runtime" && i + 1 < argc)
            runtime = argv[++i];
        else if (argument == "--settings" && i + 1 < argc)
            settings = argv[++i];
        else if (argument == "--dialog")
            dialog = true;
        else if (argument == "--minimize")
            minimize = true;
    }
    if (runtime.empty() || settings.empty()) {
        std::fprintf(stderr, "usage: mw_instance_probe --runtime DIR --settings FILE [--dialog] [--minimize]\n");
        return 2;
    }

    const auto instance = platform::MakeSingleInstance(runtime);
    PrintingPower power;
    const AppStartup startup{
        .instance = *instance,
        .power = power,
        .settingsFile = settings,
        .runMainWindow =
            [&] {
                CMainDlg::Options options;
                options.splashMs = 0;
                // Whoever runs it: no message about the rights over the drives.
                options.rights.mayOpenDrives = [] { return true; };
                CMainDlg window(TheApp(), options);
                QPointer<CRetryDialog> settingsDialog;
                QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
                QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
                    char buffer[64];
                    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                    if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find("close") != std::string::npos) {
                        input.setEnabled(false);
                        if (settingsDialog)
                            settingsDialog->EndDialog(controls::IDCANCEL);
                        QTimer::singleShot(0, &window, [&] { window.close(); });
                    }
                });
                QTimer::singleShot(0, &window, [&] {
                    if (!dialog) {
                        Say(QStringLiteral("ready"));
                        return;
                    }
                    CRetryDialog shown(TheApp(), &window);
                    settingsDialog = &shown;
                    QTimer::singleShot(0, &shown, [&] {
                        if (minimize)
                            shown.showMinimized();
                        Say(QStringLiteral("ready"));
                    });
                    shown.DoModal();
                });
                window.DoModal();
            },
        .activate =
            [] {
                QWidget* target = QApplication::activeModalWidget();
                const bool before = target && target->isMinimized();
                BringLastActiveWindowForward();
                const bool after = target && target->isMinimized();
                Say(QStringLiteral("activated %1 minimized=%2 -> %3")
                        .arg(target ? target->windowTitle() : QStringLiteral("none"))
                        .arg(before)
                        .arg(after));
            },
    };
    TheApp().InitInstance(startup);
    Say(QStringLiteral("ended"));
    return 0;
}
