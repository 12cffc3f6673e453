// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux drive description on made-up sysfs trees: the disks a test machine does not
// have (SATA, USB sticks and disks, NVMe), what is left out, and udev's database.
#include "platform/linux/SysfsDriveSource.h"

#include "inventory/DriveIdentity.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using platform::DriveProperties;
using Attributes = std::map<std::string, std::string>;

// A sysfs (and udev database) tree in a temporary folder.
class FakeSystem {
public:
    // Makes an empty tree under a random name, so the temporary folder can hold several at once.
    // The tree has no disks until Disk adds them.
    FakeSystem()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("mw-fake-sysfs-" + std::to_string(random()));
        fs::create_directories(m_root / "sys/block");
    }
    ~FakeSystem()
    {
        // The overload with an error code does not throw, which matters in a destructor: an
        // exception leaving it would end the test program.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // A copy would share the folder, and the first of the two to go would delete the tree under
    // the other.
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    std::string Root() const { return m_root.string(); }

    // Creates missing parent folders and replaces a file that exists. The path must not begin with
    // a slash, because joining an absolute path would drop the root and write into the real
    // system. Content may hold zero bytes, as SerialPage's does.
    void Write(const std::string& relative, const std::string& content)
    {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // A device folder of a bus, with its attribute files.
    void Device(const std::string& path, const std::string& subsystem, const Attributes& attributes)
    {
        for (const auto& [name, value] : attributes)
            Write(path + "/" + name, value);
        fs::create_directories(m_root / "sys/bus" / subsystem);
        // The kernel tells a device's bus by the last part of this link's target, for instance
        // \"scsi\". The device folder must exist by now, which writing the attributes has seen to,
        // so they must not be empty. A second call for the same path throws because the link is
        // already there.
        fs::create_symlink(m_root / "sys/bus" / subsystem, m_root / path / "subsystem");
    }

    // A whole disk in /sys/block; `device` is its device folder, empty for none.
    void Disk(const std::string& name, const std::string& device, const Attributes& attributes,
              int driveNumber)
    {
        // Attribute names may contain a folder, as \"queue/logical_block_size\" does; Write
        // creates it.
        const std::string base = "sys/block/" + name;
        fs::create_directories(m_root / base);
        for (const auto& [file, value] : attributes)
            Write(base + "/" + file, value);
        // The link leads from the block device to its place in the device tree, from where the
        // folders above it, such as the USB port, can be reached.
        if (!device.empty())
            fs::create_symlink(m_root / device, m_root / base / "device");
        // A negative number is not stored, so the lookup in Read finds nothing for that disk.
        if (driveNumber >= 0)
            m_numbers[name] = driveNumber;
    }

    // Reads the tree through the real source, with the numbers given to Disk standing in for the
    // program's own numbering. The lookup refers to this object, which is fine because the source
    // does not outlive the call.
    std::vector<DriveProperties> Read()
    {
        auto source = platform::MakeSysfsDriveSource(Root(), [this](const std::string& name) {
            const auto it = m_numbers.find(name);
            return it == m_numbers.end() ? std::nullopt : std::optional<int>(it->second);
        });
        std::vector<DriveProperties> drives;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(source->ReadDrives(drives), platform::DriveSourceStatus::Ready);
        return drives;
    }

private:
    fs::path m_root;
    std::map<std::string, int> m_numbers;
};

// The unit serial number page as the kernel exposes it: 4 header bytes, then the serial.
std::string SerialPage(const std::string& serial)
{
    // Built from single characters because a string literal would end at its first zero byte. The
    // last header byte is the length: a serial padded to 20 characters gives 20, padding included.
    // One byte holds it, so a serial may have at most 255 characters.
    std::string page = {'\0', '\x80', '\0', static_cast<char>(serial.size())};
    return page + serial;
}

// The size counts units of 512 bytes whatever the sector size is. With 3907029168 units and
// 4096-byte sectors the disk has 3907029168 * 512 = 2000398934016 bytes, which makes 488378646
// sectors of its own.
Attributes DiskAttributes(const std::string& sectors512, const std::string& sectorSize,
                          const std::string& removable, const std::string& dev)
{
    return {{"size", sectors512}, {"queue/logical_block_size", sectorSize},
            {"removable", removable}, {"dev", dev}};
}

const std::string kUsbPort = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";

// A USB stick whose SCSI disk hangs below SCSI host `host` (a new one at every plug-in).
void AddUsbStick(FakeSystem& system, const std::string& name, int host, int driveNumber)
{
    // The vendor id and serial number belong to the USB device, several folders above the SCSI
    // one. The SCSI folder gets no serial page, so the serial has to be found by going up the
    // path.
    system.Write(kUsbPort + "/idVendor", "0781");
    system.Write(kUsbPort + "/serial", "4C530001230101115253");
    const std::string hostText = std::to_string(host);
    // The host number appears three times in the path: host 6 gives host6/target6:0:0/6:0:0:0. An
    // id that must survive a re-plug cannot contain these parts.
    const std::string scsi = kUsbPort + "/2-1:1.0/host" + hostText + "/target" + hostText +
                             ":0:0/" + hostText + ":0:0:0";
    system.Device(scsi, "scsi", {{"vendor", "SanDisk "}, {"model", "Cruzer Blade    "},
                                 {"rev", "1.00"}, {"type", "0"}});
    system.Disk(name, scsi, DiskAttributes("62530624", "512", "1", "8:16"), driveNumber);
}

// Finds a drive by its full name, or returns nullptr. The pointer leads into the given vector and
// holds as long as that is neither changed nor destroyed.
const DriveProperties* Named(const std::vector<DriveProperties>& drives, int driveNumber)
{
    const std::string name = "\\\\.\\PHYSICALDRIVE" + std::to_string(driveNumber);
    for (const DriveProperties& drive : drives) {
        if (drive.Name == name)
            return &drive;
    }
    return nullptr;
}

TEST(SysfsDriveSource, DescribesEachKindOfDiskAsTheSetupPagesShowIt)
{
    FakeSystem system;
    // The vendor \"ATA\" names no maker, and the expected model leaves it out, while \"SanDisk\"
    // and \"WD\" below stay in front of theirs. The padding blanks go as well.
    system.Device("sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "scsi",
                  {{"vendor", "ATA     "}, {"model", "Samsung SSD 850 "}, {"rev", "2B6Q"},
                   {"type", "0"}, {"vpd_pg80", SerialPage("S21PNXAG123456K     ")}});
    system.Disk("sda", "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0",
                DiskAttributes("3907029168", "4096", "0", "8:0"), 4);
    AddUsbStick(system, "sdb", 6, 9);
    const std::string usbDisk = "sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host7/"
                                "target7:0:0/7:0:0:0";
    // This disk is not removable, yet it sits below a USB device, which is what makes it external
    // and not fixed. Its serial comes from the SCSI page, since the USB device has none.
    system.Write("sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/idVendor", "1058");
    system.Device(usbDisk, "scsi", {{"vendor", "WD      "}, {"model", "Elements 25A2   "},
                                    {"rev", "1021"}, {"vpd_pg80", SerialPage("WX21A1234567")}});
    system.Disk("sdc", usbDisk, DiskAttributes("1953458176", "512", "0", "8:32"), 11);
    // An NVMe disk keeps its serial in a plain file and its revision in firmware_rev, where a SCSI
    // disk has a serial page and rev.
    system.Device("sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme",
                  {{"model", "Samsung SSD 970 EVO Plus 1TB            "},
                   {"serial", "S4EWNX0N123456B     "}, {"firmware_rev", "2B2QEXM7"}});
    system.Disk("nvme0n1", "sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
                DiskAttributes("1953525168", "512", "0", "259:0"), 2);

    const std::vector<DriveProperties> drives = system.Read();

    ASSERT_EQ(drives.size(), 4u);
    // In drive-number order: the oldest disk first.
    EXPECT_EQ(drives[0].Name, "\\\\.\\PHYSICALDRIVE2");
    EXPECT_EQ(drives[1].Name, "\\\\.\\PHYSICALDRIVE4");
    EXPECT_EQ(drives[2].Name, "\\\\.\\PHYSICALDRIVE9");
    // Number 11 comes last, so the order goes by value: sorted as text, 11 would stand before 2.
    // The disks were also added in another order, 4, 9, 11, 2.
    EXPECT_EQ(drives[3].Name, "\\\\.\\PHYSICALDRIVE11");

    // Cylinders are whole ones of 255 * 63 = 16065 sectors, and the sector total counts just
    // those. The stick has 62530624 sectors; divided by 16065 that gives 3892 cylinders, and 3892
    // * 16065 = 62524980, a little less than the byte size implies.
    struct Expected {
        int driveNumber;
        const char* model;
        const char* size;
        const char* mediaType;
        uint32_t bytesPerSector;
        const char* cylinders;
        const char* sectors;
        const char* bus;
        const char* serial;
        const char* revision;
    } const expected[] = {
        {4, "Samsung SSD 850", "2000398934016", "Fixed hard disk media", 4096, "30400", "488376000",
         "SCSI\\", "S21PNXAG123456K", "2B6Q"},
        {9, "SanDisk Cruzer Blade", "32015679488", "Removable Media", 512, "3892", "62524980",
         "USBSTOR\\", "4C530001230101115253", "1.00"},
        {11, "WD Elements 25A2", "1000170586112", "External hard disk media", 512, "121597",
         "1953455805", "USBSTOR\\", "WX21A1234567", "1021"},
        {2, "Samsung SSD 970 EVO Plus 1TB", "1000204886016", "Fixed hard disk media", 512,
         "121601", "1953520065", "NVME\\", "S4EWNX0N123456B", "2B2QEXM7"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.model);
        const DriveProperties* drive = Named(drives, e.driveNumber);
        // Stops here when the drive is missing, as the checks below follow the pointer.
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->Model, e.model);
        EXPECT_EQ(drive->Size, e.size);
        EXPECT_EQ(drive->MediaType, e.mediaType);
        EXPECT_EQ(drive->BytesPerSector, e.bytesPerSector);
        EXPECT_EQ(drive->TotalCylinders, e.cylinders);
        EXPECT_EQ(drive->TotalSectors, e.sectors);
        EXPECT_TRUE(drive->PNPDeviceID.starts_with(e.bus)) << drive->PNPDeviceID;
        // Serial and revision are read back out of the device id, so this checks that the source
        // builds ids which DeriveDriveIdentity can take apart again.
        const DriveIdentity identity = DeriveDriveIdentity(drive->PNPDeviceID);
        EXPECT_EQ(identity.SerialNumber, e.serial) << drive->PNPDeviceID;
        EXPECT_EQ(identity.Revision, e.revision) << drive->PNPDeviceID;
    }
}

