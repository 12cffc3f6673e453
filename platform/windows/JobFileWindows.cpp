// SPDX-License-Identifier: GPL-3.0-or-later
// A job's image and map files on Windows: the file is opened once (CreateFileW) and that
// handle serves the whole job. Reparse points (symbolic links, junctions, mounted folders)
// are never followed: every folder on the way and the file itself are opened as what they
// are (FILE_FLAG_OPEN_REPARSE_POINT) and refused when their attributes say reparse point. The
// folder stays open for the job without delete sharing, so it cannot be renamed or removed
// under the job, and a file opened by its path is checked to lie in that very folder. The
// identity is the volume serial number with the file index (GetFileInformationByHandle). The
// lock is LockFileEx over the whole file, exclusive or shared, held until the handle closes.
//
// CJobFile keeps handles in its int members: a Windows handle is a 32-bit value that may be
// truncated and sign-extended (HandleToLong / LongToHandle), and INVALID_HANDLE_VALUE is -1.
#include "platform/RegularFile.h"

#include "platform/windows/SystemText.h"
#include "platform/windows/Win32Calls.h"

#include <algorithm>
#include <optional>

namespace platform {
namespace {

using win32::FileError;
using win32::Wide;

constexpr const char* kTemporarySuffix = ".new";
constexpr wchar_t kSeparator = L'\\';
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A folder held for the job: listing access counts for the sharing rules, and without delete
// sharing nobody may rename or remove it while it is held.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
constexpr DWORD kReadChunk = 64 * 1024;

HANDLE AsHandle(int value)
{
    return LongToHandle(value);
}

int AsInt(HANDLE handle)
{
    return HandleToLong(handle);
}

class OwnHandle {
public:
    OwnHandle() = default;
    explicit OwnHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnHandle() { Reset(); }
    OwnHandle(OwnHandle&& other) noexcept : m_handle(other.Release()) {}
    OwnHandle& operator=(OwnHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = other.Release();
        }
        return *this;
    }
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }
    HANDLE Release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset()
    {
        if (Valid())
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

int LastCode()
{
    const DWORD code = GetLastError();
    return static_cast<int>(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code);
}

bool IsMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The path in the system's form: backslashes, and "\\?\" (or "\\?\UNC\") so that no length
// limit applies and nothing in it is reinterpreted. Empty for a path that is not absolute.
std::wstring SystemPath(const std::string& path)
{
    std::wstring wide = Wide(path);
    std::replace(wide.begin(), wide.end(), L'/', kSeparator);
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == kSeparator)
        return L"\\\\?\\" + wide;
    if (wide.starts_with(L"\\\\") && !wide.starts_with(L"\\\\?\\") && !wide.starts_with(L"\\\\.\\"))
        return L"\\\\?\\UNC\\" + wide.substr(2);
    return {};
}

// How many leading characters of a SystemPath are the volume's root, without its separator:
// "\\?\C:" or "\\?\UNC\server\share". 0 when there is none.
size_t RootLength(const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (!path.starts_with(unc))
        return path.size() >= 6 && path[5] == L':' ? 6 : 0;
    const size_t server = path.find(kSeparator, unc.size());
    if (server == std::wstring::npos)
        return 0;
    const size_t share = path.find(kSeparator, server + 1);
    return share == std::wstring::npos ? path.size() : share;
}

std::optional<BY_HANDLE_FILE_INFORMATION> InfoOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return info;
}

JobFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // The volume serial number is the file system's own: it stays when the disk comes back.
    return JobFileIdentity{info.dwVolumeSerialNumber, index, info.dwVolumeSerialNumber};
}

bool IsPlainFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & kNotPlain) == 0;
}

// Opens the folder one component at a time from the volume's root, each as what it is: a
// reparse point anywhere on the way, or anything but a folder, fails.
OwnHandle OpenFolderStep(const std::wstring& name, int& code)
{
    OwnHandle folder(CreateFileW(name.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | kNoFollow, nullptr));
    if (!folder.Valid()) {
        code = LastCode();
        return folder;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = InfoOf(folder.Get());
    if (!info) {
        code = LastCode();
        return OwnHandle();
    }
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        code = ERROR_CANT_ACCESS_FILE;
        return OwnHandle();
    }
    return folder;
}

