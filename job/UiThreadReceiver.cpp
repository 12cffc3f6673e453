// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/UiThreadReceiver.h"

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "job/UiThreadPost.h"

namespace {

// One queued call: the worker waits until it has run (or the receiver was closed).
struct PendingCall {
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    bool done = false;  // guarded by State::mutex
};

}  // namespace

// Shared with the queued calls, so a call that runs late never touches a dead receiver.
struct CUiThreadReceiver::State {
    Handler handler;
    std::mutex mutex;
    std::condition_variable callDone;
    bool closed = false;                              // guarded by mutex
    std::deque<std::shared_ptr<PendingCall>> queue;  // guarded by mutex; sent, not yet run

    // On the user-interface thread: runs the oldest call not yet run; false when there is none.
    bool RunNext()
    {
        std::shared_ptr<PendingCall> call;
        bool isClosed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty())
                return false;
            call = queue.front();
            queue.pop_front();
            isClosed = closed;
        }
        if (!isClosed)
            handler(call->message, call->wParam, call->lParam);
        {
            std::lock_guard<std::mutex> lock(mutex);
            call->done = true;
        }
        callDone.notify_all();
        return true;
    }
};

CUiThreadReceiver::CUiThreadReceiver(QObject& uiObject, Handler handler)
    : m_uiObject(uiObject), m_state(std::make_shared<State>())
{
    m_state->handler = std::move(handler);
}

CUiThreadReceiver::~CUiThreadReceiver()
{
    Close();
}

void CUiThreadReceiver::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
    }
    m_state->callDone.notify_all();
}

void CUiThreadReceiver::ServeWhileWaiting()
{
    if (QThread::currentThread() != m_uiObject.thread())
        return;
    while (m_state->RunNext()) {
    }
}

void CUiThreadReceiver::Send(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const std::shared_ptr<State> state = m_state;
    if (QThread::currentThread() == m_uiObject.thread()) {
        bool closed = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            closed = state->closed;
        }
        if (!closed)
            state->handler(message, wParam, lParam);
        return;
    }

    auto call = std::make_shared<PendingCall>();
    call->message = message;
    call->wParam = wParam;
    call->lParam = lParam;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->closed)
            return;
        state->queue.push_back(call);
    }
    // The posted event runs the call unless ServeWhileWaiting has run it already.
    PostToObjectThread(&m_uiObject, [state]() { state->RunNext(); });

    std::unique_lock<std::mutex> lock(state->mutex);
    state->callDone.wait(lock, [&] { return call->done || state->closed; });
}