TEST(SysfsDriveSource, LeavesOutWhatIsNoDiskOfItsOwn)
{
    FakeSystem system;
    // The one entry that must remain. It has no device folder, which shows that a missing device
    // link alone does not rule a disk out.
    system.Disk("vda", "", DiskAttributes("2048", "512", "0", "254:0"), 1);
    system.Write("sys/block/vda/serial", "disk-one");
    // The mapped, RAID, hidden and optical entries that follow have valid drive numbers, 2 to 5,
    // so a missing number cannot be the reason they are left out.
    Attributes mapped = DiskAttributes("2048", "512", "0", "253:0");
    mapped["dm/name"] = "vg-root";
    system.Disk("dm-0", "", mapped, 2);
    Attributes raid = DiskAttributes("2048", "512", "0", "9:0");
    raid["md/level"] = "raid1";
    system.Disk("md0", "", raid, 3);
    Attributes hidden = DiskAttributes("2048", "512", "0", "259:1");
    hidden["hidden"] = "1";
    system.Disk("nvme0c0n1", "", hidden, 4);
    system.Device("sys/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "scsi",
                  {{"vendor", "HL-DT-ST"}, {"model", "DVDRAM GH24NSD1 "}, {"type", "5"}});
    system.Disk("sr0", "sys/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0",
                DiskAttributes("2097152", "2048", "1", "11:0"), 5);
    system.Disk("vdb", "", DiskAttributes("2048", "512", "0", "254:16"), -1);  // no number: gone

    const std::vector<DriveProperties> drives = system.Read();

    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].Name, "\\\\.\\PHYSICALDRIVE1");
}