OwnHandle OpenFolderWithoutLinks(const std::wstring& folder, int& code)
{
    const size_t root = RootLength(folder);
    if (root == 0) {
        code = ERROR_INVALID_NAME;
        return OwnHandle();
    }
    // The root with its separator ("\\?\C:\"), every folder below without one.
    OwnHandle current = OpenFolderStep(folder.substr(0, root) + kSeparator, code);
    size_t at = root;  // the separator before the next component
    while (current.Valid() && at < folder.size()) {
        const size_t end = std::min(folder.find(kSeparator, at + 1), folder.size());
        const std::wstring part = folder.substr(at + 1, end - at - 1);
        at = end;
        if (part.empty())
            continue;
        if (part == L"." || part == L"..") {
            code = ERROR_INVALID_NAME;
            return OwnHandle();
        }
        current = OpenFolderStep(folder.substr(0, end), code);
    }
    return current;
}

// The system's final name of an open object, for comparing where two handles lie.
std::wstring FinalName(HANDLE handle)
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
}

// The open file lies directly in the held folder (no folder above it was swapped meanwhile).
bool LiesIn(HANDLE file, HANDLE folder)
{
    const std::wstring fileName = FinalName(file);
    std::wstring folderName = FinalName(folder);
    if (fileName.empty() || folderName.empty())
        return false;
    if (!folderName.empty() && folderName.back() == kSeparator)
        folderName.pop_back();
    const size_t cut = fileName.rfind(kSeparator);
    return cut != std::wstring::npos && fileName.compare(0, cut, folderName) == 0 && cut == folderName.size();
}

// True when the lock is held, or when the file system keeps no locks (some network file
// systems): a job there runs unlocked, as it would anyway. False with the code set
// (ERROR_LOCK_VIOLATION: another job holds it).
bool LockFile(HANDLE handle, JobFileLock lock, int& code)
{
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (lock == JobFileLock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole))
        return true;
    const int error = LastCode();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return true;
    code = error;
    return false;
}

bool IsInUse(int code)
{
    return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION;
}

// The identity of what the name is now, looked at without following a reparse point.
std::optional<BY_HANDLE_FILE_INFORMATION> InfoOfName(const std::wstring& path, DWORD& error)
{
    OwnHandle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | kNoFollow, nullptr));
    if (!named.Valid()) {
        error = GetLastError();
        return std::nullopt;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = InfoOf(named.Get());
    error = info ? ERROR_SUCCESS : GetLastError();
    return info;
}

bool NameLeadsTo(const std::wstring& path, const JobFileIdentity& identity)
{
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = InfoOfName(path, error);
    if (!info)
        return false;
    const JobFileIdentity named = IdentityOf(*info);
    return named.device == identity.device && named.inode == identity.inode;
}

// A new file of that name in the held folder, never one already there, never through a link;
// opened with delete access, so that a failed job removes exactly the file it made.
OwnHandle CreateNewIn(HANDLE folder, const std::wstring& path, DWORD access, int& code)
{
    OwnHandle file(CreateFileW(path.c_str(), access | DELETE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr));
    if (!file.Valid()) {
        code = LastCode();
        return file;
    }
    if (!LiesIn(file.Get(), folder)) {
        code = ERROR_CANT_ACCESS_FILE;
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.Get(), FileDispositionInfo, &remove, sizeof remove);
        return OwnHandle();
    }
    return file;
}

// The job's handle to a file it made: without delete access, so that another job's plain open
// (one that shares no deleting) meets the lock and says so rather than a sharing violation.
// The handle the file was made with stays the one that removes it again on failure.
OwnHandle WithoutDelete(HANDLE made, int& code)
{
    OwnHandle held(ReOpenFile(made, GENERIC_READ | GENERIC_WRITE, kShareAll, 0));
    if (!held.Valid())
        code = LastCode();
    return held;
}

