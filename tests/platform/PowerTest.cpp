// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux power action with both of its ways replaced: logind first, systemctl only when
// logind did not take the request. Nothing here reaches the real system.
#include "platform/linux/PowerLinux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs LinuxPower with two callbacks that stand in for its ways out, the first given a method
// name, the second a program and its argument. Each callback notes its call as text, and the bool
// it returns tells LinuxPower whether the request was taken. Comparing the whole list checks the
// order, and also that systemctl is left alone once logind accepted.
TEST(LinuxPower, AsksLogindFirstAndFallsBackToSystemctl)
{
    const struct {
        platform::PowerAction action;
        bool logindTakesIt;
        std::vector<std::string> expected;
    } cases[] = {
        {platform::PowerAction::Restart, true, {"logind Reboot"}},
        {platform::PowerAction::ShutDown, true, {"logind PowerOff"}},
        {platform::PowerAction::Restart, false, {"logind Reboot", "systemctl reboot"}},
        {platform::PowerAction::ShutDown, false, {"logind PowerOff", "systemctl poweroff"}},
    };
    for (const auto& c : cases) {
        // The last call differs in all four cases, whereas the first is shared by two, so it
        // identifies the failing case.
        SCOPED_TRACE(c.expected.back());
        std::vector<std::string> calls;
        platform::LinuxPower power(
            [&](const std::string& method) {
                calls.push_back("logind " + method);
                return c.logindTakesIt;
            },
            [&](const std::string& program, const std::string& argument) {
                calls.push_back(program + " " + argument);
                return true;
            });
        EXPECT_TRUE(power.Request(c.action));
        EXPECT_EQ(calls, c.expected);
    }
}

// With both callbacks refusing there is nothing left to ask, and the caller learns of it only
// through the false result.
TEST(LinuxPower, ReportsWhenNeitherWayTookTheRequest)
{
    platform::LinuxPower power([](const std::string&) { return false; },
                               [](const std::string&, const std::string&) { return false; });
    EXPECT_FALSE(power.Request(platform::PowerAction::ShutDown));
}

}  // namespace
