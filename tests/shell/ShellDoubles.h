// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Doubles of the services the start routine stands on: a single-instance service that says
// what the test wants and notes every call, a power service and a desktop shell that only
// record.
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/SingleInstance.h"
#include "shell/MirrorwellApp.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mwtest {

class FakeSingleInstance final : public platform::ISingleInstance {
public:
    bool lockFree = true;        // TryLock's answer
    bool otherCopyRuns = false;  // AskRunningCopyToActivate's answer
    std::optional<platform::DisplayPlace> runningPlace;  // where that copy says it is
    std::vector<std::string> calls;
    std::function<void()> onActivate;  // what StartListening was given

    bool TryLock(int waitMs) override
    {
        calls.push_back("lock " + std::to_string(waitMs));
        return lockFree;
    }
    void Unlock() override { calls.push_back("unlock"); }
    std::optional<platform::DisplayPlace> RunningCopyPlace() const override { return runningPlace; }
    bool AskRunningCopyToActivate() override
    {
        calls.push_back("ask");
        return otherCopyRuns;
    }
    bool StartListening(std::function<void()> callback) override
    {
        calls.push_back("listen");
        onActivate = std::move(callback);
        return true;
    }
    void StopListening() override { calls.push_back("stop listening"); }
};

// Records each request and, through <observe>, what the world looked like at that moment.
class RecordingPower final : public platform::IPower {
public:
    std::vector<platform::PowerAction> requests;
    std::function<void()> observe;

    bool Request(platform::PowerAction action) override
    {
        requests.push_back(action);
        if (observe)
            observe();
        return true;
    }
};

// The start routine's services as doubles, and the start routine run on them.
struct StartupDoubles {
    FakeSingleInstance instance;
    RecordingPower power;

    // Runs <app>'s start routine with <settingsFile>; <mainWindow> stands for the main
    // window's modal run, <activate> for bringing the windows forward.
    bool Start(CMirrorwellApp& app, const std::string& settingsFile, std::function<void()> mainWindow,
               std::function<void()> activate = {}, std::optional<platform::DisplayPlace> here = std::nullopt)
    {
        const AppStartup startup{
            .instance = instance,
            .power = power,
            .settingsFile = settingsFile,
            .runMainWindow = std::move(mainWindow),
            .activate = std::move(activate),
            .here = std::move(here),
        };
        return app.InitInstance(startup);
    }
};

// Installed for its lifetime: notes the documents it is asked to open, opens none.
class RecordingShell final : public platform::IShell {
public:
    RecordingShell() : m_previous(platform::InstallShellService(this)) {}
    ~RecordingShell() override { platform::InstallShellService(m_previous); }
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    std::vector<std::string> opened;
    // Whether the desktop's opener takes the documents (else the program's viewer shows them).
    bool opens = true;

    bool OpenDocument(const std::string& path) override
    {
        opened.push_back(path);
        return opens;
    }

private:
    platform::IShell* m_previous;
};

}  // namespace mwtest
