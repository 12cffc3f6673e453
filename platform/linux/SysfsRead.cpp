// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/SysfsRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::linux_sysfs {
namespace {

// Reads sysfs and udev files into strings, numbers, lists and maps, and follows stacked block
// devices down to the disks beneath them. ReadNumber builds on ReadText, which trims what
// ReadBytes returns, so a failed read travels up as nullopt. PhysicalDisksOf starts CollectDisks,
// which calls itself for each slave and gathers the names in one shared vector. UdevProperties
// takes a root folder as prefix, while the disk walk uses fixed /sys paths.
constexpr const char* kBlankCharacters = " \t\r\n";
constexpr const char* kUdevData = "/run/udev/data/b";
constexpr int kMaxStackDepth = 16;  // device-mapper and md stacks are never this deep

void CollectDisks(const std::string& majorMinor, int depth, std::vector<std::string>& disks)
{
    // Bounds the recursion; a branch that goes deeper adds no disk, while the other branches still
    // count.
    if (depth > kMaxStackDepth)
        return;
    std::string device = RealPath("/sys/dev/block/" + majorMinor);
    if (device.empty())
        return;
    // The slaves folder belongs to the disk, so a partition path ending in sda/sda1 is cut back to
    // sda first.
    if (PathExists(device + "/partition"))
        device = device.substr(0, device.rfind('/'));
    const std::string disk = BaseName(device);
    const auto slaves = ListDirectory(device + "/slaves");
    if (!slaves || slaves->empty()) {
        // Two slaves can lead to the same disk, for instance an array built on sda1 and sda2; sda
        // is then kept once, at its first position.
        if (std::find(disks.begin(), disks.end(), disk) == disks.end())
            disks.push_back(disk);
        return;
    }
    for (const std::string& slave : *slaves) {
        // A slave may itself be a partition, and /sys/class/block has entries for partitions as
        // well as disks. One whose number cannot be read is skipped.
        if (const auto dev = ReadText("/sys/class/block/" + slave + "/dev"))
            CollectDisks(*dev, depth + 1, disks);
    }
}

}  // namespace

std::optional<std::string> ReadBytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> ReadText(const std::string& path)
{
    auto bytes = ReadBytes(path);
    if (!bytes)
        return std::nullopt;
    return Trimmed(*bytes);
}

std::optional<int64_t> ReadNumber(const std::string& path)
{
    const auto text = ReadText(path);
    if (!text || text->empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : *text) {
        // The bound is tested before multiplying: a value of at most 922337203685477579 still fits
        // after another digit, even a 9. A sign or an inner blank also makes the whole text
        // invalid.
        if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool PathExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path)
{
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    // readdir promises no order; sorting makes the result repeatable, and with it the order in
    // which CollectDisks visits slaves.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(kBlankCharacters);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kBlankCharacters);
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> UdevProperties(const std::string& root,
                                                  const std::string& majorMinor)
{
    std::map<std::string, std::string> properties;
    const auto data = ReadBytes(root + kUdevData + majorMinor);
    if (!data)
        return properties;
    size_t begin = 0;
    while (begin < data->size()) {
        size_t end = data->find('\n', begin);
        // A last line without a line end still counts.
        if (end == std::string::npos)
            end = data->size();
        const std::string_view line(data->data() + begin, end - begin);
        if (line.starts_with("E:")) {
            const auto equals = line.find('=');
            // Splits at the first equals sign, so the value may hold more of them: "E:ID_BUS=usb"
            // has it at 8, giving the key ID_BUS and the value usb. For a repeated key emplace
            // keeps the first value.
            if (equals != std::string_view::npos)
                properties.emplace(std::string(line.substr(2, equals - 2)),
                                   std::string(line.substr(equals + 1)));
        }
        begin = end + 1;
    }
    return properties;
}

std::vector<std::string> PhysicalDisksOf(const std::string& majorMinor)
{
    std::vector<std::string> disks;
    CollectDisks(majorMinor, 0, disks);
    return disks;
}

}  // namespace platform::linux_sysfs
