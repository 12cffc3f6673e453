// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer on Windows.
//
// Drives are the system's "\\.\PhysicalDriveN" objects: opened read-only and shared for
// reading, and for writing only after every volume on the disk has been locked and
// dismounted (the locks stay held while the drive is open). Raw disk handles are not cached
// by the system, so requests on a drive must be aligned to its sector size; a request that
// is not is refused with ERROR_INVALID_PARAMETER before it reaches the drive. Image files
// are ordinary files through the system's cache, named by full paths with the "\\?\" prefix
// so that long paths work. The read-back of --verify opens them anew after the job's flush;
// Windows offers no way to drop a file's cached pages, so those reads may come from the cache
// (a drive's never do).
#include "platform/DeviceIo.h"

#include "platform/DrivePaths.h"
#include "platform/RegularFile.h"
#include "platform/windows/DeviceErrors.h"
#include "platform/windows/DiskVolumes.h"
#include "platform/windows/SystemText.h"
#include "platform/windows/Win32Calls.h"

#include <winioctl.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace platform {
namespace win32 {

#ifndef ERROR_NO_SUCH_DEVICE
constexpr DWORD ERROR_NO_SUCH_DEVICE = 433;  // not in every SDK's headers
#endif

IoStatus ClassifyError(unsigned long code)
{
    const int number = static_cast<int>(code);
    switch (code) {
    case ERROR_SUCCESS:
        return IoStatus::Success();
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return IoStatus{IoError::NotFound, number};
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return IoStatus{IoError::DeviceGone, number};
    default:
        return IoStatus{IoError::Failed, number};
    }
}

}  // namespace win32

bool IsAccessDenied(int code)
{
    return code == ERROR_ACCESS_DENIED;
}

namespace {

using win32::Calls;
using win32::UniqueHandle;

constexpr size_t kPreferredRequestBytes = size_t{2} << 20;
constexpr unsigned kDriveRequestsInFlight = 2;
constexpr unsigned kFileRequestsInFlight = 1;
// The most one ReadFile or WriteFile moves; longer requests are split.
constexpr DWORD kMaxRequestBytes = DWORD{1} << 30;

IoStatus Failure(DWORD code)
{
    return win32::ClassifyError(code);
}

IoStatus LastFailure()
{
    const DWORD code = GetLastError();
    // A failed call that leaves no reason is still a failure.
    return Failure(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code);
}

OpenResult OpenFailure(DWORD code)
{
    return OpenResult{nullptr, Failure(code)};
}

class WindowsDevice final : public IDevice {
public:
    // `sectorSize` is the alignment a drive's requests need; 0 for a file.
    WindowsDevice(UniqueHandle handle, uint32_t sectorSize, win32::VolumeLocks locks = {})
        : m_locks(std::move(locks)), m_handle(std::move(handle)), m_sectorSize(sectorSize)
    {
    }

    IoStatus ReadAt(uint64_t offset, void* buffer, size_t length) override
    {
        return TransferWhole(offset, static_cast<unsigned char*>(buffer), length, ERROR_HANDLE_EOF,
                             [this](unsigned char* at, DWORD count, DWORD* done, OVERLAPPED* position) {
                                 return Calls().Read(m_handle.Get(), at, count, done, position);
                             });
    }

    IoStatus WriteAt(uint64_t offset, const void* buffer, size_t length) override
    {
        return TransferWhole(offset, static_cast<const unsigned char*>(buffer), length, ERROR_DISK_FULL,
                             [this](const unsigned char* at, DWORD count, DWORD* done, OVERLAPPED* position) {
                                 return Calls().Write(m_handle.Get(), at, count, done, position);
                             });
    }

    IoStatus Flush() override
    {
        if (!Calls().Flush(m_handle.Get()))
            return LastFailure();
        return IoStatus::Success();
    }

    IoStatus GetGeometry(DiskGeometry& geometry) override
    {
        if (!IsDrive())
            return Failure(ERROR_INVALID_FUNCTION);  // a geometry request on a file
        DISK_GEOMETRY_EX answer{};
        if (const DWORD error = win32::QueryRecord(m_handle.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, answer,
                                                   offsetof(DISK_GEOMETRY_EX, Data));
            error != ERROR_SUCCESS)
            return Failure(error);
        const DISK_GEOMETRY& disk = answer.Geometry;
        if (disk.BytesPerSector == 0 || disk.TracksPerCylinder == 0 || disk.SectorsPerTrack == 0)
            return Failure(ERROR_INVALID_DATA);
        geometry.bytesPerSector = disk.BytesPerSector;
        geometry.tracksPerCylinder = disk.TracksPerCylinder;
        geometry.sectorsPerTrack = disk.SectorsPerTrack;
        geometry.mediaType = static_cast<uint32_t>(disk.MediaType);
        const int64_t cylinderBytes =
            int64_t{disk.TracksPerCylinder} * disk.SectorsPerTrack * disk.BytesPerSector;
        geometry.cylinders = answer.DiskSize.QuadPart / cylinderBytes;
        return IoStatus::Success();
    }

