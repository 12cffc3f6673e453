// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An open device that a second thread of the job may use while the engine replaces it (the
// progress page reopens a drive that came back). Each user takes its own reference for the
// length of one request, so a replaced device is closed when the last request on it ended.
#include <memory>
#include <mutex>
#include <utility>

#include "platform/DeviceIo.h"

class CSharedDevice {
public:
    std::shared_ptr<platform::IDevice> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_device;
    }

    // Takes the new device (none: closes the current one).
    void Reset(platform::DevicePtr device = nullptr)
    {
        std::shared_ptr<platform::IDevice> replaced;
        {
            std::lock_guard lock(m_mutex);
            replaced = std::exchange(m_device, std::shared_ptr<platform::IDevice>(std::move(device)));
        }
        // `replaced` is closed here, outside the lock, unless a request still holds it.
    }

    explicit operator bool() const { return Get() != nullptr; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::IDevice> m_device;
};
