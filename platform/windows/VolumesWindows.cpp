// SPDX-License-Identifier: GPL-3.0-or-later
// Volume services on Windows. A path's volume is found by its volume path ("E:\", or a folder
// a volume is mounted at) and its volume name; the disks under a volume by its disk extents.
// A volume is known again after a re-plug by its serial number, the text "%Xd" of
// GetVolumeInformationW (upper-case hexadecimal digits and the letter d).
#include "platform/Volumes.h"

#include "platform/windows/DiskVolumes.h"
#include "platform/windows/Win32Calls.h"

#include <cstdio>
#include <cctype>

namespace platform {
namespace {

using win32::Utf8;
using win32::Wide;

// Each question about a path is answered by reducing it to a volume root first: the path is made
// absolute, cut back to the nearest folder that exists, and the root of that folder gives the
// volume name, the serial number and the disks. The lookups from a serial go the other way: they
// walk the drive-letter roots and compare serial texts. Nothing is kept between calls, so each
// answer reflects the volumes mounted at that moment. Failures come back as empty values or an
// error code.
constexpr const char* kSerialIdentityPrefix = "SERIAL=";
// 4294967295, one byte short of 4 GiB: the largest size a 32-bit length field can hold.
constexpr int64_t kFatMaxFileBytes = (int64_t{1} << 32) - 1;
constexpr int64_t kMaxPathCharacters = 32767;  // with the "\\?\" prefix
constexpr DWORD kNameBuffer = MAX_PATH + 1;

std::wstring WithBackslashes(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

std::wstring FullPath(const std::wstring& path)
{
    // With no buffer the call returns the size needed including the ending zero, and the second
    // call returns the length without it: "C:\a" gives 5, then 4.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // A result that does not fit means the full path grew between the two calls, for example after
    // a change of the current directory; the buffer then holds no usable path.
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

// The path itself when it exists, else the nearest folder above it that does.
std::wstring NearestExisting(const std::string& path)
{
    std::wstring at = FullPath(WithBackslashes(Wide(path)));
    // With only "E:\" present, "E:\a\b.img" is cut at 4 to "E:\a", then at 2 to "E:\", where the
    // loop ends.
    while (!at.empty() && GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t cut = at.find_last_of(L'\\');
        // For an absent drive the climb arrives at "E:\", whose last backslash is its last
        // character. Without this exit the cut below would give the same text again and the loop
        // would not end.
        if (cut == std::wstring::npos || cut + 1 == at.size())
            return {};
        at.resize(cut == 2 && at[1] == L':' ? cut + 1 : cut);  // "E:\" keeps its backslash
    }
    return at;
}

// The volume path ("E:\", with the trailing backslash) of an existing path.
std::wstring VolumeRootOf(const std::wstring& existing)
{
    wchar_t root[kNameBuffer] = {};
    if (existing.empty() || !GetVolumePathNameW(existing.c_str(), root, kNameBuffer))
        return {};
    return root;
}

// The root must keep its trailing backslash, which the system call requires. Empty when the root
// has no volume name, as for a network share.
std::wstring VolumeNameOf(const std::wstring& root)
{
    wchar_t name[kNameBuffer] = {};
    if (root.empty() || !GetVolumeNameForVolumeMountPointW(root.c_str(), name, kNameBuffer))
        return {};
    return name;
}

std::string WithoutTrailingBackslash(std::string text)
{
    // "E:\" becomes "E:" and "E:\Data\" becomes "E:\Data"; a lone backslash stays.
    if (text.size() > 1 && text.back() == '\\')
        text.pop_back();
    return text;
}

// The serial text of the volume at that root; empty when the system does not give one.
std::string SerialTextOf(const std::wstring& root)
{
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return {};
    char text[16] = {};
    // Serial 0x0000ABCD gives "ABCDd", without leading zeros. At most 8 digits, the d and the
    // ending zero are written, so 16 characters are enough. The lookups compare this text exactly,
    // so its form must stay the same everywhere.
    std::snprintf(text, sizeof text, "%Xd", static_cast<unsigned>(serial));
    return text;
}

// The drive-letter roots "A:\" to "Z:\" that name a volume now.
std::vector<std::wstring> LetterRoots()
{
    std::vector<std::wstring> roots;
    // Bit 0 stands for A:, bit 2 for C:. A failed call returns 0 and so gives an empty list.
    const DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (letters & (DWORD{1} << i))
            roots.push_back(std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\");
    }
    return roots;
}

}  // namespace

DiskOfPath DriveNumberOfPath(const std::string& path)
{
    DiskOfPath result;
    const std::wstring root = VolumeRootOf(NearestExisting(path));
    if (root.empty()) {
        result.error = VolumeError::VolumeNotFound;
        return result;
    }
    // Tested before the volume name is asked for: a network share has none, and would otherwise be
    // reported as VolumeNotFound instead of NotOnDisk.
    if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        result.error = VolumeError::NotOnDisk;
        return result;
    }
    const std::wstring volume = VolumeNameOf(root);
    if (volume.empty()) {
        result.error = VolumeError::VolumeNotFound;
        return result;
    }
    const std::vector<int> disks = win32::DisksOfVolume(volume);
    if (disks.empty()) {
        result.error = VolumeError::NotOnDisk;
        return result;
    }
    // A volume can span several disks: disks 1 and 2 give driveNumber 1 and otherDriveNumbers {2}.
    result.driveNumber = disks.front();
    result.otherDriveNumbers.assign(disks.begin() + 1, disks.end());
    return result;
}

// Works for a file not yet created, since the nearest existing folder is asked. The figure is what
// the calling user may still write, which a quota can make smaller than the volume's free space.
std::optional<int64_t> FreeBytesOfPath(const std::string& path)
{
    const std::wstring existing = NearestExisting(path);
    ULARGE_INTEGER freeToCaller{};
    if (existing.empty() || !GetDiskFreeSpaceExW(existing.c_str(), &freeToCaller, nullptr, nullptr))
        return std::nullopt;
    return static_cast<int64_t>(freeToCaller.QuadPart);
}

// The disks under the volume that holds the Windows folder. An empty list means that they could
// not be determined, not that no drive is the system's.
std::vector<int> SystemDriveNumbers()
{
    wchar_t windows[kNameBuffer] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, kNameBuffer);
    // A length at or above the buffer size is the size needed, and the buffer then holds no path.
    if (length == 0 || length >= kNameBuffer)
        return {};
    const DiskOfPath disk = DriveNumberOfPath(Utf8(windows));
    if (disk.error != VolumeError::None)
        return {};
    std::vector<int> drives{disk.driveNumber};
    drives.insert(drives.end(), disk.otherDriveNumbers.begin(), disk.otherDriveNumbers.end());
    return drives;
}

int SystemDriveNumber()
{
    const std::vector<int> drives = SystemDriveNumbers();
    return drives.empty() ? -1 : drives.front();
}

std::optional<FileSystemInfo> FileSystemOfPath(const std::string& path)
{
    const std::wstring existing = NearestExisting(path);
    const std::wstring root = VolumeRootOf(existing);
    if (root.empty())
        return std::nullopt;
    wchar_t type[kNameBuffer] = {};
    DWORD maxComponent = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &maxComponent, nullptr, type, kNameBuffer))
        return std::nullopt;
    ULARGE_INTEGER freeToCaller{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(existing.c_str(), &freeToCaller, &total, nullptr))
        return std::nullopt;
    FileSystemInfo info;
    info.type = Utf8(type);
    // tolower is undefined for negative values, hence the cast to unsigned char. "FAT32" becomes
    // "fat32", the form the comparison below expects.
    for (char& c : info.type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    info.mountPoint = WithoutTrailingBackslash(Utf8(root));
    // Stays empty for a root without a volume name; the other details are still returned.
    info.source = Utf8(VolumeNameOf(root));
    info.totalBytes = static_cast<int64_t>(total.QuadPart);
    info.freeBytes = static_cast<int64_t>(freeToCaller.QuadPart);
    if (info.type == "fat" || info.type == "fat32" || info.type == "vfat")
        info.maxFileBytes = kFatMaxFileBytes;
    if (maxComponent != 0)
        info.maxNameBytes = maxComponent;
    info.maxPathBytes = kMaxPathCharacters;
    return info;
}