// Removes the file through its own handle (so only that very file), when the handle closes.
void RemoveOnClose(OwnHandle& file)
{
    FILE_DISPOSITION_INFO remove{TRUE};
    if (file.Valid())
        SetFileInformationByHandle(file.Get(), FileDispositionInfo, &remove, sizeof remove);
    file.Reset();
}

bool WriteAll(HANDLE handle, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const DWORD count = static_cast<DWORD>(std::min<size_t>(content.size() - done, DWORD{1} << 30));
        DWORD written = 0;
        if (!WriteFile(handle, content.data() + done, count, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

// Reads from the start of the file, at most maxBytes.
RegularFileContent ReadFrom(HANDLE handle, size_t maxBytes)
{
    RegularFileContent content{RegularFileRead::Read, {}};
    std::string buffer(kReadChunk, '\0');
    for (;;) {
        OVERLAPPED at{};
        const uint64_t position = content.bytes.size();
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), kReadChunk, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                return content;
            return {RegularFileRead::Failed, {}};
        }
        if (got == 0)
            return content;
        content.bytes.append(buffer.data(), got);
        if (content.bytes.size() > maxBytes)  // it grew while it was read
            return {RegularFileRead::TooLarge, {}};
    }
}

}  // namespace

void CJobFile::Close()
{
    if (m_fd >= 0)
        CloseHandle(AsHandle(m_fd));
    if (m_folderFd >= 0)
        CloseHandle(AsHandle(m_folderFd));
    m_fd = -1;
    m_folderFd = -1;
}

JobFileState CJobFile::OpenIn(bool mayBeMissing, int& code)
{
    const std::wstring path = SystemPath(m_path);
    const size_t cut = path.rfind(kSeparator);
    if (path.empty() || cut == std::wstring::npos || cut + 1 >= path.size() || cut < RootLength(path)) {
        code = ERROR_INVALID_NAME;
        return JobFileState::Failed;
    }
    const size_t slash = m_path.find_last_of("\\/");
    m_name = m_path.substr(slash + 1);
    if (m_name == "." || m_name == "..") {
        code = ERROR_DIRECTORY;
        return JobFileState::NotRegular;
    }
    OwnHandle folder = OpenFolderWithoutLinks(path.substr(0, cut), code);
    if (!folder.Valid())
        return JobFileState::FolderMissing;
    const std::optional<BY_HANDLE_FILE_INFORMATION> folderInfo = InfoOf(folder.Get());
    if (!folderInfo) {
        code = LastCode();
        return JobFileState::FolderMissing;
    }
    const JobFileIdentity folderIdentity = IdentityOf(*folderInfo);
    m_folderIdentity = FileIdentity{folderIdentity.device, folderIdentity.inode};

    // What the name is, looked at before the file is opened for its content.
    DWORD lookError = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> named = InfoOfName(path, lookError);
    if (!named) {
        code = static_cast<int>(lookError);
        if (!IsMissing(lookError))
            return IsInUse(code) ? JobFileState::InUse : JobFileState::Failed;
        if (!mayBeMissing)
            return JobFileState::Missing;
        m_folderFd = AsInt(folder.Release());
        return JobFileState::Held;
    }
    if ((named->dwFileAttributes & kNotPlain) != 0)
        return JobFileState::NotRegular;
    const DWORD access = m_lock == JobFileLock::Exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    OwnHandle file(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | kNoFollow,
                            nullptr));
    if (!file.Valid()) {
        code = LastCode();
        if (IsMissing(static_cast<DWORD>(code)))
            return JobFileState::Changed;
        return IsInUse(code) ? JobFileState::InUse : JobFileState::Failed;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> opened = InfoOf(file.Get());
    if (!opened) {
        code = LastCode();
        return JobFileState::Failed;
    }
    const JobFileIdentity identity = IdentityOf(*opened);
    const JobFileIdentity looked = IdentityOf(*named);
    // Swapped between the look and the open, or not in the folder that was resolved.
    if (!IsPlainFile(file.Get(), *opened) || looked.device != identity.device || looked.inode != identity.inode ||
        !LiesIn(file.Get(), folder.Get()))
        return JobFileState::Changed;
    if (!LockFile(file.Get(), m_lock, code))
        return IsInUse(code) ? JobFileState::InUse : JobFileState::Failed;
    // A job that held the file until it replaced it under the name: the lock is on a file
    // that the name no longer leads to.
    if (!NameLeadsTo(path, identity))
        return JobFileState::Changed;
    m_identity = identity;
    m_fd = AsInt(file.Release());
    m_folderFd = AsInt(folder.Release());
    return JobFileState::Held;
}

