// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of what a newcomer meets: the message about the rights over the drives (with
// the offer to start again, and without it), the message of a second copy whose running copy
// is at another display, and the program's own viewer of the guide and of a job log.
#include "tools/gallery/Gallery.h"

#include "controls/DocumentViewer.h"
#include "controls/QtMessageBox.h"
#include "inventory/PhysicalMedia.h"
#include "engine/Notifications.h"
#include "job/JobLogFile.h"
#include "job/LogInformation.h"
#include "pages/DriveRights.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/SingleInstance.h"
#include "shell/MirrorwellApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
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

// Runs <show>, which opens a modal window and returns when it is closed; the window is
// grabbed once it has settled, then closed.
QImage GrabModalWindow(const std::function<void()>& show)
{
    QImage picture;
    QTimer::singleShot(200, qApp, [&] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window)
            return;
        Pump(100);
        picture = window->grab().toImage();
        window->close();
    });
    show();
    return picture;
}

// The program's Qt message boxes while it is installed.
class QtBoxes {
public:
    QtBoxes() : m_previous(platform::InstallMessageBoxService(&m_boxes)) {}
    ~QtBoxes() { platform::InstallMessageBoxService(m_previous); }

private:
    controls::CQtMessageBox m_boxes;
    platform::IMessageBox* m_previous;
};

QImage RightsMessage(bool canRestart)
{
    QtBoxes boxes;
    DriveRightsService rights;
    rights.canRestart = [canRestart] { return canRestart; };
    return GrabModalWindow([&] { TellMissingDriveRights(rights); });
}

// A running copy at display :0 of session 2, as its answer says.
class RunningElsewhere final : public platform::ISingleInstance {
public:
    bool TryLock(int) override { return true; }
    void Unlock() override {}
    bool AskRunningCopyToActivate() override { return true; }
    std::optional<platform::DisplayPlace> RunningCopyPlace() const override
    {
        return platform::DisplayPlace{":0", "2"};
    }
    bool StartListening(std::function<void()>) override { return true; }
    void StopListening() override {}
};

class NoPower final : public platform::IPower {
public:
    bool Request(platform::PowerAction) override { return true; }
};

QImage RunningElsewhereMessage()
{
    QtBoxes boxes;
    RunningElsewhere instance;
    NoPower power;
    CMirrorwellApp app;
    const AppStartup startup{
        .instance = instance,
        .power = power,
        .settingsFile = std::string(),
        .runMainWindow = {},
        .activate = {},
        .here = platform::DisplayPlace{":1", "5"},
    };
    return GrabModalWindow([&] { app.InitInstance(startup); });
}

// No desktop opener: the viewer shows the document.
class NoOpener final : public platform::IShell {
public:
    NoOpener() : m_previous(platform::InstallShellService(this)) {}
    ~NoOpener() override { platform::InstallShellService(m_previous); }
    bool OpenDocument(const std::string&) override { return false; }

private:
    platform::IShell* m_previous;
};

QImage GuideViewer()
{
    NoOpener noOpener;
    return GrabModalWindow([] { controls::ShowDocument(MW_GALLERY_GUIDE, controls::DocumentKind::Html); });
}

QImage JobLogViewer()
{
    QTemporaryDir folder;
    CJobLogFile log(folder.path().toStdString());
    PHYSIACALMEDIA source;
    source.DriveName = "Drive #  3";
    PHYSIACALMEDIA destination;
    destination.ImagePath = "/media/user/backup/faulty.hvim";
    log.WriteHeader(kJobCreateImage, source, &destination);
    const struct {
        uint32_t message;
        uint32_t sector;
    } entries[] = {{WM_JOB_STARTED, 0},     {WM_BAD_SECTOR, 20000}, {WM_BAD_SECTOR, 20001},
                   {WM_JOB_PAUSED, 30240},  {WM_JOB_RESUMED, 30240}, {WM_BAD_SECTOR, 41000},
                   {WM_JOB_FINISHED, 65536}};
    for (const auto& entry : entries) {
        if (const auto line = MakeLogEntry(entry.message, 0, entry.sector))
            log.AppendEntry(*line);
    }
    NoOpener noOpener;
    return GrabModalWindow([&] { controls::ShowDocument(log.JobLogPath(), controls::DocumentKind::PlainText); });
}

}  // namespace

std::vector<GalleryShot> FirstStartGalleryShots()
{
    return {
        {QStringLiteral("rights-message-restart"), [] { return RightsMessage(true); }},
        {QStringLiteral("rights-message-without-pkexec"), [] { return RightsMessage(false); }},
        {QStringLiteral("second-copy-running-elsewhere"), RunningElsewhereMessage},
        {QStringLiteral("viewer-user-guide"), GuideViewer},
        {QStringLiteral("viewer-job-log"), JobLogViewer},
    };
}
