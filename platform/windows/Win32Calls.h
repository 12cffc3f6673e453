// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Win32 calls through which the device layer, the drive inventory and the volume services
// reach drives and volumes, gathered behind one table. The system's table calls Windows
// itself; tests install a table that puts file-backed drives behind the same calls (their
// sectors, their answers to the device control requests, their errors), so that everything
// above it runs as it does on real drives. Every call keeps the Win32 contract: a failure
// returns FALSE (or INVALID_HANDLE_VALUE) with the reason in GetLastError().
#include <windows.h>

#include <string>
#include <vector>

namespace platform::win32 {

// One disk as the system's device setup lists it.
struct DiskInterface {
    std::wstring devicePath;  // the interface path to open
    std::wstring instanceId;  // the device instance id ("USBSTOR\DISK&VEN_...\<serial>&0")
};

class IWin32Calls {
public:
    virtual ~IWin32Calls() = default;
    // CreateFileW without security attributes or template.
    virtual HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
    virtual BOOL Close(HANDLE handle) = 0;
    // ReadFile and WriteFile at the offset the OVERLAPPED record carries.
    virtual BOOL Read(HANDLE handle, void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) = 0;
    virtual BOOL Write(HANDLE handle, const void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) = 0;
    virtual BOOL Flush(HANDLE handle) = 0;
    virtual BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                         DWORD* returned) = 0;
    // Every present disk (SetupAPI, the disk device interface class).
    virtual std::vector<DiskInterface> DiskInterfaces() = 0;
    // Every volume's name "\\?\Volume{...}\" (FindFirstVolumeW / FindNextVolumeW).
    virtual std::vector<std::wstring> VolumeNames() = 0;
    // The folders a volume is mounted at ("C:\"), GetVolumePathNamesForVolumeNameW.
    virtual std::vector<std::wstring> VolumeMountPaths(const std::wstring& volumeName) = 0;
};

// The installed table; until one is installed, the system's.
IWin32Calls& Calls();
// Installs a table (nullptr restores the system's); returns the previous one.
IWin32Calls* InstallCalls(IWin32Calls* calls);
// The system's own table, for tables that pass calls on.
IWin32Calls& SystemCalls();

// Closes a handle of the table when it goes.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = other.Release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset()
    {
        if (Valid())
            Calls().Close(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// UTF-8 and the system's UTF-16.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);

// A DeviceIoControl without input into a record; ERROR_SUCCESS, or the error code (an answer
// shorter than `minimumBytes` is ERROR_INVALID_DATA).
template <class Record>
DWORD QueryRecord(HANDLE handle, DWORD code, Record& record, DWORD minimumBytes = sizeof(Record))
{
    DWORD returned = 0;
    if (!Calls().Control(handle, code, nullptr, 0, &record, sizeof record, &returned))
        return GetLastError();
    return returned >= minimumBytes ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace platform::win32
