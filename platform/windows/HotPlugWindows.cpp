// SPDX-License-Identifier: GPL-3.0-or-later
// Drive and volume arrivals and removals on Windows, as the system announces them
// (WM_DEVICECHANGE) to a window on the monitor thread. The window is registered for the disk
// and the volume interface classes (DBT_DEVTYP_DEVICEINTERFACE: the interface path stands for
// the device's names); a disk's is a drive event. Where it can be, the window is a hidden
// top-level one, which also receives the volume broadcasts (DBT_DEVTYP_VOLUME, one event per
// drive letter); where no top-level window can be made (no display, as under Wine) it is a
// message-only window, which receives only what it registered for.
#include "platform/HotPlug.h"

#include "platform/windows/Win32Calls.h"

#include <dbt.h>

#include <future>
#include <thread>

namespace platform {
namespace {

constexpr const wchar_t* kWindowClass = L"MirrorwellHotPlugWatcher";
// GUID_DEVINTERFACE_DISK and GUID_DEVINTERFACE_VOLUME
constexpr GUID kDiskInterfaceClass = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kVolumeInterfaceClass = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

HDEVNOTIFY RegisterInterfaceClass(HWND window, const GUID& interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}
constexpr int kLetters = 26;

}  // namespace

struct HotPlugWatcher::Monitor {
    explicit Monitor(Callback onEvent) : callback(std::move(onEvent)) {}

    void Run(std::promise<HWND>& ready)
    {
        const HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Monitor::WindowProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kWindowClass;
        // A second watcher finds the class already there.
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            ready.set_value(nullptr);
            return;
        }
        // Top-level, never shown; else message-only.
        HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      module, this);
        if (!window)
            window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
        const HDEVNOTIFY disks = window ? RegisterInterfaceClass(window, kDiskInterfaceClass) : nullptr;
        const HDEVNOTIFY volumes = window ? RegisterInterfaceClass(window, kVolumeInterfaceClass) : nullptr;
        if (!disks || !volumes) {
            if (disks)
                UnregisterDeviceNotification(disks);
            if (volumes)
                UnregisterDeviceNotification(volumes);
            if (window)
                DestroyWindow(window);
            ready.set_value(nullptr);
            return;
        }
        threadId = GetCurrentThreadId();
        ready.set_value(window);
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        UnregisterDeviceNotification(disks);
        UnregisterDeviceNotification(volumes);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* monitor = reinterpret_cast<Monitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_DEVICECHANGE:
            if (monitor && lParam)
                monitor->Announce(wParam, *reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    void Announce(WPARAM kind, const DEV_BROADCAST_HDR& header)
    {
        if (kind != DBT_DEVICEARRIVAL && kind != DBT_DEVICEREMOVECOMPLETE)
            return;
        DeviceEvent event;
        event.change = kind == DBT_DEVICEARRIVAL ? DeviceChange::Arrival : DeviceChange::Removal;
        if (header.dbch_devicetype == DBT_DEVTYP_VOLUME) {
            const auto& volume = reinterpret_cast<const DEV_BROADCAST_VOLUME&>(header);
            for (int letter = 0; letter < kLetters; ++letter) {
                if ((volume.dbcv_unitmask & (DWORD{1} << letter)) == 0)
                    continue;
                event.kernelName = std::string(1, static_cast<char>('A' + letter)) + ":";
                event.deviceNode = event.kernelName + "\\";
                callback(event);
            }
            return;
        }
        if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto& device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W&>(header);
            const bool disk = IsEqualGUID(device.dbcc_classguid, kDiskInterfaceClass);
            if (!disk && !IsEqualGUID(device.dbcc_classguid, kVolumeInterfaceClass))
                return;
            event.wholeDisk = disk;
            event.deviceNode = win32::Utf8(device.dbcc_name);
            event.kernelName = event.deviceNode;
            callback(event);
        }
    }

    Callback callback;
    std::thread thread;
    HWND window = nullptr;
    DWORD threadId = 0;
};

HotPlugWatcher::HotPlugWatcher() = default;

HotPlugWatcher::~HotPlugWatcher() { Stop(); }

bool HotPlugWatcher::Start(Callback callback)
{
    if (m_monitor || !callback)
        return false;
    auto monitor = std::make_unique<Monitor>(std::move(callback));
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    Monitor* running = monitor.get();
    monitor->thread = std::thread([running, &ready] { running->Run(ready); });
    monitor->window = window.get();
    if (!monitor->window) {
        monitor->thread.join();
        return false;
    }
    m_monitor = std::move(monitor);
    return true;
}

void HotPlugWatcher::Stop()
{
    if (!m_monitor)
        return;
    // The window is closed on its own thread; its end ends the thread's message loop. Should
    // the window take no message, the loop is ended directly.
    if (!PostMessageW(m_monitor->window, WM_CLOSE, 0, 0) && !PostThreadMessageW(m_monitor->threadId, WM_QUIT, 0, 0)) {
        // The thread cannot be reached: it is left to itself, with the monitor it uses,
        // rather than waited for forever. No callback is made through this watcher again.
        m_monitor->thread.detach();
        (void)m_monitor.release();
        return;
    }
    m_monitor->thread.join();
    m_monitor.reset();
}

bool HotPlugWatcher::Running() const { return m_monitor != nullptr; }

}  // namespace platform
