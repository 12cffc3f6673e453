// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/cli/CliProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef MW_CLI_EXECUTABLE
#error "MW_CLI_EXECUTABLE must name the mirrorwell-cli program"
#endif

namespace mwtest {
namespace {

using namespace std::chrono_literals;

// Runs a copy of the mirrorwell-cli program as a child process and collects its exit code and
// output. Start forks the child with its output streams going to files in m_dir, WaitForOutput
// polls the first of them meanwhile, and Wait reaps the child and reads both. The calls share
// m_child, which is positive while a child is still to be reaped, so Wait needs a Start before it
// and one object runs one child at a time.
constexpr auto kRunTimeout = 120s;
constexpr auto kPollInterval = 10ms;
constexpr const char* kOutName = "stdout.txt";
constexpr const char* kErrName = "stderr.txt";

}  // namespace

// A file that cannot be opened reads as an empty string, so a log that was never written compares
// equal to "".
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

std::string ProgramFolderIn(CliLayout layout)
{
    switch (layout) {
    case CliLayout::Installed:
        return "usr/bin";
    case CliLayout::InstalledInLibexec:
        return "usr/libexec/mirrorwell";
    case CliLayout::Build:
        // The empty result puts the program directly into m_dir, without the installed folders.
        break;
    }
    return {};
}

}  // namespace

CliProgram::CliProgram(CliLayout layout)
{
    const std::string folder = ProgramFolderIn(layout);
    if (!folder.empty()) {
        std::filesystem::create_directories(m_dir.File(folder));
        std::filesystem::create_directories(m_dir.File("usr/share/mirrorwell"));
    }
    m_program = m_dir.File(folder.empty() ? std::string("mirrorwell-cli") : folder + "/mirrorwell-cli");
    std::filesystem::copy_file(MW_CLI_EXECUTABLE, m_program);
}

CliProgram::~CliProgram()
{
    // Without the waitpid the killed child would stay behind as a zombie.
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
}

void CliProgram::Start(const std::vector<std::string>& args, const CliLaunch& launch)
{
    if (m_child > 0)
        throw std::runtime_error("mirrorwell-cli is already running");
    std::vector<std::string> argv{m_program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv, so argv must be complete before they are
    // taken and must outlive the execv. The closing null ends the list for execv.
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const std::string out = m_dir.File(kOutName);
    const std::string err = m_dir.File(kErrName);

    const std::string loginUid = launch.loginUid ? std::to_string(*launch.loginUid) : std::string();
    m_child = ::fork();
    if (m_child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // The child must never return into the test: each failed step ends in _exit(127), which also
    // skips the exit handlers and stream buffers inherited from the parent. Wait then reports exit
    // code 127.
    if (m_child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int closedPipe[2] = {-1, -1};
        // With the read end closed, writing to either output stream raises SIGPIPE or fails with
        // EPIPE. The two files stay empty.
        if (launch.closedOutput) {
            if (::pipe(closedPipe) != 0 || ::close(closedPipe[0]) != 0)
                ::_exit(127);
            o = e = closedPipe[1];
        }
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(127);
        if (::chdir(m_dir.Path().c_str()) != 0)
            ::_exit(127);
        for (const auto& [name, value] : launch.environment) {
            // An empty value removes the variable instead of setting it to an empty text.
            if (value.empty() ? ::unsetenv(name.c_str()) != 0 : ::setenv(name.c_str(), value.c_str(), 1) != 0)
                ::_exit(127);
        }
        if (!loginUid.empty()) {
            const int audit = ::open("/proc/self/loginuid", O_WRONLY);
            if (audit < 0 || ::write(audit, loginUid.data(), loginUid.size()) != static_cast<ssize_t>(loginUid.size()) ||
                ::close(audit) != 0)
                ::_exit(127);
        }
        // The user id goes last, because without root rights the groups could no longer be
        // changed. A uid of 0 keeps the caller's identity.
        if (launch.uid != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(launch.gid) != 0 || ::setuid(launch.uid) != 0))
            ::_exit(127);
        // As a shell starts it: a closed pipe ends a program unless it says otherwise.
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(m_program.c_str(), pointers.data());
        ::_exit(127);
    }
}

CliResult CliProgram::Wait()
{
    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs, which lets the loop enforce the 120 second
        // limit.
        const pid_t done = ::waitpid(m_child, &status, WNOHANG);
        if (done == m_child)
            break;
        if (done < 0)
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, &status, 0);
            m_child = -1;
            result.err = "timed out\n" + ReadText(m_dir.File(kErrName));
            return result;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    m_child = -1;
    // A child ended by a signal gives -1, while a normal exit with 3 gives 3.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(m_dir.File(kOutName));
    result.err = ReadText(m_dir.File(kErrName));
    return result;
}

CliResult CliProgram::Run(const std::vector<std::string>& args, const CliLaunch& launch)
{
    Start(args, launch);
    return Wait();
}

bool CliProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read each time, so text printed before this call counts too. A child
        // that has already ended does not cut the wait short.
        if (ReadText(m_dir.File(kOutName)).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void CliProgram::Signal(int signal)
{
    // After Wait m_child is -1, and kill with -1 would signal every process the caller may signal.
    if (m_child > 0)
        ::kill(m_child, signal);
}

void CliProgram::MakeFolderReadOnlyForOthers() const
{
    if (::chmod(m_dir.Path().c_str(), 0755) != 0)
        throw std::runtime_error(std::string("chmod: ") + std::strerror(errno));
}

std::string CliProgram::JobLog() const
{
    return ReadText(m_dir.File("SectorVault.log"));
}

std::string CliProgram::MainLog() const
{
    return ReadText(m_dir.File("SectorVault_Main.log"));
}

void CliProgram::WriteSettings(const std::string& content) const
{
    std::ofstream(m_dir.File("hvsv.ini"), std::ios::binary) << content;
}

std::string Describe(const CliResult& result)
{
    return "exit " + std::to_string(result.exitCode) + "\n--- stdout\n" + result.out + "--- stderr\n" + result.err;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once, even with a timeout
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace mwtest
