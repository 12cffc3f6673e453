#include "job/UiThreadReceiver.h"

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "job/UiThreadPost.h"

// Shared with the queued calls, so a call that runs late never touches a dead receiver.
struct CUiThreadReceiver::State {
    Handler handler;
    std::mutex mutex;
    std::condition_variable callDone;
    bool closed = false;  // guarded by mutex
};

namespace {

// One queued call: the worker waits until it has run (or the receiver was closed).
struct PendingCall {
    bool done = false;  // guarded by State::mutex
};

}  // namespace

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
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->closed)
            return;
    }
    PostToObjectThread(&m_uiObject, [state, call, message, wParam, lParam]() {
        bool closed = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            closed = state->closed;
        }
        if (!closed)
            state->handler(message, wParam, lParam);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            call->done = true;
        }
        state->callDone.notify_all();
    });

    std::unique_lock<std::mutex> lock(state->mutex);
    state->callDone.wait(lock, [&] { return call->done || state->closed; });
}
