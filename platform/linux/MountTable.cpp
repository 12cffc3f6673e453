// SPDX-License-Identifier: GPL-3.0-or-later
// The mount table of this process, read from /proc/self/mountinfo.
#include "platform/linux/MountTable.h"

#include "platform/linux/SysfsRead.h"

#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform::linux_mounts {
namespace {

// Turns the kernel's text table of mounts into MountEntry records and works out which block device
// a mount sits on. ReadMounts loads the table in one go and hands it line by line to
// ParseMountLine, which splits a line with Fields and decodes its text columns with Unescape. A
// line that does not parse is dropped and the others still count. BlockDeviceOfMount works from an
// entry alone and answers in the same form as MajorMinor.
constexpr const char* kMountInfo = "/proc/self/mountinfo";

// Undoes mountinfo's octal escapes ("\040" for a blank).
std::string Unescape(std::string_view text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // The first digit stops at 3 so that the value fits a byte: \040 gives 0*64 + 4*8 + 0
            // = 32, a blank. A backslash without three such digits after it is kept as it stands.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                result += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// The views point into the caller's text, which must outlive them; a run of blanks yields no empty
// field.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t begin = 0;
    while (begin < line.size()) {
        size_t end = line.find(' ', begin);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > begin)
            fields.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

std::optional<MountEntry> ParseMountLine(std::string_view line)
{
    // id parent major:minor root mount-point options [optional...] - type source options
    const auto fields = Fields(line);
    if (fields.size() < 7)
        return std::nullopt;
    MountEntry entry;
    const std::string_view device = fields[2];
    const auto colon = device.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // stoul throws on a part without digits or out of range; the catch turns that into a skipped
    // line.
    try {
        entry.major = static_cast<unsigned>(std::stoul(std::string(device.substr(0, colon))));
        entry.minor = static_cast<unsigned>(std::stoul(std::string(device.substr(colon + 1))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    // The optional fields vary in number, so the dash is searched for from index 6. With one
    // optional field it is at 7, the type at 8 and the source at 9; the bound keeps both reads
    // inside the vector.
    for (size_t i = 6; i + 2 < fields.size(); ++i) {
        if (fields[i] == "-") {
            entry.type = Unescape(fields[i + 1]);
            entry.source = Unescape(fields[i + 2]);
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<MountEntry> ReadMounts()
{
    std::vector<MountEntry> mounts;
    const auto text = linux_sysfs::ReadBytes(kMountInfo);
    if (!text)
        return mounts;
    size_t begin = 0;
    while (begin < text->size()) {
        size_t end = text->find('\n', begin);
        if (end == std::string::npos)
            end = text->size();
        if (auto entry = ParseMountLine(std::string_view(*text).substr(begin, end - begin)))
            mounts.push_back(std::move(*entry));
        begin = end + 1;
    }
    return mounts;
}

std::string MajorMinor(dev_t device)
{
    return std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
}

// The block device a mount's file system lives on; nullopt for tmpfs, network shares and
// the like. File systems with anonymous device numbers (btrfs) name their device as source.
std::optional<std::string> BlockDeviceOfMount(const MountEntry& mount)
{
    if (mount.major != 0)
        return std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    struct stat info {};
    // Reached only for major 0. A source such as "tmpfs" or "server:/share" has no leading slash
    // and is ruled out before stat.
    if (!mount.source.starts_with('/') || ::stat(mount.source.c_str(), &info) != 0 ||
        !S_ISBLK(info.st_mode))
        return std::nullopt;
    return MajorMinor(info.st_rdev);
}

}  // namespace platform::linux_mounts
