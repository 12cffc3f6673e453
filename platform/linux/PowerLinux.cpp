// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux power action: logind over the system bus first, systemctl after it.
#include "platform/linux/PowerLinux.h"

#include "platform/linux/Spawn.h"

#include <systemd/sd-bus.h>

#include <utility>

namespace platform {
namespace {

// Powers the machine off or restarts it by trying two routes in order. LinuxPower holds both as
// callables: the default constructor fills them with CallLogindManager and StartProgram, while the
// other takes replacements. Request picks the name each route uses for the action and turns to the
// second only when the first reports failure.
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindObject = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSystemctl = "systemctl";
// logind answers at once; a bus that does not answer is given up on after this time.
constexpr uint64_t kBusTimeoutUs = 10'000'000;

bool CallLogindManager(const std::string& method)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, kBusTimeoutUs);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Zero for the method's boolean argument "b": logind is not to ask the user for authorization
    // interactively.
    const int interactive = 0;
    const int result = sd_bus_call_method(bus, kLogindService, kLogindObject, kLogindManager,
                                          method.c_str(), &error, &reply, "b", interactive);
    // Runs after success and failure alike; reply is still null when the call failed, which the
    // unref accepts. The result was saved before this cleanup.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

bool StartProgram(const std::string& program, const std::string& argument)
{
    const std::string path = ResolveProgram(program);
    // An empty path means the program was not found, and nothing is launched.
    return !path.empty() && LaunchDetached(path, argument);
}

}  // namespace

LinuxPower::LinuxPower() : LinuxPower(CallLogindManager, StartProgram) {}

LinuxPower::LinuxPower(LogindCall logind, Command command)
    : m_logind(std::move(logind)), m_command(std::move(command))
{
}

bool LinuxPower::Request(PowerAction action)
{
    const bool restart = action == PowerAction::Restart;
    if (m_logind(restart ? "Reboot" : "PowerOff"))
        return true;
    return m_command(kSystemctl, restart ? "reboot" : "poweroff");
}

std::unique_ptr<IPower> MakeSystemPower()
{
    return std::make_unique<LinuxPower>();
}

}  // namespace platform
