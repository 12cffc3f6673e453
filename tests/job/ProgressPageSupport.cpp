// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/job/ProgressPageSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "controls/DialogTemplate.h"
#include "controls/XTMyListCtrl.h"
#include "tests/support/gui/GuiTest.h"

namespace pagetest {

// Gives the page tests a job to run, a way to stop its worker at a chosen sector, and readers for
// what the page shows and writes. MakeJob builds disks and matching records on the device double,
// a ReadGate hooks the disk being read, and RunPage shows the page while a driver function acts on
// it. The driver runs on the thread of the event loop and the hook on the worker's, so gate and
// shell state are kept under mutexes and waits keep the loop running.
RecordingShell::RecordingShell()
{
    m_previous = platform::InstallShellService(this);
}

RecordingShell::~RecordingShell()
{
    // Puts back whatever was installed before, so nested services have to go in the reverse order
    // of their creation.
    platform::InstallShellService(m_previous);
}

bool RecordingShell::OpenDocument(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back(path);
    // Reporting success keeps the page from falling back to its own log window.
    return true;
}

std::vector<std::string> RecordingShell::Opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

Job MakeJob(devicedouble::FakeDeviceIo& io, int mode, uint64_t bytes)
{
    Job job;
    job.mode = mode;
    switch (mode) {
    case kJobClone: {
        // The job keeps pointers to disks handed out by io, so io has to outlive the job.
        job.reads = &io.AddDrive(1, bytes);
        job.writes = &io.AddDrive(2, bytes);
        job.source = devicedouble::DriveRecord(*job.reads);
        job.destination = devicedouble::DriveRecord(*job.writes);
        break;
    }
    case kJobCreateImage: {
        job.reads = &io.AddDrive(1, bytes);
        devicedouble::FakeDisk& imageDrive = io.AddDrive(2, 4 * bytes);
        job.writes = &io.AddImage("/media/usb/disk1.hvim");
        job.source = devicedouble::DriveRecord(*job.reads);
        job.destination = devicedouble::DriveRecord(imageDrive);
        job.destination.ImagePath = "/media/usb/disk1.hvim";
        // Less than the drive's size but enough for the image: with 2 MiB of source the drive has
        // 8 MiB and 6 MiB of it free.
        job.destination.FreeSpace = static_cast<int64_t>(3 * bytes);
        break;
    }
    case kJobRestoreImage: {
        devicedouble::FakeDisk& imageDrive = io.AddDrive(3, 4 * bytes);
        job.reads = &io.AddImage("/media/usb/disk1.hvim", bytes);
        job.writes = &io.AddDrive(2, bytes);
        job.source = devicedouble::DriveRecord(imageDrive);
        job.source.ImagePath = "/media/usb/disk1.hvim";
        job.source.ImageSize = static_cast<int64_t>(bytes);
        job.destination = devicedouble::DriveRecord(*job.writes);
        break;
    }
    case kJobSurfaceScan:
        job.reads = &io.AddDrive(1, bytes);
        job.source = devicedouble::DriveRecord(*job.reads);
        break;
    default:
        ADD_FAILURE() << "no job mode " << mode;
        break;
    }
    // Just the disk being read is filled, so equal contents afterwards show that the job copied
    // them.
    job.reads->FillPattern(7);
    // The two records must agree on the mode or the page refuses the job. A scan has no
    // destination, so that record keeps its default.
    job.source.JobMode = mode;
    if (mode != kJobSurfaceScan)
        job.destination.JobMode = mode;
    return job;
}

ReadGate::ReadGate(devicedouble::FakeDisk& disk, uint64_t sector) : ReadGate(disk, std::vector<uint64_t>{sector}) {}

ReadGate::ReadGate(devicedouble::FakeDisk& disk, std::vector<uint64_t> sectors) : m_disk(disk)
{
    // Stops are kept as byte offsets in the order given, without sorting, so several sectors
    // should be listed in ascending order.
    for (uint64_t sector : sectors)
        m_offsets.push_back(sector * disk.SectorSize());
    m_disk.SetBeforeIo([this](const devicedouble::IoCall& call) {
        std::unique_lock lock(m_mutex);
        // A read is held when it reaches past the stop, not just when it starts there. With sector
        // 1000 (byte 512000) and blocks of 63 sectors, the block ending at byte 483840 passes and
        // the next, ending at 516096, is held.
        if (call.kind != devicedouble::IoKind::Read || m_open || m_stop >= m_offsets.size() ||
            call.offset + call.length <= m_offsets[m_stop])
            return;
        const size_t stop = m_stop;
        m_held = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, so Release can get in. Comparing with the stop saved above
        // sends a spurious wake-up back to waiting. A read is held once at most, even when it
        // covers two stops.
        m_changed.wait(lock, [this, stop] { return m_open || m_stop != stop; });
    });
}

ReadGate::~ReadGate()
{
    {
        std::lock_guard lock(m_mutex);
        // Opening comes before unhooking, since removing the hook would not wake a worker already
        // waiting inside it.
        m_open = true;
        m_held = false;
    }
    m_changed.notify_all();
    m_disk.SetBeforeIo(nullptr);
}

bool ReadGate::WaitUntilHeld(int timeoutMs)
{
    // The worker's notifications on the way there need the event loop.
    return mwtest::WaitUntil(
        [this] {
            std::lock_guard lock(m_mutex);
            return m_held;
        },
        timeoutMs);
}

void ReadGate::Release()
{
    {
        std::lock_guard lock(m_mutex);
        // The bound makes surplus releases harmless: past the last stop the index stays where it
        // is.
        if (m_stop < m_offsets.size())
            ++m_stop;
        // Cleared here and not by the worker, so a WaitUntilHeld right after a release waits for
        // the next stop instead of seeing the old one.
        m_held = false;
    }
    m_changed.notify_all();
}

int RunPage(CProgressControlDialog& page, const std::function<void(CProgressControlDialog&)>& drive)
{
    return mwtest::RunModal<CProgressControlDialog>(
        page,
        [drive](CProgressControlDialog& shown) {
            drive(shown);
            // HasFailure also counts EXPECT failures and those from before the page was shown. The
            // result -1 differs from IDOK and IDCANCEL.
            if (::testing::Test::HasFailure() && shown.IsStillOpen())
                shown.EndDialog(-1);
        },
        10000);
}

std::vector<QString> LogColumn(const CProgressControlDialog& page, int column)
{
    std::vector<QString> texts;
    const CXTMyListCtrl* log = page.LogList();
    for (int row = 0; row < log->GetItemCount(); ++row)
        texts.push_back(log->GetItemText(row, column));
    return texts;
}

bool LastLogIs(const CProgressControlDialog& page, const QString& event)
{
    const std::vector<QString> events = LogColumn(page, 0);
    // Needed when an event occurs twice, as a second "Paused" does: WaitForLog would be satisfied
    // by the first row.
    return !events.empty() && events.back() == event;
}

bool WaitForLog(const CProgressControlDialog& page, const QString& event, int timeoutMs)
{
    return mwtest::WaitUntil(
        [&] {
            const std::vector<QString> events = LogColumn(page, 0);
            return std::find(events.begin(), events.end(), event) != events.end();
        },
        timeoutMs);
}

std::string ReadTextFile(const std::string& path)
{
    // Binary mode keeps the CRLF pairs that FileLines splits on. A file that cannot be opened
    // reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> FileLines(const std::string& path)
{
    const std::string text = ReadTextFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // "a\r\n\r\nb" gives "a", "" and "b". A closing CRLF adds no empty line, and an empty file
        // gives no lines at all.
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace pagetest
