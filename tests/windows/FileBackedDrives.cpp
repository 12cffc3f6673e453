// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/windows/FileBackedDrives.h"

#include "platform/DriveProperties.h"

#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace mwtest {
namespace {

using platform::win32::SystemCalls;
using platform::win32::Wide;

// Answers Win32 disk and volume calls from plain files in one folder, so that tests can read,
// write, lock and pull drives without hardware. The constructor installs the object as the current
// set of calls and the destructor puts the previous set back. Open recognises drive and volume
// names and records each handle with its kind in m_handles; later calls look the handle up there
// and pass unknown ones to SystemCalls. What a test arranges lies in files beside the image, such
// as .gone, .bad and .pull, while locks and dismounts are kept in memory under m_lock.
constexpr const wchar_t* kDrivePrefix = L"\\\\.\\physicaldrive";
constexpr const wchar_t* kInterfacePrefix = L"\\\\?\\mwtest#disk#";
constexpr const wchar_t* kVolumePrefix = L"\\\\?\\Volume{6d777465-7374-0000-0000-";
constexpr const wchar_t* kAnyVolumePrefix = L"\\\\?\\volume{";
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectorsPerTrack = 63;
// Full sharing lets several handles, also from another process, use the same file at once.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The drive number after a prefix, -1 when the rest is no plain number.
int NumberAfter(const std::wstring& name, const std::wstring& prefix, const wchar_t* end = L"")
{
    // Case is ignored for the prefix. Lowering works character by character, so the prefix has the
    // same length in the original name.
    if (!Lower(name).starts_with(Lower(prefix)))
        return -1;
    std::wstring rest = name.substr(prefix.size());
    const std::wstring ending = end;
    // With the prefix "drive" and the ending ".img", "drive12.img" leaves "12".
    if (!ending.empty()) {
        if (!rest.ends_with(ending))
            return -1;
        rest.resize(rest.size() - ending.size());
    }
    // Only digits, and at most twelve of them, get through, so stoll cannot throw. Twelve is also
    // the padded width that VolumeName writes.
    if (rest.empty() || rest.size() > 12 || !std::all_of(rest.begin(), rest.end(), iswdigit))
        return -1;
    const long long number = std::stoll(rest);
    return number > 9999 ? -1 : static_cast<int>(number);
}

}  // namespace

void WriteTextFile(const std::wstring& path, const std::string& text)
{
    // CREATE_ALWAYS empties an existing file, so afterwards it holds this text and nothing older.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write a test file");
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != text.size())
        throw std::runtime_error("cannot write a test file");
}

std::string ReadTextFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing file reads like an empty one; use Exists where the difference matters.
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

// Takes effect during construction. Each object restores the set it replaced, so nested objects
// must be destroyed in reverse order.
CFileBackedDrives::CFileBackedDrives(std::wstring folder)
    : m_folder(std::move(folder)), m_previous(platform::win32::InstallCalls(this))
{
}

CFileBackedDrives::~CFileBackedDrives()
{
    // The previous calls come back first; then the handles still open are closed directly, which
    // logs no events and leaves the map alone while it is walked.
    platform::win32::InstallCalls(m_previous);
    for (const auto& [handle, entry] : m_handles)
        CloseHandle(handle);
}

// DriveControl reports the same vendor, model and serial texts, so a change here belongs there
// too.
std::string CFileBackedDrives::InstanceId(int drive)
{
    platform::DeviceIdParts parts;
    parts.bus = "USBSTOR";
    parts.vendor = "Mirrorwell";
    parts.model = "Test Drive";
    parts.revision = "1.0";
    parts.serial = "MWTEST" + std::to_string(drive);
    return platform::MakeDeviceId(parts);
}

std::wstring CFileBackedDrives::VolumeName(int drive)
{
    wchar_t tail[16] = {};
    // Drive 3 gives "000000000003}\": twelve digits, the brace and the backslash, which with the
    // terminator is 15 of the 16 characters.
    swprintf(tail, 16, L"%012d}\\", drive);
    return std::wstring(kVolumePrefix) + tail;
}

std::wstring CFileBackedDrives::File(int drive, const wchar_t* suffix) const
{
    // All files of a drive share one stem: drive 3 has drive3.img, drive3.bad and so on.
    return m_folder + L"\\drive" + std::to_wstring(drive) + suffix;
}

