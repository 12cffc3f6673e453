// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/windows/WindowsTestSupport.h"

#include "platform/windows/Win32Calls.h"
#include "tests/windows/FileBackedDrives.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace mwtest {

using platform::win32::Utf8;

// Tries up to 100 random names. create_directory returns true only when it made the folder itself,
// so a name that already exists is passed over and the destructor's remove_all can't take a folder
// that was there before.
WinTestFolder::WinTestFolder()
{
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("mw-windows-" + std::to_string(random()));
        // With an error_code a failure doesn't throw, it only moves on to the next name.
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate.wstring();
            return;
        }
    }
    throw std::runtime_error("no folder of its own under the temporary folder");
}

WinTestFolder::~WinTestFolder()
{
    std::error_code ignored;
    // An exception leaving a destructor would end the test program, so a failed removal is
    // dropped.
    std::filesystem::remove_all(m_path, ignored);
}

std::string WinTestFolder::Path() const
{
    return Utf8(m_path);
}

std::string WinTestFolder::Path(const std::string& name) const
{
    return Utf8(m_path) + "\\" + name;
}

// The same seed gives the same bytes, and a shorter pattern is the start of a longer one. Seed 0
// starts at state 1, whose first step gives 1015568748 and so the byte 60.
Bytes Pattern(size_t bytes, unsigned seed)
{
    Bytes data(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low byte of this generator repeats every 256 steps,
        // which would make all 512-byte sectors alike.
        data[i] = static_cast<unsigned char>(state >> 24);
    }
    return data;
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // Building the string from a range keeps zero bytes, where a C string would stop at the first
    // one.
    WriteTextFile(platform::win32::Wide(path), std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path)
{
    const std::string text = ReadTextFile(platform::win32::Wide(path));
    return Bytes(text.begin(), text.end());
}

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        // Backslashes are held back until the next character shows whether they stand before a
        // quote.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1: one becomes three, read back as one backslash
        // and a literal quote. Before other characters they stay as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Doubled so that a trailing backslash, as in C:\dir\, doesn't escape the closing quote.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The sharing flags let the test read the output files while the child still has them open for
    // writing.
    const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open a file for a child's output");
    return file;
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::string>& args,
                           const std::wstring& outputFolder)
    : m_outPath(outputFolder + L"\\stdout.txt"), m_errPath(outputFolder + L"\\stderr.txt")
{
    std::wstring commandLine = Quoted(program);
    for (const std::string& arg : args)
        commandLine += L" " + Quoted(platform::win32::Wide(arg));
    const HANDLE input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = InheritableFile(m_outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = InheritableFile(m_errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be TRUE or the child couldn't use the three standard handles.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &m_process);
    // The child holds its own inherited copies. These are closed before the check so that a failed
    // start leaves none open.
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
    if (!started)
        throw std::runtime_error("cannot start " + Utf8(program));
}

ChildProcess::~ChildProcess()
{
    if (m_process.hProcess) {
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.hProcess, 1);
            // TerminateProcess only starts the end; the wait makes sure that the process is gone
            // before its handles are closed.
            WaitForSingleObject(m_process.hProcess, INFINITE);
        }
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
}

std::string ChildProcess::Output() const
{
    // Standard output comes first and standard error after it, whatever order the program wrote
    // them in.
    return ReadTextFile(m_outPath) + ReadTextFile(m_errPath);
}

bool ChildProcess::WaitForText(const std::string& text, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Output().find(text) != std::string::npos)
            return true;
        // The wait doubles as the 20 ms pause between polls. Once the program has ended, one last
        // read catches text written after the previous look.
        if (WaitForSingleObject(m_process.hProcess, 20) == WAIT_OBJECT_0)
            return Output().find(text) != std::string::npos;
    }
    return false;
}

ProcessResult ChildProcess::Wait(std::chrono::seconds timeout)
{
    ProcessResult result;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
        result.timedOut = true;
        // A killed program reports exit code 1, so callers must look at timedOut to tell it from a
        // program that returned 1 itself.
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, INFINITE);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(m_process.hProcess, &code))
        result.exitCode = static_cast<int>(code);
    result.out = ReadTextFile(m_outPath);
    result.err = ReadTextFile(m_errPath);
    return result;
}

}  // namespace mwtest