TEST(SysfsDriveSource, TakesWhatSysfsLacksFromUdevsDatabase)
{
    FakeSystem system;
    const std::string scsi = "sys/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0";
    // Neither a revision nor a serial number is given here, so both can come only from the udev
    // record below.
    system.Device(scsi, "scsi", {{"vendor", "VMware  "}, {"model", "Virtual disk    "}});
    system.Disk("sdd", scsi, DiskAttributes("41943040", "512", "0", "8:48"), 3);
    // The record's file name is \"b\" followed by the disk's dev value, here 8:48, and the two
    // must agree for it to be found. Properties are the lines starting with \"E:\"; the \"S:\" and
    // \"G:\" lines are there to be passed over.
    system.Write("run/udev/data/b8:48", "S:disk/by-id/scsi-36000c29\n"
                                        "E:ID_SERIAL_SHORT=6000c29a1b2c3d4e\n"
                                        "E:ID_REVISION=2.0\n"
                                        "G:systemd\n");

    const std::vector<DriveProperties> drives = system.Read();

    ASSERT_EQ(drives.size(), 1u);
    const DriveIdentity identity = DeriveDriveIdentity(drives[0].PNPDeviceID);
    // The serial comes back in capitals although the record has it in small letters.
    EXPECT_EQ(identity.SerialNumber, "6000C29A1B2C3D4E");
    EXPECT_EQ(identity.Revision, "2.0");
    // The model still comes from sysfs, as the record has none to offer.
    EXPECT_EQ(drives[0].Model, "VMware Virtual disk");
}