bool CFileBackedDrives::Exists(const std::wstring& path) const
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CFileBackedDrives::Gone(int drive) const
{
    return Exists(File(drive, L".gone"));
}

bool CFileBackedDrives::HasDrive(int drive) const
{
    // Open passes -1 for a name it cannot parse, so negative numbers must count as missing. A
    // .gone file hides the drive although its image is still there.
    return drive >= 0 && Exists(File(drive, L".img")) && !Gone(drive);
}

std::vector<int> CFileBackedDrives::Drives() const
{
    std::vector<int> drives;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((m_folder + L"\\drive*.img").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return drives;
    do {
        // The search pattern also lets through names without a number, which NumberAfter rejects.
        const int drive = NumberAfter(found.cFileName, L"drive", L".img");
        if (drive >= 0 && !Gone(drive))
            drives.push_back(drive);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search order depends on the file system; sorting by number puts 9 before 10.
    std::sort(drives.begin(), drives.end());
    return drives;
}

std::string CFileBackedDrives::Text(const std::wstring& path) const
{
    return ReadTextFile(path);
}

std::vector<uint64_t> CFileBackedDrives::BadSectors(int drive) const
{
    std::vector<uint64_t> sectors;
    const std::string text = Text(File(drive, L".bad"));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // One decimal sector number per line, with empty lines skipped: "5", an empty line and
        // "12" give 5 and 12. The last line needs no line break, and text that is no number makes
        // stoull throw.
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty())
            sectors.push_back(std::stoull(line));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return sectors;
}

void CFileBackedDrives::Note(const std::string& event)
{
    const std::wstring log = m_folder + L"\\events.log";
    // Append access alone puts each write at the end of the file, whoever wrote last. A log that
    // cannot be opened is ignored, so it does not change the result of the call being noted.
    const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = event + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

bool CFileBackedDrives::Find(HANDLE handle, Entry& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_handles.find(handle);
    if (found == m_handles.end())
        return false;
    // Hands out a copy so that the caller can work without the lock; changes to the copy do not
    // reach m_handles.
    entry = found->second;
    return true;
}

HANDLE CFileBackedDrives::Track(HANDLE real, Entry entry)
{
    // A failed open is not recorded and goes back to the caller as it is.
    if (real == INVALID_HANDLE_VALUE)
        return real;
    std::lock_guard<std::mutex> guard(m_lock);
    // Windows reuses handle values, so assignment replaces an entry left under the same value.
    m_handles[real] = entry;
    return real;
}

BOOL CFileBackedDrives::Fail(DWORD code) const
{
    SetLastError(code);
    return FALSE;
}

HANDLE CFileBackedDrives::Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    const std::wstring lower = Lower(name);
    // A drive can be opened by its physical drive name or by the interface path that
    // DiskInterfaces lists.
    int drive = NumberAfter(name, kDrivePrefix);
    if (drive < 0)
        drive = NumberAfter(name, kInterfacePrefix);
    // A physical drive name with a malformed number ends here too and is not found. Passing it on
    // to SystemCalls could open a disk of the machine.
    if (drive >= 0 || lower.starts_with(kDrivePrefix)) {
        if (!HasDrive(drive)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // An open with no access rights still succeeds on a denied drive, so its properties can be
        // queried while reading and writing are refused.
        if (access != 0 && Exists(File(drive, L".denied"))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        const bool writable = (access & GENERIC_WRITE) != 0;
        // The image is opened readable whatever access was asked for, and the caller's sharing,
        // disposition and flags are not used. The entry keeps whether writing was asked for, which
        // Write and Close look at.
        const DWORD fileAccess = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        return Track(CreateFileW(File(drive, L".img").c_str(), fileAccess, kShareAll, nullptr, OPEN_EXISTING, 0,
                                 nullptr),
                     Entry{Kind::Drive, drive, writable});
    }
    // Volumes are opened without the final backslash that VolumeName adds; appending it makes both
    // forms parse alike.
    const int volumeDrive = NumberAfter(name + L"\\", kVolumePrefix, L"}\\");
    if (volumeDrive >= 0) {
        if (!HasDrive(volumeDrive) || !Exists(File(volumeDrive, L".volume"))) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Opened for reading only, even for a caller that wants to write: locking and dismounting
        // are tracked by the handle and do not touch this file.
        return Track(CreateFileW(File(volumeDrive, L".volume").c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr),
                     Entry{Kind::Volume, volumeDrive, false});
    }
    // Matches names such as "\\.\C:", which has six characters with the colon at index 5.
    const bool letterVolume = lower.size() == 6 && lower.starts_with(L"\\\\.\\") && lower[5] == L':';
    if (lower.starts_with(kAnyVolumePrefix) || letterVolume) {
        // A volume of the machine: it stands for the volume of the test's files, which lies on
        // the disk that "imagedisk" names. It is never opened itself.
        return Track(CreateFileW(m_folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                     Entry{Kind::RealVolume, -1, false});
    }
    return SystemCalls().Open(name, access, share, disposition, flags);
}

BOOL CFileBackedDrives::Close(HANDLE handle)
{
    Entry entry{};
    if (Find(handle, entry)) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The entry must go before CloseHandle: once the handle is closed, another thread may
            // get the same value from Open, and a later erase would drop the new entry.
            m_handles.erase(handle);
            // The volume counts as mounted again from here on, so further raw writes need a new
            // dismount.
            if (entry.locked)
                m_dismounted[entry.drive] = false;  // the lock goes with the handle
        }
        // Closing a read-only drive handle or an unlocked volume logs nothing.
        if (entry.locked)
            Note("unlock " + std::to_string(entry.drive));
        else if (entry.kind == Kind::Drive && entry.writable)
            Note("close " + std::to_string(entry.drive));
    }
    return CloseHandle(handle);
}

bool CFileBackedDrives::PulledBy(int drive, uint64_t first, uint64_t count)
{
    const std::wstring pull = File(drive, L".pull");
    const std::string text = Text(pull);
    if (text.empty())
        return false;
    const uint64_t sector = std::stoull(text);
    // The drive goes when an access reaches the sector or anything behind it. With 100 in the
    // file, sectors 92 to 99 still work, while an access to 96 to 103 or one starting at 200 pulls
    // the drive.
    if (sector >= first + count)
        return false;
    // Swapping .pull for .gone makes the pull happen once and last: later calls find the drive
    // missing for as long as .gone exists.
    DeleteFileW(pull.c_str());
    WriteTextFile(File(drive, L".gone"), "");
    return true;
}

BOOL CFileBackedDrives::Read(HANDLE handle, void* buffer, DWORD length, DWORD* done, OVERLAPPED* at)
{
    Entry entry{};
    if (!Find(handle, entry) || entry.kind != Kind::Drive)
        return SystemCalls().Read(handle, buffer, length, done, at);
    if (Gone(entry.drive))
        return Fail(ERROR_DEV_NOT_EXIST);
    // The position is joined from two halves: OffsetHigh 1 and Offset 512 make 4294967808.
    const uint64_t offset = at ? (uint64_t{at->OffsetHigh} << 32 | at->Offset) : 0;
    const uint64_t first = offset / kSectorBytes;
    // Rounds up, so a last sector read only in part counts as a whole one.
    const uint64_t count = (uint64_t{length} + kSectorBytes - 1) / kSectorBytes;
    // Comes before the bad sectors, so a read that meets both reports a missing drive and not a
    // read error.
    if (PulledBy(entry.drive, first, count))
        return Fail(ERROR_DEV_NOT_EXIST);
    // One bad sector fails the whole read and no data is delivered: with 100 listed, a read of 96
    // to 103 fails while 96 to 99 succeeds.
    for (const uint64_t bad : BadSectors(entry.drive)) {
        if (bad >= first && bad < first + count)
            return Fail(ERROR_CRC);
    }
    return ReadFile(handle, buffer, length, done, at);
}

BOOL CFileBackedDrives::Write(HANDLE handle, const void* buffer, DWORD length, DWORD* done, OVERLAPPED* at)
{
    Entry entry{};
    if (!Find(handle, entry) || entry.kind != Kind::Drive)
        return SystemCalls().Write(handle, buffer, length, done, at);
    if (Gone(entry.drive))
        return Fail(ERROR_DEV_NOT_EXIST);
    // The image is open for reading only in this case; the check gives the caller a fixed error
    // code.
    if (!entry.writable)
        return Fail(ERROR_ACCESS_DENIED);
    const uint64_t offset = at ? (uint64_t{at->OffsetHigh} << 32 | at->Offset) : 0;
    // Comes before the mount check, so even a write that a mounted volume would refuse can pull
    // the drive. The .bad list is not consulted for writes.
    if (PulledBy(entry.drive, offset / kSectorBytes, (uint64_t{length} + kSectorBytes - 1) / kSectorBytes))
        return Fail(ERROR_DEV_NOT_EXIST);
    bool mounted = false;
    if (Exists(File(entry.drive, L".volume"))) {
        std::lock_guard<std::mutex> guard(m_lock);
        // A drive not seen before gets a false entry here and so counts as mounted. To write raw
        // sectors a caller must dismount the volume first and, if it locked the volume, keep that
        // handle open while writing.
        mounted = !m_dismounted[entry.drive];
    }
    if (mounted)
        return Fail(ERROR_ACCESS_DENIED);  // a mounted volume's sectors are not written raw
    return WriteFile(handle, buffer, length, done, at);
}

BOOL CFileBackedDrives::Flush(HANDLE handle)
{
    Entry entry{};
    // Only a pulled drive is special; otherwise the image file itself is flushed.
    if (Find(handle, entry) && entry.kind == Kind::Drive && Gone(entry.drive))
        return Fail(ERROR_DEV_NOT_EXIST);
    return SystemCalls().Flush(handle);
}

BOOL CFileBackedDrives::Control(HANDLE handle, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                                DWORD* returned)
{
    Entry entry{};
    if (!Find(handle, entry))
        return SystemCalls().Control(handle, code, in, inBytes, out, outBytes, returned);
    // The input buffer is not passed on, so the answers below depend on the control code alone and
    // not on its parameters.
    if (entry.kind == Kind::Drive)
        return DriveControl(entry, handle, code, out, outBytes, returned);
    return VolumeControl(entry, handle, code, out, outBytes, returned);
}

namespace {

template <class Record>
BOOL Answer(const Record& record, void* out, DWORD outBytes, DWORD* returned)
{
    // The record is copied whole or not at all. The returned count is written only on success, so
    // callers must not use it after a failure.
    if (!out || outBytes < sizeof record) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, &record, sizeof record);
    *returned = sizeof record;
    return TRUE;
}

}  // namespace

BOOL CFileBackedDrives::DriveControl(const Entry& entry, HANDLE handle, DWORD code, void* out, DWORD outBytes,
                                     DWORD* returned)
{
    if (Gone(entry.drive))
        return Fail(ERROR_DEV_NOT_EXIST);
    LARGE_INTEGER size{};
    // The length of the image file is the size of the disk.
    if (!GetFileSizeEx(handle, &size))
        return FALSE;
    switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER number{};
        number.DeviceType = FILE_DEVICE_DISK;
        number.DeviceNumber = static_cast<DWORD>(entry.drive);
        return Answer(number, out, outBytes, returned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX geometry{};
        geometry.Geometry.BytesPerSector = kSectorBytes;
        geometry.Geometry.TracksPerCylinder = kHeads;
        geometry.Geometry.SectorsPerTrack = kSectorsPerTrack;
        geometry.Geometry.MediaType = FixedMedia;
        // Whole cylinders only: one has 255 * 63 = 16065 sectors, so an image of 20000 sectors
        // reports 1. DiskSize below keeps the exact size.
        geometry.Geometry.Cylinders.QuadPart = size.QuadPart / (kHeads * kSectorsPerTrack * kSectorBytes);
        geometry.DiskSize = size;
        return Answer(geometry, out, outBytes, returned);
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION length{};
        length.Length = size;
        return Answer(length, out, outBytes, returned);
    }
    // Success is the whole answer here, so no bytes are returned.
    case IOCTL_DISK_IS_WRITABLE:
        *returned = 0;
        return TRUE;
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        // The texts follow the descriptor in one record because the descriptor refers to them by
        // offsets from its own start.
        struct {
            STORAGE_DEVICE_DESCRIPTOR descriptor;
            char texts[64];
        } answer{};
        const char vendor[] = "Mirrorwell";
        const char product[] = "Test Drive";
        const std::string serial = "MWTEST" + std::to_string(entry.drive);
        const auto base = offsetof(decltype(answer), texts);
        // Each text has a fixed place 16 bytes after the one before and is copied with its
        // terminator. Vendor and product take 11 bytes each, and so does the serial of drive 9999,
        // the highest number.
        std::memcpy(answer.texts, vendor, sizeof vendor);
        std::memcpy(answer.texts + 16, product, sizeof product);
        std::memcpy(answer.texts + 32, serial.c_str(), serial.size() + 1);
        answer.descriptor.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
        // Covers the texts as well as the descriptor. Answer copies the whole record, so the
        // caller's buffer must have room for both.
        answer.descriptor.Size = sizeof answer;
        answer.descriptor.BusType = BusTypeUsb;
        answer.descriptor.VendorIdOffset = base;
        answer.descriptor.ProductIdOffset = base + 16;
        answer.descriptor.SerialNumberOffset = base + 32;
        return Answer(answer, out, outBytes, returned);
    }
    default:
        // Unknown codes stop here and are not tried on the image file, which would answer as a
        // file and not as a disk.
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL CFileBackedDrives::VolumeControl(const Entry& entry, HANDLE handle, DWORD code, void* out, DWORD outBytes,
                                      DWORD* returned)
{
    switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        int disk = entry.drive;
        // For a volume of the machine the disk number comes from the file "imagedisk": with 2 in
        // it, the test's files appear to lie on disk 2. Without that file the request fails.
        if (entry.kind == Kind::RealVolume) {
            const std::string text = Text(m_folder + L"\\imagedisk");
            if (text.empty())
                return Fail(ERROR_INVALID_FUNCTION);
            disk = std::stoi(text);
        }
        // Just the disk number is filled in; the extent's start and length stay zero.
        VOLUME_DISK_EXTENTS extents{};
        extents.NumberOfDiskExtents = 1;
        extents.Extents[0].DiskNumber = static_cast<DWORD>(disk);
        return Answer(extents, out, outBytes, returned);
    }
    case FSCTL_LOCK_VOLUME:
        // A .volume file that begins with "busy" acts like a volume in use. Volumes of the machine
        // are always refused and appear in the log as drive -1.
        if (entry.kind == Kind::RealVolume || Text(File(entry.drive, L".volume")).starts_with("busy")) {
            Note("lock refused " + std::to_string(entry.drive));
            return Fail(ERROR_ACCESS_DENIED);
        }
        Note("lock " + std::to_string(entry.drive));
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Set in the map because entry is only the caller's copy; Close finds the flag there
            // and ends the lock.
            m_handles[handle].locked = true;
        }
        *returned = 0;
        return TRUE;
    case FSCTL_DISMOUNT_VOLUME: {
        // Refused before anything is noted or changed, so a volume of the machine stays mounted.
        if (entry.kind == Kind::RealVolume)
            return Fail(ERROR_ACCESS_DENIED);
        Note("dismount " + std::to_string(entry.drive));
        std::lock_guard<std::mutex> guard(m_lock);
        // Holds for the drive and not just for this handle, so Write accepts raw sectors through
        // any writable handle. No lock is asked for, but only closing a locked handle resets the
        // mark.
        m_dismounted[entry.drive] = true;
        *returned = 0;
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

std::vector<platform::win32::DiskInterface> CFileBackedDrives::DiskInterfaces()
{
    std::vector<platform::win32::DiskInterface> disks;
    // Open parses the number back out of this path. Disks of the machine are left out, as
    // SystemCalls is not asked.
    for (const int drive : Drives())
        disks.push_back({kInterfacePrefix + std::to_wstring(drive), Wide(InstanceId(drive))});
    return disks;
}

std::vector<std::wstring> CFileBackedDrives::VolumeNames()
{
    // Unlike the disks, the machine's own volumes stay in the list; opening one gives a RealVolume
    // entry.
    std::vector<std::wstring> names = SystemCalls().VolumeNames();
    for (const int drive : Drives()) {
        if (Exists(File(drive, L".volume")))
            names.push_back(VolumeName(drive));
    }
    return names;
}

std::vector<std::wstring> CFileBackedDrives::VolumeMountPaths(const std::wstring& volumeName)
{
    // Compares case exactly, which suits the names that VolumeName builds.
    if (volumeName.starts_with(kVolumePrefix))
        return {};  // the drives' volumes are mounted nowhere
    return SystemCalls().VolumeMountPaths(volumeName);
}

}  // namespace mwtest
