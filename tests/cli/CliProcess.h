// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// mirrorwell-cli run as a process, from a copy of the program in a temporary folder: that
// folder is then its program folder, so the settings file and the two log files of a test
// live there and nowhere else.
#include "tests/support/devices/BlockDevices.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace mwtest {

struct CliResult {
    int exitCode = -1;  // -1: ended by a signal or timed out
    std::string out;    // standard output
    std::string err;    // standard error
};

// How the program is started: as root with the test's environment, or as another user with
// some variables set (an empty value removes the variable).
struct CliLaunch {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::pair<std::string, std::string>> environment;
    // The audit login uid of the program's session (as a login through PAM sets it); unset:
    // the test's own. A child that cannot set it does not run (exit status 127).
    std::optional<uint32_t> loginUid = std::nullopt;
    // Standard output and error are pipes whose reader has gone (`| head` after its lines):
    // every write to them fails. The result's out and err are then empty.
    bool closedOutput = false;
};

// Where the copy of the program lives: alone in its folder (as in a build), or installed
// under <folder>/usr (bin/mirrorwell-cli beside share/mirrorwell, or in libexec/mirrorwell/,
// where the desktop program lies behind its launcher).
enum class CliLayout { Build, Installed, InstalledInLibexec };

class CliProgram {
public:
    explicit CliProgram(CliLayout layout = CliLayout::Build);
    ~CliProgram();
    CliProgram(const CliProgram&) = delete;
    CliProgram& operator=(const CliProgram&) = delete;

    const std::string& Folder() const { return m_dir.Path(); }
    const std::string& Program() const { return m_program; }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    // Runs to the end with standard input from /dev/null.
    CliResult Run(const std::vector<std::string>& args, const CliLaunch& launch = {});
    // Starts without waiting; Wait collects the result.
    void Start(const std::vector<std::string>& args, const CliLaunch& launch = {});
    CliResult Wait();
    // Waits until standard output holds `text` (false after the timeout).
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void Signal(int signal);

    // Lets other users run the program but not write its folder (an installed program).
    void MakeFolderReadOnlyForOthers() const;

    std::string JobLog() const;
    std::string MainLog() const;
    void WriteSettings(const std::string& content) const;

private:
    TempDir m_dir;
    std::string m_program;
    pid_t m_child = -1;
};

// The text of a file, "" when it cannot be read.
std::string ReadText(const std::string& path);

// A result for a failure message: exit status, standard output and standard error.
std::string Describe(const CliResult& result);

// Waits until `done` holds (true) or `timeout` passed (false), looking every 10 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout);

}  // namespace mwtest