int64_t CJobFile::Size() const
{
    LARGE_INTEGER size{};
    if (m_fd < 0 || !GetFileSizeEx(AsHandle(m_fd), &size))
        return -1;
    return size.QuadPart;
}

bool CJobFile::StillNamed() const
{
    if (m_folderFd < 0)
        return false;
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> named = InfoOfName(SystemPath(m_path), error);
    if (!named)
        return m_fd < 0 && IsMissing(error);
    const JobFileIdentity identity = IdentityOf(*named);
    return m_fd >= 0 && identity.device == m_identity.device && identity.inode == m_identity.inode;
}

JobFileState CJobFile::Create(int& code)
{
    if (m_folderFd < 0) {
        code = ERROR_INVALID_HANDLE;
        return JobFileState::Failed;
    }
    if (m_fd >= 0)
        return JobFileState::Held;
    OwnHandle file = CreateNewIn(AsHandle(m_folderFd), SystemPath(m_path), GENERIC_READ | GENERIC_WRITE, code);
    if (!file.Valid())
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? JobFileState::Changed
                                                                         : JobFileState::Failed;
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = InfoOf(file.Get());
    if (!info) {
        code = LastCode();
        RemoveOnClose(file);
        return JobFileState::Failed;
    }
    OwnHandle held = WithoutDelete(file.Get(), code);
    if (!held.Valid()) {
        RemoveOnClose(file);
        return JobFileState::Failed;
    }
    if (!LockFile(held.Get(), m_lock, code)) {
        RemoveOnClose(file);
        return IsInUse(code) ? JobFileState::InUse : JobFileState::Failed;
    }
    // The file's name is durable before anything is written into it.
    if (!FlushFileBuffers(held.Get())) {
        code = LastCode();
        held.Reset();
        RemoveOnClose(file);
        return JobFileState::Failed;
    }
    m_identity = IdentityOf(*info);
    m_fd = AsInt(held.Release());
    return JobFileState::Held;
}

RegularFileContent CJobFile::Read(size_t maxBytes) const
{
    const int64_t size = Size();
    if (size < 0)
        return {RegularFileRead::Failed, {}};
    if (static_cast<uint64_t>(size) > maxBytes)
        return {RegularFileRead::TooLarge, {}};
    return ReadFrom(AsHandle(m_fd), maxBytes);
}