TEST(SysfsDriveSource, ADriveKeepsItsDeviceIdWhenPluggedInAgain)
{
    std::string first, again;
    {
        FakeSystem system;
        AddUsbStick(system, "sdb", 6, 9);
        // at(0) throws when no drive was found, which fails the test instead of reading past the
        // end of an empty vector.
        first = system.Read().at(0).PNPDeviceID;
    }
    {
        // Plugged in again: another SCSI host, another kernel name, another drive number.
        FakeSystem system;
        // The second tree also has another random root folder, so an id that took in the full path
        // would differ too.
        AddUsbStick(system, "sdc", 8, 14);
        again = system.Read().at(0).PNPDeviceID;
    }
    EXPECT_EQ(first, again);
}

TEST(SysfsDriveSource, DrivesWithoutSerialNumberAreKnownByWhereTheyAreAttached)
{
    // These sticks have the same vendor and model and no serial, so the port is what can tell them
    // apart.
    FakeSystem system;
    // The same stick seen on port 1 under two SCSI hosts (before and after a re-plug), and
    // another one on port 2.
    auto addStick = [&](const std::string& name, int port, int host, int driveNumber) {
        const std::string p = std::to_string(port);
        const std::string h = std::to_string(host);
        const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + p;
        const std::string scsi =
            usb + "/1-" + p + ":1.0/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
        // Marks the folder as a USB device but adds no serial file, unlike AddUsbStick. The second
        // call for port 1 writes the same content again.
        system.Write(usb + "/idVendor", "abcd");
        system.Device(scsi, "scsi", {{"vendor", "Generic "}, {"model", "Flash Disk      "}});
        system.Disk(name, scsi, DiskAttributes("2048", "512", "1", "8:16"), driveNumber);
    };
    // The drive numbers 5, 6 and 7 fix the order of the result: drives[0] and drives[1] are port 1
    // under hosts 6 and 8, and drives[2] is port 2.
    addStick("sdb", 1, 6, 5);
    addStick("sdc", 1, 8, 6);
    addStick("sdd", 2, 9, 7);

    const std::vector<DriveProperties> drives = system.Read();

    ASSERT_EQ(drives.size(), 3u);
    // An id built from the place of attachment must not pass that place off as a serial number.
    EXPECT_EQ(DeriveDriveIdentity(drives[0].PNPDeviceID).SerialNumber, "N/A");
    EXPECT_EQ(drives[0].PNPDeviceID, drives[1].PNPDeviceID) << "a re-plug changed the id";
    EXPECT_NE(drives[0].PNPDeviceID, drives[2].PNPDeviceID) << "two ports gave the same id";
}

}  // namespace