    IoStatus GetSize(int64_t& bytes) override
    {
        if (IsDrive()) {
            GET_LENGTH_INFORMATION length{};
            if (const DWORD error = win32::QueryRecord(m_handle.Get(), IOCTL_DISK_GET_LENGTH_INFO, length);
                error != ERROR_SUCCESS)
                return Failure(error);
            bytes = length.Length.QuadPart;
            return IoStatus::Success();
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_handle.Get(), &size))
            return LastFailure();
        bytes = size.QuadPart;
        return IoStatus::Success();
    }

    TransferShape PreferredTransfers() const override
    {
        return {kPreferredRequestBytes, IsDrive() ? kDriveRequestsInFlight : kFileRequestsInFlight};
    }

    IoStatus SetLength(uint64_t bytes) override
    {
        if (IsDrive())
            return Failure(ERROR_INVALID_FUNCTION);  // a drive keeps its length
        if (bytes > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max()))
            return Failure(ERROR_FILE_TOO_LARGE);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
        if (!SetFileInformationByHandle(m_handle.Get(), FileEndOfFileInfo, &end, sizeof end))
            return LastFailure();
        return IoStatus::Success();
    }

private:
    bool IsDrive() const { return m_sectorSize != 0; }

    // Moves the whole length with positioned calls, resuming after partial transfers; a call
    // that moves nothing fails the transfer with `stalledCode`.
    template <class Byte, class Call>
    IoStatus TransferWhole(uint64_t offset, Byte* bytes, size_t length, DWORD stalledCode, Call call)
    {
        if (IsDrive()) {
            const auto address = reinterpret_cast<uintptr_t>(bytes);
            if (offset % m_sectorSize != 0 || length % m_sectorSize != 0 || address % m_sectorSize != 0)
                return Failure(ERROR_INVALID_PARAMETER);
        }
        size_t done = 0;
        while (done < length) {
            const uint64_t position = offset + done;
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            const DWORD count = static_cast<DWORD>(std::min<size_t>(length - done, kMaxRequestBytes));
            DWORD moved = 0;
            if (!call(bytes + done, count, &moved, &at)) {
                // The end of a file or drive reached before the length is no short success.
                if (GetLastError() == ERROR_HANDLE_EOF)
                    return Failure(stalledCode);
                return LastFailure();
            }
            if (moved == 0)
                return Failure(stalledCode);
            done += moved;
        }
        return IoStatus::Success();
    }

    // Declared first, so released last: the volumes stay locked until the drive is closed.
    win32::VolumeLocks m_locks;
    UniqueHandle m_handle;
    uint32_t m_sectorSize;
};

// The full path of a file name the caller gave, with backslashes and the "\\?\" prefix that
// lifts the length limit ("\\?\UNC\server\share\..." for a network path). Empty for a name
// that is no file path: a device (the "\\.\" namespace), a pipe.
std::wstring FilePath(const std::string& name)
{
    std::wstring wide = win32::Wide(name);
    if (wide.empty())
        return {};
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (wide.starts_with(L"\\\\.\\") || wide.starts_with(L"\\\\?\\"))
        return {};
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\')
        return {};
    return L"\\\\?\\" + full;
}

// An open file is an ordinary file: no folder, no device, no pipe.
bool IsOrdinaryFile(HANDLE handle)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

OpenResult OpenFile(const std::string& name, DWORD access, DWORD disposition, DWORD flags)
{
    const std::wstring path = FilePath(name);
    if (path.empty())
        return OpenFailure(ERROR_INVALID_NAME);
    UniqueHandle handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    disposition, flags, nullptr));
    if (!handle.Valid())
        return OpenResult{nullptr, LastFailure()};
    if (!IsOrdinaryFile(handle.Get()))
        return OpenFailure(ERROR_INVALID_FUNCTION);
    return OpenResult{std::make_unique<WindowsDevice>(std::move(handle), 0), IoStatus::Success()};
}

