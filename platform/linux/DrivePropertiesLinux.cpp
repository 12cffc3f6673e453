// SPDX-License-Identifier: GPL-3.0-or-later
// The drive description of a Linux system: every whole disk in /sys/block, read from sysfs
// and, where a udev daemon keeps one, from its database.
#include "platform/DriveProperties.h"

#include "platform/DrivePaths.h"
#include "platform/linux/SysfsDriveSource.h"
#include "platform/linux/SysfsRead.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace platform {
namespace {

using namespace linux_sysfs;

constexpr int64_t kSysfsSectorBytes = 512;  // /sys/block/*/size always counts 512-byte units
constexpr int64_t kHeads = 255;
constexpr int64_t kSectorsPerTrack = 63;
constexpr int64_t kDefaultSectorBytes = 512;
constexpr const char* kScsiTypeOptical = "5";  // CD/DVD drives are not disks
constexpr const char* kAtaVendor = "ATA";      // libata's placeholder, not the drive's maker

constexpr const char* kRemovableMedia = "Removable Media";
constexpr const char* kExternalMedia = "External hard disk media";
constexpr const char* kFixedMedia = "Fixed hard disk media";

using UdevMap = std::map<std::string, std::string>;

std::string Text(const std::string& path) { return ReadText(path).value_or(""); }

std::string UdevValue(const UdevMap& udev, const std::string& key)
{
    const auto it = udev.find(key);
    return it == udev.end() ? std::string() : Trimmed(it->second);
}

std::string FirstNonEmpty(std::initializer_list<std::string> candidates)
{
    for (const std::string& candidate : candidates) {
        if (!candidate.empty())
            return candidate;
    }
    return {};
}

// Everything sysfs says about one whole disk, gathered once.
struct DiskFacts {
    std::string kernelName;
    std::string base;         // /sys/block/<name>
    std::string deviceDir;    // <base>/device; empty when there is none (loop, zram)
    std::string devicePath;   // the device's canonical sysfs path; empty when none
    std::string subsystem;    // "scsi", "nvme", "mmc", "virtio", ...
    std::string majorMinor;
    UdevMap udev;
    bool usb = false;
    bool loop = false;
    std::string backingFile;  // loop devices only

