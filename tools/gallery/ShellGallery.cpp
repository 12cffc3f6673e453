// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of the shell's windows: the main window with each button focused, the
// settings dialog and the splash screen.
#include "tools/gallery/Gallery.h"

#include "controls/CustomButton.h"
#include "shell/MainDlg.h"
#include "shell/MirrorwellApp.h"
#include "shell/RetryDialog.h"
#include "shell/SplashScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {

void Pump(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        QApplication::processEvents();
        QThread::msleep(5);
    } while (elapsed.elapsed() < ms);
}

// Runs <dialog> modally; once it shows, <prepare> runs, the window settles for <settleMs>
// and the picture is taken before the dialog ends.
QImage GrabModal(CXTMYDiaolg& dialog, const std::function<void()>& prepare, int settleMs = 150)
{
    QImage picture;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.activateWindow();
        Pump(20);
        prepare();
        Pump(settleMs);
        picture = dialog.grab().toImage();
        dialog.EndDialog(controls::IDCANCEL);
    });
    dialog.DoModal();
    return picture;
}

QImage MainWindowWithFocus(int buttonId)
{
    CMirrorwellApp app;
    CMainDlg::Options options;
    options.splashMs = 0;
    // Whoever runs it: no message about the rights over the drives.
    options.rights.mayOpenDrives = [] { return true; };
    CMainDlg window(app, options);
    return GrabModal(window, [&] {
        if (buttonId != CMainDlg::kFocusSinkId)
            window.Button(buttonId)->setFocus(Qt::TabFocusReason);
    });
}

QImage SettingsDialog()
{
    CMirrorwellApp app;
    app.RetryCount = 3;
    app.EndOfJobAction = CMirrorwellApp::kActionRestart;
    CRetryDialog dialog(app, nullptr);
    return GrabModal(dialog, [] {});
}

QImage SplashScreen()
{
    // Two seconds in: the bar part-filled and a few dots after the text.
    CSplashScreen splash(nullptr, CSplashScreen::kDurationMs);
    QImage picture;
    QTimer::singleShot(2100, &splash, [&] {
        picture = splash.grab().toImage();
        // The shape: magenta corners are cut out of the window.
        const QRegion shape = splash.mask();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (!shape.isEmpty() && !shape.contains(QPoint(x, y)))
                    picture.setPixelColor(x, y, Qt::white);
    });
    splash.DoModal();
    return picture;
}

}  // namespace

std::vector<GalleryShot> ShellGalleryShots()
{
    std::vector<GalleryShot> shots{
        {QStringLiteral("main-window-home"), [] { return MainWindowWithFocus(CMainDlg::kFocusSinkId); }},
    };
    const struct {
        int id;
        const char* name;
    } buttons[] = {{CMainDlg::kCloneDriveId, "clone-drive"},
                   {CMainDlg::kImageDriveId, "image-drive"},
                   {CMainDlg::kRestoreImageId, "restore-image"},
                   {CMainDlg::kSurfaceScanId, "surface-scan"},
                   {CMainDlg::kSettingsId, "settings"}};
    for (const auto& button : buttons)
        shots.push_back({QStringLiteral("main-window-focus-") + QLatin1String(button.name),
                         [id = button.id] { return MainWindowWithFocus(id); }});
    shots.push_back({QStringLiteral("settings-dialog"), SettingsDialog});
    shots.push_back({QStringLiteral("splash-screen"), SplashScreen});
    return shots;
}
