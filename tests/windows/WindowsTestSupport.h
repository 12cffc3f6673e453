// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Windows tests share: a folder of their own, files of bytes, and a program run as
// a process with its output in files.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mwtest {

using Bytes = std::vector<unsigned char>;

// A fresh folder under the temporary folder, removed with its content at the end.
class WinTestFolder {
public:
    WinTestFolder();
    ~WinTestFolder();
    WinTestFolder(const WinTestFolder&) = delete;
    WinTestFolder& operator=(const WinTestFolder&) = delete;
    const std::wstring& Wide() const { return m_path; }
    std::string Path() const;                          // UTF-8
    std::string Path(const std::string& name) const;   // <folder>\<name>
    std::wstring WidePath(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Bytes that differ from sector to sector.
Bytes Pattern(size_t bytes, unsigned seed);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

struct ProcessResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A program started with arguments, its standard input NUL and its output in files.
class ChildProcess {
public:
    ChildProcess(const std::wstring& program, const std::vector<std::string>& args, const std::wstring& outputFolder);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard error or output holds `text`; false after the timeout or the end.
    bool WaitForText(const std::string& text, std::chrono::seconds timeout);
    // Waits for the end (killing the program after the timeout).
    ProcessResult Wait(std::chrono::seconds timeout);

private:
    std::string Output() const;
    PROCESS_INFORMATION m_process{};
    std::wstring m_outPath;
    std::wstring m_errPath;
};

}  // namespace mwtest
