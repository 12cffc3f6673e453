// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches the device opens of a job for a drive refused for lack of rights (error 13), so
// the command line can say how to run it with them. Every call goes on to the system's
// device layer unchanged.
#include "platform/DeviceIo.h"

#include <string>
#include <vector>

class CDriveAccessWatch final : public platform::IDeviceIo {
public:
    explicit CDriveAccessWatch(platform::IDeviceIo& io) : m_io(io) {}

    platform::OpenResult OpenForRead(const std::string& name) override;
    platform::OpenResult OpenDriveForWrite(const std::string& name) override;
    platform::OpenResult OpenImageForWrite(const std::string& name, platform::ImageOpen mode) override;
    platform::OpenResult OpenForVerify(const std::string& name) override { return m_io.OpenForVerify(name); }
    // The job's held files through the system's own opening (its descriptor, its lock), never
    // the default that opens them again by name.
    platform::OpenResult OpenJobFile(const platform::CJobFile& file, platform::ImageOpen mode) override
    {
        return m_io.OpenJobFile(file, mode);
    }
    platform::OpenResult OpenJobFileForVerify(const platform::CJobFile& file) override
    {
        return m_io.OpenJobFileForVerify(file);
    }
    std::string ErrorText(int code) override { return m_io.ErrorText(code); }

    // Whether a drive could not be opened for lack of rights.
    bool DriveAccessDenied() const { return m_denied; }

private:
    platform::OpenResult Watch(const std::string& name, platform::OpenResult result);

    platform::IDeviceIo& m_io;
    bool m_denied = false;
};

// The line the command line adds after the messages of a job that could not open a drive for
// lack of rights: the same command, run as root.
std::string RightsHint(const std::vector<std::string>& commandLine);