// Opens "\\.\PhysicalDrive<n>" and makes sure the object opened is that whole disk.
OpenResult OpenDrive(int driveNumber, DWORD access, DWORD flags, win32::VolumeLocks locks = {})
{
    UniqueHandle handle(Calls().Open(win32::Wide(DrivePath(driveNumber)), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, flags));
    if (!handle.Valid())
        return OpenResult{nullptr, LastFailure()};
    STORAGE_DEVICE_NUMBER number{};
    if (const DWORD error = win32::QueryRecord(handle.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, number);
        error != ERROR_SUCCESS)
        return OpenFailure(error);
    if (number.DeviceType != FILE_DEVICE_DISK || static_cast<int>(number.DeviceNumber) != driveNumber)
        return OpenFailure(ERROR_FILE_NOT_FOUND);
    DISK_GEOMETRY_EX geometry{};
    if (const DWORD error = win32::QueryRecord(handle.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, geometry,
                                               offsetof(DISK_GEOMETRY_EX, Data));
        error != ERROR_SUCCESS)
        return OpenFailure(error);
    if (geometry.Geometry.BytesPerSector == 0)
        return OpenFailure(ERROR_INVALID_DATA);
    return OpenResult{std::make_unique<WindowsDevice>(std::move(handle), geometry.Geometry.BytesPerSector,
                                                      std::move(locks)),
                      IoStatus::Success()};
}

class WindowsDeviceIo final : public IDeviceIo {
public:
    OpenResult OpenForRead(const std::string& name) override
    {
        if (!name.starts_with(kDevicePrefix) || name.size() == kDevicePrefix.size())
            return OpenFailure(ERROR_INVALID_NAME);
        const std::string rest = name.substr(kDevicePrefix.size());
        if (const std::optional<int> drive = ParseDrivePath(rest))
            return OpenDrive(*drive, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
        if (ParseDrivePath(rest + "0"))
            return OpenFailure(ERROR_FILE_NOT_FOUND);  // a drive name without a number: no such drive
        return OpenFile(rest, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    }

    OpenResult OpenDriveForWrite(const std::string& name) override
    {
        const std::optional<int> drive = name.starts_with(kDevicePrefix) ? ParseDrivePath(name) : std::nullopt;
        if (!drive)
            return OpenFailure(ERROR_INVALID_NAME);
        // Every file system on the disk is locked and dismounted first; one in use refuses.
        win32::VolumeLocks locks = win32::VolumeLocks::Take(*drive);
        if (locks.Error() != ERROR_SUCCESS)
            return OpenFailure(locks.Error());
        return OpenDrive(*drive, GENERIC_READ | GENERIC_WRITE, 0, std::move(locks));
    }

    OpenResult OpenImageForWrite(const std::string& name, ImageOpen mode) override
    {
        if (!name.starts_with(kLongPathPrefix) || name.size() == kLongPathPrefix.size())
            return OpenFailure(ERROR_INVALID_NAME);
        const DWORD disposition = mode == ImageOpen::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
        return OpenFile(name.substr(kLongPathPrefix.size()), GENERIC_READ | GENERIC_WRITE, disposition,
                        FILE_ATTRIBUTE_NORMAL);
    }

    // The job's image file as its checks held it: the device works through a duplicate of the
    // held handle, the same open file (so its lock, which the system enforces on every other
    // open of the file, lets it through); nothing is opened by name. Emptying it is the caller's.
    OpenResult OpenJobFile(const CJobFile& file, ImageOpen) override
    {
        const DWORD access = file.Lock() == JobFileLock::Exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        return OpenHeld(file, access);
    }

    // The held image read back: read-only, through the same open file (Windows has no cached
    // pages to drop, and another open of the file would meet the job's own lock).
    OpenResult OpenJobFileForVerify(const CJobFile& file) override { return OpenHeld(file, GENERIC_READ); }

    std::string ErrorText(int code) override { return win32::ErrorMessage(static_cast<DWORD>(code)); }

private:
    static OpenResult OpenHeld(const CJobFile& file, DWORD access)
    {
        if (!file.Exists())
            return OpenFailure(ERROR_FILE_NOT_FOUND);
        HANDLE duplicate = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), LongToHandle(file.Handle()), GetCurrentProcess(), &duplicate,
                             access, FALSE, 0))
            return OpenResult{nullptr, LastFailure()};
        UniqueHandle handle(duplicate);
        if (!IsOrdinaryFile(handle.Get()))
            return OpenFailure(ERROR_INVALID_FUNCTION);
        return OpenResult{std::make_unique<WindowsDevice>(std::move(handle), 0), IoStatus::Success()};
    }
};

}  // namespace

IDeviceIo& SystemDeviceIo()
{
    static WindowsDeviceIo io;
    return io;
}

}  // namespace platform
