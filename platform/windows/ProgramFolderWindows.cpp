// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder on Windows: the executable's folder while it takes new files, else
// %LOCALAPPDATA%\Mirrorwell. There is no run on another user's behalf to account for.
#include "platform/ProgramFolder.h"

#include "platform/windows/Win32Calls.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace platform {
namespace {

using win32::Utf8;
using win32::Wide;

// Works out where the program keeps its files and opens files for writing. Paths are handled as
// wide strings for the Windows calls and handed out as UTF-8. Each request for the program folder
// looks up the executable again and tries a real file beside it, so nothing is cached and the
// answer can change while the program runs. ProgramFile follows that choice, while ProgramDataFile
// stays beside the executable whether or not that folder takes files.
constexpr const wchar_t* kStateFolderName = L"Mirrorwell";
constexpr const wchar_t* kLocalAppData = L"LOCALAPPDATA";
constexpr const wchar_t* kWriteProbe = L"\\.mirrorwell-write-probe";

std::wstring ExecutablePathWide()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A result equal to the buffer size means the path was cut off, so only a shorter one is
        // complete: with room for 260 characters, 259 is accepted and 260 leads to another try
        // with 520.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);  // cut off: try a longer buffer
    }
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut);
}

// The folder takes a new file: one is made and removed again at once.
bool TakesNewFiles(const std::wstring& folder)
{
    // The process id keeps two running copies from meeting on one name, as CREATE_NEW fails where
    // the file exists.
    const std::wstring probe = folder + kWriteProbe + std::to_wstring(GetCurrentProcessId());
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::wstring LocalStateFolder()
{
    wchar_t base[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(kLocalAppData, base, MAX_PATH);
    // Zero means unset or empty; for a value that does not fit, the call returns the size it
    // needs, so base holds no usable path either way.
    if (length == 0 || length >= MAX_PATH)
        return {};
    const std::wstring folder = std::wstring(base) + L"\\" + kStateFolderName;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return folder;
}

}  // namespace

std::string ExecutablePath()
{
    return Utf8(ExecutablePathWide());
}

std::string ProgramFolder()
{
    const std::wstring beside = FolderOf(ExecutablePathWide());
    if (TakesNewFiles(beside))
        return Utf8(beside);
    const std::wstring state = LocalStateFolder();
    // With neither place usable the executable's folder is still returned: callers get a path, but
    // no promise that it takes writes.
    return Utf8(state.empty() ? beside : state);
}

std::string ProgramFile(const std::string& fileName)
{
    return ProgramFolder() + "\\" + fileName;
}

std::string ProgramDataFile(const std::string& fileName)
{
    return Utf8(FolderOf(ExecutablePathWide())) + "\\" + fileName;
}

std::optional<UserAccount> InvokingUser()
{
    return std::nullopt;
}

std::string StateFolderOf(const UserAccount& /*user*/, std::string* /*problem*/)
{
    return {};
}

std::FILE* OpenFileForWrite(const std::string& path, bool append)
{
    // Opened as the link itself, if it is one, so that it can be refused rather than followed.
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    FILE_END_OF_FILE_INFO empty{};
    // OPEN_ALWAYS leaves existing content alone, so the file is emptied only once it is known to
    // be plain, and a refused target keeps its data.
    if (!plain || (!append && !SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty))) {
        CloseHandle(handle);
        errno = plain ? EIO : ELOOP;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (append ? _O_APPEND : 0) | _O_BINARY);
    // Until the descriptor exists the handle must be closed here; afterwards the descriptor owns
    // it.
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, append ? "ab" : "wb");
    if (!file)
        _close(fd);  // closes the handle too
    return file;
}

}  // namespace platform
