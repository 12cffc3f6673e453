// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the progress page tests: jobs of every mode on the device double, a gate that
// holds the worker in a read, a recording shell service, the page run modally with a driver,
// and readers of the page's log list and files.
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "inventory/PhysicalMedia.h"
#include "job/ProgressControlDialog.h"
#include "platform/Shell.h"
#include "tests/support/devicedouble/FakeDeviceIo.h"

namespace pagetest {

// Installed for its lifetime: records every document opened with the desktop's handler.
class RecordingShell final : public platform::IShell {
public:
    RecordingShell();
    ~RecordingShell() override;
    bool OpenDocument(const std::string& path) override;
    std::vector<std::string> Opened() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    platform::IShell* m_previous = nullptr;
};

// A job on the double as a set-up page hands it over: the records with their job fields.
struct Job {
    int mode = 0;
    PHYSIACALMEDIA source;
    PHYSIACALMEDIA destination;
    devicedouble::FakeDisk* reads = nullptr;   // the disk the job reads (drive or image)
    devicedouble::FakeDisk* writes = nullptr;  // the disk the job writes (none for a scan)
    const PHYSIACALMEDIA* Destination() const { return mode == kJobSurfaceScan ? nullptr : &destination; }
};
// A job of <mode> over <bytes> of source data (512-byte sectors).
Job MakeJob(devicedouble::FakeDeviceIo& io, int mode, uint64_t bytes);

// Holds the worker in its first read at or after <sector> of <disk> until Release; with
// several sectors, at each of them in turn (the next one holds once the last was released).
// Opened for good (and unhooked) at destruction, so a failed test never leaves the worker
// stuck. Release may be called from any thread.
class ReadGate {
public:
    ReadGate(devicedouble::FakeDisk& disk, uint64_t sector);
    ReadGate(devicedouble::FakeDisk& disk, std::vector<uint64_t> sectors);
    ~ReadGate();
    // Runs the event loop until the worker is held; false on timeout.
    bool WaitUntilHeld(int timeoutMs = 5000);
    // Lets the held read go (or, when none is held yet, passes the sector it waits for).
    void Release();

private:
    devicedouble::FakeDisk& m_disk;
    std::vector<uint64_t> m_offsets;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_stop = 0;  // the sector held next, an index into m_offsets
    bool m_held = false;
    bool m_open = false;
};

// Runs <page> modally and calls <drive> once it shows. When the test has failed by the time
// <drive> returns and the page is still open, the page is ended, so nothing hangs.
int RunPage(CProgressControlDialog& page, const std::function<void(CProgressControlDialog&)>& drive);

// Column texts of the page's log list, one entry per row.
std::vector<QString> LogColumn(const CProgressControlDialog& page, int column);
// Whether the log list's last row reads <event>.
bool LastLogIs(const CProgressControlDialog& page, const QString& event);
// Waits (running the event loop) until the log holds <event>.
bool WaitForLog(const CProgressControlDialog& page, const QString& event, int timeoutMs = 10000);

std::string ReadTextFile(const std::string& path);
// The lines of a log file without their CRLF ends.
std::vector<std::string> FileLines(const std::string& path);

}  // namespace pagetest