std::string CJobFile::Replace(const std::string& content)
{
    if (m_folderFd < 0)
        return FileError("cannot write", m_path, ERROR_INVALID_HANDLE);
    const std::string temporaryPath = m_path + kTemporarySuffix;
    const std::wstring temporary = SystemPath(temporaryPath);
    const std::wstring path = SystemPath(m_path);
    int code = 0;
    OwnHandle made = CreateNewIn(AsHandle(m_folderFd), temporary, GENERIC_READ | GENERIC_WRITE, code);
    if (!made.Valid()) {
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return temporaryPath + " is in the way: remove it first";
        return FileError("cannot create", temporaryPath, static_cast<DWORD>(code));
    }
    OwnHandle file = WithoutDelete(made.Get(), code);
    if (!file.Valid() || !LockFile(file.Get(), m_lock, code) || !WriteAll(file.Get(), content) ||
        !FlushFileBuffers(file.Get())) {
        code = code != 0 ? code : LastCode();
        file.Reset();
        RemoveOnClose(made);
        return FileError(IsInUse(code) ? "another job holds" : "cannot write", temporaryPath,
                         static_cast<DWORD>(code));
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = InfoOf(file.Get());
    // The old file is let go first: Windows renames over a file only while nobody has it open.
    // Another job that takes it in between finds its name leading to the new file and lets
    // go again (Changed).
    const JobFileIdentity old = m_identity;
    if (m_fd >= 0)
        CloseHandle(AsHandle(m_fd));
    m_fd = -1;
    // Write-through: the rename itself is on the disk when the call returns.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = LastCode();
        file.Reset();
        RemoveOnClose(made);
        // The old file held again, if it is still there under its name and nobody took it.
        OwnHandle again(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr));
        int lockCode = 0;
        const std::optional<BY_HANDLE_FILE_INFORMATION> againInfo =
            again.Valid() ? InfoOf(again.Get()) : std::nullopt;
        if (againInfo && IdentityOf(*againInfo).SameFile(old) && LockFile(again.Get(), m_lock, lockCode))
            m_fd = AsInt(again.Release());
        return FileError("cannot rename to", m_path, static_cast<DWORD>(code));
    }
    if (info)
        m_identity = IdentityOf(*info);
    m_fd = AsInt(file.Release());
    made.Reset();
    return {};
}

std::string CJobFile::CheckReplaceable(const std::string& probe) const
{
    if (m_folderFd < 0)
        return FileError("cannot write", m_path, ERROR_INVALID_HANDLE);
    const std::string temporaryPath = m_path + kTemporarySuffix;
    int code = 0;
    OwnHandle file = CreateNewIn(AsHandle(m_folderFd), SystemPath(temporaryPath), GENERIC_WRITE, code);
    if (!file.Valid()) {
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return temporaryPath + " is in the way: remove it first";
        return FileError("cannot create", temporaryPath, static_cast<DWORD>(code));
    }
    const bool written = WriteAll(file.Get(), probe) && FlushFileBuffers(file.Get());
    const DWORD error = written ? ERROR_SUCCESS : GetLastError();
    RemoveOnClose(file);
    return written ? std::string() : FileError("cannot write", temporaryPath, error);
}

std::string CJobFile::ClearLeftover(const std::function<bool(const std::string&)>& isOwn, size_t maxBytes,
                                    bool& removed)
{
    removed = false;
    if (m_folderFd < 0)
        return {};
    const std::string temporaryPath = m_path + kTemporarySuffix;
    const std::wstring temporary = SystemPath(temporaryPath);
    const std::string inTheWay = temporaryPath + " is in the way: remove it first";
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> named = InfoOfName(temporary, error);
    if (!named)
        return IsMissing(error) ? std::string() : FileError("cannot look at", temporaryPath, error);
    const uint64_t bytes = (uint64_t{named->nFileSizeHigh} << 32) | named->nFileSizeLow;
    if ((named->dwFileAttributes & kNotPlain) != 0 || bytes > maxBytes)
        return inTheWay;
    OwnHandle file(CreateFileW(temporary.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | kNoFollow, nullptr));
    if (!file.Valid())
        return FileError("cannot open", temporaryPath, GetLastError());
    const std::optional<BY_HANDLE_FILE_INFORMATION> opened = InfoOf(file.Get());
    if (!opened || !IsPlainFile(file.Get(), *opened) || !LiesIn(file.Get(), AsHandle(m_folderFd)))
        return inTheWay;
    // A job that is replacing the file right now holds its new file exclusively.
    int code = 0;
    if (!LockFile(file.Get(), JobFileLock::Shared, code))
        return temporaryPath + " is in use by another job";
    const RegularFileContent content = ReadFrom(file.Get(), maxBytes);
    if (content.result == RegularFileRead::Failed)
        return FileError("cannot read", temporaryPath, GetLastError());
    if (content.result != RegularFileRead::Read || !isOwn(content.bytes))
        return inTheWay;
    RemoveOnClose(file);
    if (InfoOfName(temporary, error))
        return inTheWay;
    removed = true;
    return {};
}

}  // namespace platform
