// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File-backed drives behind the Windows layer's Win32 calls (platform/windows/Win32Calls.h).
//
// A folder describes the drives; everything is read from it as the calls come, so that a test
// and a program it started (mirrorwell-cli with these drives) share one set of drives:
//   drive<n>.img     drive n: its sectors (512 bytes each; the length is the drive's size)
//   drive<n>.bad     sector numbers, one a line: a request that touches one fails, ERROR_CRC
//   drive<n>.gone    while it exists drive n is unplugged: it is not listed, does not open,
//                    and every request on a handle of it fails with ERROR_DEV_NOT_EXIST
//   drive<n>.pull    a sector number: the first read or write that reaches it unplugs
//                    drive n (drive<n>.gone is made) and fails as an unplugged drive's does
//   drive<n>.denied  drive n opens only without access rights (as for an ordinary user):
//                    an open for reading or writing fails with ERROR_ACCESS_DENIED
//   drive<n>.volume  drive n holds a volume; "busy" in it: the volume is in use and refuses
//                    its lock. Writes to drive n fail (ERROR_ACCESS_DENIED) until its
//                    volume is locked and dismounted, as on Windows
//   imagedisk        the disk number the real volumes (the test's own files) lie on
//   events.log       what the drives and volumes were asked: "lock <n>", "lock refused <n>",
//                    "dismount <n>", "unlock <n>" (its handle closed), "close <n>" (a
//                    handle of drive n opened for writing closed)
// Names of drives and volumes never reach the system: a drive that is not in the folder does
// not exist, whatever the machine has. Everything else (files, folders) goes on to Windows.
#include "platform/windows/Win32Calls.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mwtest {

class CFileBackedDrives final : public platform::win32::IWin32Calls {
public:
    static constexpr uint32_t kSectorBytes = 512;

    explicit CFileBackedDrives(std::wstring folder);
    ~CFileBackedDrives() override;
    CFileBackedDrives(const CFileBackedDrives&) = delete;
    CFileBackedDrives& operator=(const CFileBackedDrives&) = delete;

    HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
    BOOL Close(HANDLE handle) override;
    BOOL Read(HANDLE handle, void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) override;
    BOOL Write(HANDLE handle, const void* buffer, DWORD length, DWORD* done, OVERLAPPED* at) override;
    BOOL Flush(HANDLE handle) override;
    BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                 DWORD* returned) override;
    std::vector<platform::win32::DiskInterface> DiskInterfaces() override;
    std::vector<std::wstring> VolumeNames() override;
    std::vector<std::wstring> VolumeMountPaths(const std::wstring& volumeName) override;

    // The device instance id drive n is listed with (its serial number "MWTEST<n>").
    static std::string InstanceId(int drive);
    // The name of drive n's volume, "\\?\Volume{...}\".
    static std::wstring VolumeName(int drive);

private:
    enum class Kind { Drive, Volume, RealVolume };
    struct Entry {
        Kind kind;
        int drive;
        bool writable;
        bool locked = false;  // a volume handle that holds its volume's lock
    };

    std::wstring File(int drive, const wchar_t* suffix) const;
    bool Exists(const std::wstring& path) const;
    bool Gone(int drive) const;
    bool HasDrive(int drive) const;
    std::vector<int> Drives() const;
    std::vector<uint64_t> BadSectors(int drive) const;
    std::string Text(const std::wstring& path) const;
    void Note(const std::string& event);
    bool Find(HANDLE handle, Entry& entry);
    HANDLE Track(HANDLE real, Entry entry);
    BOOL Fail(DWORD code) const;
    BOOL DriveControl(const Entry& entry, HANDLE handle, DWORD code, void* out, DWORD outBytes, DWORD* returned);
    BOOL VolumeControl(const Entry& entry, HANDLE handle, DWORD code, void* out, DWORD outBytes, DWORD* returned);
    // Unplugs the drive when a request reaches its pull sector; true when it did.
    bool PulledBy(int drive, uint64_t first, uint64_t count);

    std::wstring m_folder;
    std::mutex m_lock;                 // guards m_handles and m_dismounted
    std::map<HANDLE, Entry> m_handles;
    std::map<int, bool> m_dismounted;  // per drive: its volume is locked and dismounted
    platform::win32::IWin32Calls* m_previous;
};

// The folder's files, for the tests that set drives up.
void WriteTextFile(const std::wstring& path, const std::string& text);
std::string ReadTextFile(const std::wstring& path);

}  // namespace mwtest
