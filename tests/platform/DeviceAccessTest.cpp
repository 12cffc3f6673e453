// SPDX-License-Identifier: GPL-3.0-or-later
// The read-only opening through the device namespace, on the in-memory device layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "platform/DeviceAccess.h"
#include "tests/support/devicedouble/FakeDeviceIo.h"

using devicedouble::FakeDeviceIo;
using devicedouble::OpenKind;

namespace {

// Opens a table of names through the in-memory device layer and compares the layer's log of opens
// with the names expected. The log gets one entry for each call, failed opens included, so it
// lines up with the table by index. A last part opens the drive again to show that a write through
// the returned device fails, and that a drive number without a drive reports not found.
TEST(OpenDeviceForRead, PutsExactlyOneDevicePrefixInFrontAndNeverOpensForWriting)
{
    struct Case {
        const char* name;
        const char* opened;
    };
    const Case cases[] = {
        {"\\\\.\\PHYSICALDRIVE3", "\\\\.\\PHYSICALDRIVE3"},
        {"PHYSICALDRIVE3", "\\\\.\\PHYSICALDRIVE3"},
        {"/srv/images/a.hvim", "\\\\.\\/srv/images/a.hvim"},
        {"\\\\?\\/srv/a.hvim", "\\\\.\\\\\\?\\/srv/a.hvim"},
        {"\\\\.\\\\\\.\\x", "\\\\.\\\\\\.\\x"},  // only one prefix is taken off
    };
    FakeDeviceIo io;
    io.AddDrive(3, 4096);
    io.AddImage("/srv/images/a.hvim", 4096);
    for (const Case& c : cases)
        platform::OpenDeviceForRead(c.name, io);
    const auto opens = io.Opens();
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(opens.size(), std::size(cases));
    for (size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].name, cases[i].opened) << cases[i].name;
        EXPECT_EQ(opens[i].kind, OpenKind::ForRead) << cases[i].name;
    }
    // Entries 0 and 2 name the drive and the image added above, so these two have to succeed.
    EXPECT_TRUE(opens[0].ok);
    EXPECT_TRUE(opens[2].ok);

    auto opened = platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE3", io);
    ASSERT_TRUE(opened.device);
    const uint8_t data[512] = {1};
    EXPECT_FALSE(opened.device->WriteAt(0, data, sizeof data).ok());
    EXPECT_EQ(platform::OpenDeviceForRead("\\\\.\\PHYSICALDRIVE4", io).status.code, devicedouble::kCodeNotFound);
}

}  // namespace
