// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: start routine, settings file, power action, font and help.
#include "shell/MirrorwellApp.h"

#include "controls/DocumentViewer.h"
#include "controls/markup/MarkupHelpLink.h"
#include "controls/UiFonts.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/ProfileSettings.h"
#include "platform/SingleInstance.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"
#include "shell/ShellStrings.h"
#include "shell/WindowActivation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QString>

#include <cstdio>

namespace {

// The help command's key: F1 in any window of the program opens the user guide.
class HelpKeyFilter final : public QObject {
public:
    explicit HelpKeyFilter(const CMirrorwellApp& app) : m_app(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
                m_app.OnHelp();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const CMirrorwellApp& m_app;
};

// The running copy's windows are where this copy's user is not: the activation shows them
// there, so this copy says where they are before it ends (a line for a terminal, a box for
// the desktop).
void TellRunningElsewhere(const platform::DisplayPlace& here, const std::optional<platform::DisplayPlace>& there)
{
    if (!there || platform::SameDisplayPlace(here, *there))
        return;
    const std::string where =
        !there->display.empty() && there->display != here.display ? there->display : LoadString(shellstr::kAnotherSession);
    std::string text = LoadString(shellstr::kRunsElsewhere);
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, where);
    std::fprintf(stderr, "%s\n", text.c_str());
    platform::ShowMessage(LoadString(StringId::kCaptionInformation), text, platform::MsgIcon::Information);
}

}  // namespace

bool CMirrorwellApp::InitInstance(const AppStartup& startup)
{
    // One copy at a time: the lock guards only the check and the start of listening.
    if (!startup.instance.TryLock(kInstanceWaitMs))
        return false;
    if (startup.instance.AskRunningCopyToActivate()) {
        startup.instance.Unlock();
        TellRunningElsewhere(startup.here ? *startup.here : platform::ThisDisplayPlace(),
                             startup.instance.RunningCopyPlace());
        return false;
    }
    std::function<void()> activate = startup.activate ? startup.activate : BringLastActiveWindowForward;
    // Requests arrive on the service's thread; the windows are the user-interface thread's.
    startup.instance.StartListening([activate] {
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, activate, Qt::QueuedConnection);
    });
    startup.instance.Unlock();

    RetryCount = platform::ReadRetryCount(startup.settingsFile);
    {
        HelpKeyFilter helpKey(*this);
        if (QCoreApplication* application = QCoreApplication::instance())
            application->installEventFilter(&helpKey);
        if (startup.runMainWindow)
            startup.runMainWindow();
    }
    // The windows are gone: a copy started from now on is the only one.
    startup.instance.StopListening();

    // A folder or file that cannot be written keeps its old value; nothing is said.
    platform::WriteRetryCount(startup.settingsFile, RetryCount);

    if (EndActionConfirmed != 0) {
        if (EndOfJobAction == kActionRestart)
            startup.power.Request(platform::PowerAction::Restart);
        else if (EndOfJobAction == kActionShutDown)
            startup.power.Request(platform::PowerAction::ShutDown);
    }
    return false;
}

QFont CMirrorwellApp::MakeUiFont(int size, int weight) const
{
    return controls::MakeUiFont(size, weight);
}

void CMirrorwellApp::OnHelp() const
{
    controls::ShowDocument(controls::HelpFilePath(), controls::DocumentKind::Html);
}

CMirrorwellApp& TheApp()
{
    static CMirrorwellApp app;
    return app;
}
