// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliMain.h"

#include "cli/CommandLine.h"
#include "cli/Confirmation.h"
#include "cli/Console.h"
#include "cli/DriveAccessWatch.h"
#include "cli/DriveListing.h"
#include "cli/ExitStatus.h"
#include "cli/JobRunner.h"
#include "cli/JobSetup.h"
#include "cli/RescueSetup.h"
#include "platform/MessageBox.h"
#include "platform/ProfileSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/Terminal.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes one command line from arguments to exit status, in stages that can each end the run early:
// parse, set up the job, set up the rescue map, ask, run. Usage errors and help return before a
// console exists. Every question is settled before RunJob is called, so a refused answer means the
// job was never started.
constexpr const char* kProgramName = "mirrorwell-cli";
constexpr const char* kNoBrokenPipeGuard =
    "A closed standard output can end this job: SIGPIPE could not be ignored.";

// Installs the console message boxes for the lifetime of the run.
class ScopedMessageBox {
public:
    explicit ScopedMessageBox(platform::IMessageBox& box) : m_previous(platform::InstallMessageBoxService(&box)) {}
    // Puts back whichever box was installed before, so nothing keeps pointing at a box that is
    // about to be destroyed.
    ~ScopedMessageBox() { platform::InstallMessageBoxService(m_previous); }
    ScopedMessageBox(const ScopedMessageBox&) = delete;
    ScopedMessageBox& operator=(const ScopedMessageBox&) = delete;

private:
    platform::IMessageBox* m_previous;
};

}  // namespace

int RunCli(int argc, char** argv)
{
    // Output piped into a program that stops reading (head) must not end a job halfway: the
    // failed writes are dropped and the log files still get every line.
    const bool pipesGuarded = platform::IgnoreBrokenPipes();
    // With argc 0 there is no program name to skip; the range is then empty instead of starting
    // past its end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.options) {
        std::cerr << kProgramName << ": " << parsed.error << "\n\n" << UsageText();
        return kExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.command == CliCommand::Help) {
        std::cout << UsageText();
        return kExitCompleted;
    }

    CConsole console(platform::IsTerminal(platform::StandardStream::Error));
    if (!pipesGuarded)
        console.Note(kNoBrokenPipeGuard);
    // Declared before the object that installs it: destruction runs in reverse, so the box is
    // uninstalled while it and the console still exist.
    CConsoleMessageBox messageBox(console);
    ScopedMessageBox installed(messageBox);
    if (options.command == CliCommand::ListDrives)
        return ListDrives(std::cout);

    std::optional<PreparedJob> job = PrepareJob(options, RealSetupSystem());
    if (!job)
        return kExitRefused;
    const std::optional<RescueOptions> rescue = PrepareRescue(options, *job, args);
    if (!rescue)
        return kExitRefused;
    if (job->question && !ConfirmQuestion(*job->question, options.assumeYes))
        return kExitRefused;
    if (NeedsConfirmation(*job) && !Confirm(*job, options.assumeYes))
        return kExitRefused;

    const std::string programFolder = platform::ProgramFolder();
    // --retries 0 is a given value and wins over the settings file, because the test is on the
    // optional and not on the number.
    const int retryCount = options.retryCount ? *options.retryCount
                                              : platform::ReadRetryCount(programFolder + "/" + platform::kSettingsFileName);
    // Wraps the system's device layer for this run only, so that the rights hint can follow the
    // job's own messages.
    CDriveAccessWatch io(platform::SystemDeviceIo());
    const int status = RunJob(*job, retryCount, std::move(*rescue), programFolder, console, io);
    if (io.DriveAccessDenied())
        console.Note(RightsHint(std::vector<std::string>(argv, argv + argc)));
    return status;
}
