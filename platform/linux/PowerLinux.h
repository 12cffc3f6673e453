// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Linux power action: logind's Reboot or PowerOff over the system bus, without asking
// the user for authorisation; where logind does not take the request, "systemctl reboot" or
// "systemctl poweroff". Both ways are replaceable so that tests never reach the real ones.
#include "platform/Power.h"

#include <functional>
#include <string>

namespace platform {

class LinuxPower final : public IPower {
public:
    // Calls a method of logind's manager ("Reboot", "PowerOff") with interactive = false;
    // true when logind accepted it.
    using LogindCall = std::function<bool(const std::string& method)>;
    // Starts a program with one argument ("systemctl", "reboot"); true when it started.
    using Command = std::function<bool(const std::string& program, const std::string& argument)>;

    // The real system bus and the real systemctl.
    LinuxPower();
    LinuxPower(LogindCall logind, Command command);

    bool Request(PowerAction action) override;

private:
    LogindCall m_logind;
    Command m_command;
};

}  // namespace platform
