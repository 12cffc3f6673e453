// SPDX-License-Identifier: GPL-3.0-or-later
// What every system's job file shares: holding, reopening after a re-plug, the identity
// across a re-mount, and the refusal texts. The opening, locking and replacing are the
// system's own (linux/RegularFileLinux.cpp, windows/JobFileWindows.cpp).
#include "platform/DeviceIo.h"
#include "platform/RegularFile.h"

namespace platform {
namespace {

std::string SystemError(const std::string& what, const std::string& path, int code)
{
    return what + " " + path + ": " + SystemDeviceIo().ErrorText(code);
}

}  // namespace

bool JobFileIdentity::SameFile(const JobFileIdentity& other) const
{
    if (inode != other.inode)
        return false;
    return device == other.device || (fileSystemId != 0 && fileSystemId == other.fileSystemId);
}

CJobFile::Held CJobFile::Hold(const std::string& path, JobFileLock lock, bool mayBeMissing)
{
    std::shared_ptr<CJobFile> file(new CJobFile(path, lock));
    Held held;
    held.state = file->OpenIn(mayBeMissing, held.code);
    if (held.state == JobFileState::Held)
        held.file = std::move(file);
    return held;
}

CJobFile::~CJobFile()
{
    Close();
}

JobFileState CJobFile::Reopen(const std::string& path, int& code)
{
    const JobFileIdentity before = m_identity;
    Close();
    m_path = path;
    m_identity = {};
    JobFileState state = OpenIn(false, code);
    if (state == JobFileState::Held && !m_identity.SameFile(before))
        state = JobFileState::Changed;
    if (state != JobFileState::Held) {
        // Nothing held; a later reopen is judged against the file the job had.
        Close();
        m_identity = before;
    }
    return state;
}

std::string CJobFile::Describe(JobFileState state, const std::string& path, int code)
{
    switch (state) {
    case JobFileState::Held: return {};
    case JobFileState::Missing: return "There is no file " + path;
    case JobFileState::FolderMissing: return SystemError("cannot open the folder of", path, code);
    case JobFileState::NotRegular: return path + " is not a regular file (a link, folder, device or FIFO)";
    case JobFileState::InUse: return path + " is in use by another job";
    case JobFileState::Changed:
        return path + " is no longer the file that was checked: it was replaced, moved or removed meanwhile";
    case JobFileState::Failed: return SystemError("cannot open", path, code);
    }
    return {};
}

}  // namespace platform
