// SPDX-License-Identifier: GPL-3.0-or-later
// The system's table of Win32 calls.
#include "platform/windows/Win32Calls.h"

#include <setupapi.h>

#include <atomic>
#include <memory>

namespace platform::win32 {
namespace {

// GUID_DEVINTERFACE_DISK, the device interface class of disks.
constexpr GUID kDiskInterfaceClass = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Carries out the table of Win32 calls on the real system and decides which table is in use.
// Handle operations go straight to Windows, while disks and volumes are gathered by enumerations
// that return what they found as lists. Calls() picks the installed table through one atomic
// pointer shared by the whole process, or the system's when that pointer is null. Installing does
// not transfer ownership, so a table must live as long as it is installed or still being used. The
// device list wrapper frees its list on every way out of the enumeration.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : m_set(set) {}
    ~DeviceInfoSet()
    {
        if (m_set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_set);
    }
    // Two owners would destroy the same list twice, so copying is ruled out.
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    HDEVINFO Get() const { return m_set; }
    bool Valid() const { return m_set != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO m_set;
};

std::wstring InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    DWORD needed = 0;
    // This call is expected to fail; it serves to learn the length in characters, ending zero
    // included.
    SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::wstring id(needed, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), needed, &needed))
        return {};
    // Drops the ending zero counted in the length. Left in, it would make the id unequal to the
    // same text from elsewhere.
    id.resize(wcsnlen(id.c_str(), id.size()));
    return id;
}

// Also fills the device record, which InstanceIdOf needs afterwards. The size is asked for first,
// in bytes, because the path at the record's end varies in length.
std::wstring InterfacePathOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData, SP_DEVINFO_DATA& device)
{
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, nullptr);
    // Catches a size query that failed and left 0, and keeps the allocation large enough for the
    // fixed part written below.
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return {};
    auto storage = std::make_unique<unsigned char[]>(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.get());
    // Must be the size of the fixed record, not of the whole allocation; the call rejects other
    // values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, needed, nullptr, &device))
        return {};
    return detail->DevicePath;
}

class SystemWin32Calls final : public IWin32Calls {
public:
    HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) override
    {
        return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    }
    BOOL Close(HANDLE handle) override { return CloseHandle(handle); }
    BOOL Read(HANDLE handle, void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) override
    {
        return ReadFile(handle, buffer, length, done, at);
    }
    BOOL Write(HANDLE handle, const void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) override
    {
        return WriteFile(handle, buffer, length, done, at);
    }
    BOOL Flush(HANDLE handle) override { return FlushFileBuffers(handle); }
    BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                 DWORD* returned) override
    {
        // No OVERLAPPED record is passed, so the handle should be one opened without
        // FILE_FLAG_OVERLAPPED.
        return DeviceIoControl(handle, code, in, inBytes, out, outBytes, returned, nullptr);
    }

    std::vector<DiskInterface> DiskInterfaces() override
    {
        std::vector<DiskInterface> disks;
        // The GUID names an interface class, which needs DIGCF_DEVICEINTERFACE; DIGCF_PRESENT
        // leaves out disks that are known but not connected.
        DeviceInfoSet set(SetupDiGetClassDevsW(&kDiskInterfaceClass, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!set.Valid())
            return disks;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            // SetupAPI checks this size to recognise the record, so it must be set before each
            // call.
            interfaceData.cbSize = sizeof interfaceData;
            // The normal end of the list shows as a failure too; whatever the error, the disks
            // found so far are returned.
            if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &kDiskInterfaceClass, index, &interfaceData))
                break;
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            DiskInterface disk;
            disk.devicePath = InterfacePathOf(set.Get(), interfaceData, device);
            // A disk without a path cannot be opened and is left out. One whose instance id cannot
            // be read stays in the list with an empty id.
            if (disk.devicePath.empty())
                continue;
            disk.instanceId = InstanceIdOf(set.Get(), device);
            disks.push_back(std::move(disk));
        }
        return disks;
    }

    std::vector<std::wstring> VolumeNames() override
    {
        std::vector<std::wstring> names;
        wchar_t name[MAX_PATH + 1] = {};
        HANDLE search = FindFirstVolumeW(name, MAX_PATH);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // The first name came with the search handle, so it is stored before the next is asked
        // for.
        do {
            names.emplace_back(name);
        } while (FindNextVolumeW(search, name, MAX_PATH));
        // A volume search has its own closing call; CloseHandle does not fit it.
        FindVolumeClose(search);
        return names;
    }

    std::vector<std::wstring> VolumeMountPaths(const std::wstring& volumeName) override
    {
        std::vector<std::wstring> paths;
        DWORD needed = 0;
        std::wstring buffer(MAX_PATH, L'\0');
        if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              &needed)) {
            // Just a buffer that was too short is worth a second try, with the length the system
            // reported. Other errors give an empty list.
            if (GetLastError() != ERROR_MORE_DATA || needed == 0)
                return paths;
            buffer.assign(needed, L'\0');
            if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), &needed))
                return paths;
        }
        // A list of texts, each ended by a zero, the list ended by an empty one.
        for (const wchar_t* at = buffer.c_str(); *at; at += wcslen(at) + 1)
            paths.emplace_back(at);
        return paths;
    }
};

SystemWin32Calls g_systemCalls;
// Null stands for the system's table. The pointer is not owned.
std::atomic<IWin32Calls*> g_installed{nullptr};

}  // namespace

IWin32Calls& Calls()
{
    // Loaded once, so that the test and the use see the same pointer even if another thread
    // installs a table in between.
    IWin32Calls* installed = g_installed.load();
    return installed ? *installed : g_systemCalls;
}

// The swap is one atomic step. It does not wait for calls already running in the previous table,
// so the caller must know these are finished before destroying it.
IWin32Calls* InstallCalls(IWin32Calls* calls)
{
    return g_installed.exchange(calls);
}

IWin32Calls& SystemCalls()
{
    return g_systemCalls;
}

std::wstring Wide(const std::string& text)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The length is passed explicitly, so no ending zero is counted and zeros inside the text
    // survive. The two bytes C3 A9 give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length) != length)
        return {};
    return wide;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The euro sign, one UTF-16 unit, gives a length of 3. The last two arguments must be null for
    // CP_UTF8.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                            nullptr) != length)
        return {};
    return narrow;
}

}  // namespace platform::win32