// The bare serial text, as MountPointOfVolume takes it. The identity from PlaceOfPath carries the
// "SERIAL=" prefix and belongs to MountOfFileSystem.
std::optional<std::string> VolumeIdOfPath(const std::string& path)
{
    const std::string serial = SerialTextOf(VolumeRootOf(NearestExisting(path)));
    if (serial.empty())
        return std::nullopt;
    return serial;
}

std::optional<std::string> MountPointOfVolume(const std::string& volumeId)
{
    for (const std::wstring& root : LetterRoots()) {
        // When two volumes share a serial, the first drive letter in the alphabet wins.
        if (SerialTextOf(root) == volumeId)
            return WithoutTrailingBackslash(Utf8(root));
    }
    return std::nullopt;
}

std::optional<FileSystemPlace> PlaceOfPath(const std::string& path)
{
    // The uncut path is kept beside the root, because the result must also name the parts that do
    // not exist yet.
    const std::wstring full = FullPath(WithBackslashes(Wide(path)));
    const std::wstring root = VolumeRootOf(NearestExisting(path));
    if (full.empty() || root.empty() || GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)
        return std::nullopt;
    const std::string serial = SerialTextOf(root);
    // substr throws when it starts past the end, so a path shorter than its root must stop here.
    if (serial.empty() || full.size() < root.size())
        return std::nullopt;
    FileSystemPlace place;
    place.identity = kSerialIdentityPrefix + serial;
    place.mountPoint = WithoutTrailingBackslash(Utf8(root));
    // The root's own backslash is cut off with it and put back here: "E:\img\a.bin" under "E:\"
    // gives "\img\a.bin".
    place.pathInFileSystem = "\\" + Utf8(full.substr(root.size()));
    return place;
}

// An onDrive of -1 accepts the volume on whichever disk it lies.
std::optional<FileSystemMount> MountOfFileSystem(const std::string& identity, int onDrive)
{
    if (!identity.starts_with(kSerialIdentityPrefix))
        return std::nullopt;
    const std::string serial = identity.substr(std::string_view(kSerialIdentityPrefix).size());
    for (const std::wstring& root : LetterRoots()) {
        if (SerialTextOf(root) != serial)
            continue;
        if (onDrive != -1) {
            // Volumes copied sector by sector carry the same serial, so the disk decides between
            // them. A match on another disk does not end the search.
            const DiskOfPath disk = DriveNumberOfPath(Utf8(root));
            if (disk.error != VolumeError::None || !disk.IsOn(onDrive))
                continue;
        }
        return FileSystemMount{WithoutTrailingBackslash(Utf8(root)), "/"};
    }
    return std::nullopt;
}

// Includes folders that volumes are mounted at, not just drive letters; a volume mounted nowhere
// adds nothing.
std::vector<std::string> MountPointsOnDrive(int driveNumber)
{
    std::vector<std::string> mountPoints;
    for (const win32::Volume& volume : win32::VolumesOnDisk(driveNumber)) {
        for (const std::wstring& path : volume.mountPaths)
            mountPoints.push_back(WithoutTrailingBackslash(Utf8(path)));
    }
    return mountPoints;
}

}  // namespace platform
