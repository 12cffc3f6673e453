// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end-of-job power action: restart or shut down the computer.
#include <memory>

namespace platform {

enum class PowerAction { Restart, ShutDown };

class IPower {
public:
    virtual ~IPower() = default;
    // Asks the system to restart or shut down; returns at once. True when the request was
    // accepted by one of the ways the system offers.
    virtual bool Request(PowerAction action) = 0;
};

// The operating system's own.
std::unique_ptr<IPower> MakeSystemPower();

}  // namespace platform
