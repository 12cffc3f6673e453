// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's receiver on the progress page: every notification of the worker runs as a
// synchronous call on the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/Notifications.h"

class QObject;

class CUiThreadReceiver final : public IEngineReceiver {
public:
    using Handler = std::function<void(uint32_t message, uint32_t wParam, uint32_t lParam)>;

    // <uiObject> names the thread that runs <handler> (the page itself); it must outlive
    // every Send that reaches it, which the page guarantees by closing this receiver and
    // ending its worker before it goes.
    CUiThreadReceiver(QObject& uiObject, Handler handler);
    ~CUiThreadReceiver() override;

    CUiThreadReceiver(const CUiThreadReceiver&) = delete;
    CUiThreadReceiver& operator=(const CUiThreadReceiver&) = delete;

    // From the worker: posts the call to the user-interface thread and returns when the
    // handler has run there. From the user-interface thread itself: runs the handler at once.
    void Send(uint32_t message, uint32_t wParam, uint32_t lParam) override;

    // On the user-interface thread, while it waits for the worker to stop: runs the calls the
    // worker has sent and that have not run yet, in order.
    void ServeWhileWaiting() override;

    // Ends delivery: later calls return at once without reaching the handler, and a worker
    // waiting for a call that has not run yet is released. Used when the page goes away.
    void Close();

private:
    struct State;
    QObject& m_uiObject;
    std::shared_ptr<State> m_state;
};
