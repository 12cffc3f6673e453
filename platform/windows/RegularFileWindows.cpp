// SPDX-License-Identifier: GPL-3.0-or-later
// Small plain files on Windows: never a folder, a device or a pipe, never through a
// reparse point (a symbolic link or junction) the program did not make.
#include "platform/RegularFile.h"

#include "platform/ProgramFolder.h"

#include "platform/windows/SystemText.h"
#include "platform/windows/Win32Calls.h"

namespace platform {
namespace {

using win32::FileError;
using win32::Wide;

constexpr const char* kTemporarySuffix = ".new";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    bool Close()
    {
        const bool closed = !Valid() || CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE m_handle;
};

// The path names an existing object that is not an ordinary file (a folder, a link, a device).
bool IsOtherThanPlainFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool IsReparsePoint(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsPlainOpenFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool WriteAll(HANDLE handle, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const DWORD count = static_cast<DWORD>(std::min<size_t>(content.size() - done, DWORD{1} << 30));
        DWORD written = 0;
        if (!WriteFile(handle, content.data() + done, count, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// A new file, never one already there and never through a link in its place.
HANDLE CreateNew(const std::string& path)
{
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

RegularFileContent ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks)
{
    RegularFileContent content;
    // Reparse points are not followed either way: without <followLinks> one in the file's
    // place is refused as a link is (Failed), else as no plain file.
    if (!followLinks && IsReparsePoint(path))
        return content;
    if (IsOtherThanPlainFile(path)) {
        content.result = RegularFileRead::NotRegular;
        return content;
    }
    FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        content.result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? RegularFileRead::Missing
                                                                                        : RegularFileRead::Failed;
        return content;
    }
    if (!IsPlainOpenFile(file.Get())) {
        content.result = RegularFileRead::NotRegular;
        return content;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        return content;
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        content.result = RegularFileRead::TooLarge;
        return content;
    }
    content.bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < content.bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), content.bytes.data() + done, static_cast<DWORD>(content.bytes.size() - done), &read,
                      nullptr)) {
            content.bytes.clear();
            return content;
        }
        if (read == 0)
            break;  // the file became shorter meanwhile
        done += read;
    }
    content.bytes.resize(done);
    content.result = RegularFileRead::Read;
    return content;
}

bool CreateRegularFile(const std::string& path, const std::string& content, unsigned /*permissions*/)
{
    // Access follows the folder's inherited rights; there are no permission bits to set.
    FileHandle file(CreateNew(path));
    if (!file.Valid())
        return false;
    const bool written = WriteAll(file.Get(), content);
    if (file.Close() && written)
        return true;
    DeleteFileW(Wide(path).c_str());  // our own partial file; the caller reports the failure
    return false;
}

std::string ReplaceFileAtomically(const std::string& path, const std::string& content)
{
    if (IsOtherThanPlainFile(path))
        return path + " is not a regular file";
    const std::string temporary = path + kTemporarySuffix;
    if (IsOtherThanPlainFile(temporary))
        return temporary + " is in the way: remove it first";
    FileHandle file(CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid())
        return FileError("cannot create", temporary, GetLastError());
    if (!WriteAll(file.Get(), content) || !FlushFileBuffers(file.Get()) || !file.Close()) {
        const DWORD error = GetLastError();
        file.Close();
        DeleteFileW(Wide(temporary).c_str());
        return FileError("cannot write", temporary, error);
    }
    // Write-through: the rename itself is on the disk when the call returns.
    if (!MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(Wide(temporary).c_str());
        return FileError("cannot rename to", path, error);
    }
    return {};
}

std::string CheckReplaceable(const std::string& path)
{
    if (IsOtherThanPlainFile(path))
        return path + " is not a regular file";
    const std::string temporary = path + kTemporarySuffix;
    FileHandle file(CreateNew(temporary));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return temporary + " is in the way: remove it first";
        return FileError("cannot create", temporary, error);
    }
    file.Close();
    DeleteFileW(Wide(temporary).c_str());
    return {};
}

bool IsWritableFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    // The user's rights: the file opens for writing (nothing is written).
    FileHandle file(CreateFileW(Wide(path).c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.Valid();
}

// --- The program folder's files (settings, job logs) ---
// There is no run on another user's behalf: the program folder is the running user's own, so
// its files are read and written with the run's own rights.

RegularFileContent ReadFileInFolder(const std::string& path, size_t maxBytes)
{
    return ReadRegularFile(path, maxBytes, false);
}

bool ReplaceFileInFolder(const std::string& path, const std::string& content)
{
    if (IsOtherThanPlainFile(path))
        return false;
    // A read-only file stays as it is, even where its folder would let it be replaced.
    if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!IsWritableFile(path))
            return false;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // A stale temporary file goes first; the new one is made exclusively, so nothing already
    // under its name (a link, a folder) is written through.
    const std::wstring temporary = Wide(path + kTemporarySuffix);
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    FileHandle file(CreateNew(path + kTemporarySuffix));
    if (!file.Valid())
        return false;
    const bool written = WriteAll(file.Get(), content) && FlushFileBuffers(file.Get()) && file.Close();
    // Write-through: the rename itself is on the disk when the call returns.
    if (!written || !MoveFileExW(temporary.c_str(), Wide(path).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        file.Close();
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