    std::string Attribute(const std::string& name) const
    {
        return deviceDir.empty() ? std::string() : Text(deviceDir + "/" + name);
    }
};

// A USB drive's serial number is the USB device's: the first ancestor with an idVendor.
std::string UsbSerial(const DiskFacts& disk)
{
    std::string dir = disk.devicePath;
    while (dir.size() > 1) {
        if (PathExists(dir + "/idVendor"))
            return Text(dir + "/serial");
        dir = dir.substr(0, dir.rfind('/'));
    }
    return {};
}

// The unit serial number page: 4 header bytes, then the serial number.
std::string VpdSerial(const DiskFacts& disk)
{
    if (disk.deviceDir.empty())
        return {};
    const auto page = ReadBytes(disk.deviceDir + "/vpd_pg80");
    constexpr size_t kHeaderBytes = 4;
    if (!page || page->size() <= kHeaderBytes)
        return {};
    const size_t length = (static_cast<unsigned char>((*page)[2]) << 8) |
                          static_cast<unsigned char>((*page)[3]);
    std::string serial = page->substr(kHeaderBytes, length);
    serial.erase(std::find(serial.begin(), serial.end(), '\0'), serial.end());
    return Trimmed(serial);
}

std::string Serial(const DiskFacts& disk)
{
    if (disk.loop)
        return {};
    std::string serial = FirstNonEmpty({
        disk.Attribute("serial"),          // NVMe, MMC
        Text(disk.base + "/serial"),       // virtio
        VpdSerial(disk),                   // SCSI, SATA, UAS
        UdevValue(disk.udev, "ID_SERIAL_SHORT"),
        disk.usb ? UsbSerial(disk) : std::string(),
    });
    // MMC reports its serial as a hexadecimal number.
    if (disk.subsystem == "mmc" && serial.starts_with("0x"))
        serial = serial.substr(2);
    return serial;
}

std::string Revision(const DiskFacts& disk)
{
    return FirstNonEmpty({disk.Attribute("rev"), disk.Attribute("firmware_rev"),
                          disk.Attribute("fwrev"), UdevValue(disk.udev, "ID_REVISION")});
}

std::string Vendor(const DiskFacts& disk)
{
    std::string vendor = FirstNonEmpty({disk.Attribute("vendor"), UdevValue(disk.udev, "ID_VENDOR")});
    // Numeric ids (virtio's "0x1af4") are no maker's name.
    if (vendor.starts_with("0x"))
        vendor.clear();
    return vendor;
}

std::string ModelOnly(const DiskFacts& disk)
{
    if (disk.loop)
        return BaseName(disk.backingFile);
    std::string model = FirstNonEmpty({disk.Attribute("model"), disk.Attribute("name")});
    if (model.empty()) {
        model = UdevValue(disk.udev, "ID_MODEL");
        std::replace(model.begin(), model.end(), '_', ' ');
    }
    return model;
}

// Vendor and model as shown; a disk the kernel gives no name falls back to its driver's name.
std::string DisplayModel(const DiskFacts& disk)
{
    const std::string vendor = Vendor(disk);
    const std::string model = ModelOnly(disk);
    const bool showVendor = !vendor.empty() && vendor != kAtaVendor && !model.starts_with(vendor);
    std::string shown = model;
    if (showVendor)
        shown = model.empty() ? vendor : vendor + " " + model;
    if (shown.empty() && !disk.deviceDir.empty())
        shown = BaseName(RealPath(disk.deviceDir + "/driver"));
    if (shown.empty())
        shown = disk.kernelName;
    return shown;
}

std::string Bus(const DiskFacts& disk)
{
    if (disk.loop)
        return "LOOP";
    if (disk.usb)
        return "USBSTOR";
    if (disk.subsystem.empty())
        return "BLOCK";
    std::string bus = disk.subsystem;
    std::transform(bus.begin(), bus.end(), bus.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return bus;
}

// The loop's backing file: its file system and inode, and the window into it.
std::string LoopIdentity(const DiskFacts& disk)
{
    std::string key = "loop:";
    std::string path = disk.backingFile;
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        key += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    else
        key += disk.backingFile;
    key += ":" + Text(disk.base + "/loop/offset") + ":" + Text(disk.base + "/loop/sizelimit");
    return key;
}

// Where the disk is attached, without the host adapter numbers that change on a re-plug.
std::string Location(const DiskFacts& disk)
{
    std::string location;
    size_t begin = 1;
    while (begin < disk.devicePath.size()) {
        size_t end = disk.devicePath.find('/', begin);
        if (end == std::string::npos)
            end = disk.devicePath.size();
        const std::string part = disk.devicePath.substr(begin, end - begin);
        if (part.size() > 4 && part.starts_with("host") &&
            std::all_of(part.begin() + 4, part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            break;
        location += "/" + part;
        begin = end + 1;
    }
    return location.empty() ? disk.kernelName : location;
}

std::string IdentityKey(const DiskFacts& disk)
{
    if (disk.loop)
        return LoopIdentity(disk);
    const std::string wwid = FirstNonEmpty({Text(disk.base + "/wwid"), disk.Attribute("wwid")});
    return wwid.empty() ? "path:" + Location(disk) : "wwid:" + wwid;
}

std::string MediaType(const DiskFacts& disk)
{
    if (Text(disk.base + "/removable") == "1")
        return kRemovableMedia;
    return disk.usb ? kExternalMedia : kFixedMedia;
}

std::optional<DiskFacts> GatherFacts(const std::string& root, const std::string& kernelName)
{
    DiskFacts disk;
    disk.kernelName = kernelName;
    disk.base = root + kSysBlock + "/" + kernelName;
    // Device-mapper and md devices are built on disks, not disks themselves.
    if (PathExists(disk.base + "/dm") || PathExists(disk.base + "/md"))
        return std::nullopt;
    // Hidden disks (the per-path nodes of multipath NVMe) have no device node.
    if (Text(disk.base + "/hidden") == "1")
        return std::nullopt;
    // Most disks of a machine may be loop devices, which have no device folder: its attributes
    // are not looked for one by one.
    if (PathExists(disk.base + "/device"))
        disk.deviceDir = disk.base + "/device";
    if (disk.Attribute("type") == kScsiTypeOptical)
        return std::nullopt;
    disk.majorMinor = Text(disk.base + "/dev");
    if (!disk.deviceDir.empty()) {
        disk.devicePath = RealPath(disk.deviceDir);
        disk.subsystem = BaseName(RealPath(disk.deviceDir + "/subsystem"));
    }
    disk.usb = disk.devicePath.find("/usb") != std::string::npos;
    disk.loop = PathExists(disk.base + "/loop") || kernelName.starts_with("loop");
    if (disk.loop)
        disk.backingFile = Text(disk.base + "/loop/backing_file");
    disk.udev = UdevProperties(root, disk.majorMinor);
    return disk;
}

DriveProperties Describe(const DiskFacts& disk, int driveNumber)
{
    DriveProperties drive;
    drive.Name = DrivePath(driveNumber);
    drive.Model = DisplayModel(disk);
    const int64_t bytes = ReadNumber(disk.base + "/size").value_or(0) * kSysfsSectorBytes;
    int64_t sectorBytes = ReadNumber(disk.base + "/queue/logical_block_size").value_or(0);
    if (sectorBytes <= 0)
        sectorBytes = kDefaultSectorBytes;
    drive.Size = std::to_string(bytes);
    drive.MediaType = MediaType(disk);
    drive.BytesPerSector = static_cast<uint32_t>(sectorBytes);
    const int64_t cylinders = bytes / (kHeads * kSectorsPerTrack * sectorBytes);
    drive.TotalCylinders = std::to_string(cylinders);
    drive.TotalSectors = std::to_string(cylinders * kHeads * kSectorsPerTrack);

    DeviceIdParts id;
    id.bus = Bus(disk);
    id.vendor = disk.loop ? "LINUX" : Vendor(disk);
    const std::string model = ModelOnly(disk);
    id.model = model.empty() ? drive.Model : model;
    id.revision = Revision(disk);
    id.serial = Serial(disk);
    id.identityKey = IdentityKey(disk);
    drive.PNPDeviceID = MakeDeviceId(id);
    return drive;
}

// The drives are the kernel's whole disks; without a readable /sys/block the system has no
// drive description to offer (LoadFailed).
class SysfsDriveSource final : public IDrivePropertySource {
public:
    SysfsDriveSource(std::string root, DriveNumberLookup driveNumberOf)
        : m_root(std::move(root)), m_driveNumberOf(std::move(driveNumberOf))
    {
    }

    DriveSourceStatus ReadDrives(std::vector<DriveProperties>& drives) override
    {
        drives.clear();
        const auto names = ListDirectory(m_root + kSysBlock);
        if (!names)
            return DriveSourceStatus::LoadFailed;
        std::vector<std::pair<int, DriveProperties>> numbered;
        for (const std::string& name : *names) {
            const auto disk = GatherFacts(m_root, name);
            if (!disk)
                continue;
            const auto driveNumber = m_driveNumberOf(name);
            if (!driveNumber)
                continue;  // gone while we looked
            numbered.emplace_back(*driveNumber, Describe(*disk, *driveNumber));
        }
        // Drive numbers grow as disks appear: the oldest disk comes first.
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : numbered)
            drives.push_back(std::move(entry.second));
        return DriveSourceStatus::Ready;
    }

private:
    std::string m_root;
    DriveNumberLookup m_driveNumberOf;
};

}  // namespace

std::unique_ptr<IDrivePropertySource> MakeSysfsDriveSource(std::string root,
                                                           DriveNumberLookup driveNumberOf)
{
    return std::make_unique<SysfsDriveSource>(std::move(root), std::move(driveNumberOf));
}

IDrivePropertySource& SystemDrivePropertySource()
{
    static const std::unique_ptr<IDrivePropertySource> source =
        MakeSysfsDriveSource("", [](const std::string& kernelName) {
            return DriveNumberForKernelName(kernelName);
        });
    return *source;
}

}  // namespace platform
