// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's notifications reach the page as synchronous calls on the UI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "job/UiThreadReceiver.h"

namespace {

void PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(UiThreadReceiver, WorkerWaitsUntilTheHandlerRanOnTheUiThread)
{
    QObject page;
    const std::thread::id uiThread = std::this_thread::get_id();

    // Plain fields, as the engine's and the page's: each is written by one side while the
    // other waits, so the hand-over must order them.
    uint64_t currentSector = 0;
    std::vector<uint32_t> handled;
    int answer = 0;
    bool wrongThread = false;

    CUiThreadReceiver receiver(page, [&](uint32_t message, uint32_t wParam, uint32_t lParam) {
        wrongThread |= std::this_thread::get_id() != uiThread;
        EXPECT_EQ(JoinSector(wParam, lParam), currentSector) << "handler reads the worker's state";
        handled.push_back(message);
        answer = static_cast<int>(handled.size());
    });

    std::atomic<bool> workerDone{false};
    std::vector<int> answersSeen;
    std::thread worker([&] {
        const uint32_t messages[] = {WM_JOB_STARTED, WM_SOURCE_PROGRESS, WM_BAD_SECTOR, WM_JOB_FINISHED};
        uint64_t sector = 0xFFFFFFF0ull;
        for (uint32_t message : messages) {
            currentSector = sector;
            receiver.Send(message, SectorHigh(sector), SectorLow(sector));
            answersSeen.push_back(answer);  // the handler has run when Send returns
            sector += 0x10;
        }
        workerDone = true;
    });
    PumpUntil([&] { return workerDone.load(); });
    worker.join();

    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(handled, (std::vector<uint32_t>{WM_JOB_STARTED, WM_SOURCE_PROGRESS, WM_BAD_SECTOR, WM_JOB_FINISHED}));
    EXPECT_EQ(answersSeen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UiThreadReceiver, SendOnTheUiThreadRunsAtOnce)
{
    QObject page;
    int calls = 0;
    CUiThreadReceiver receiver(page, [&](uint32_t message, uint32_t, uint32_t) {
        EXPECT_EQ(message, WM_JOB_PAUSED);
        ++calls;
    });
    // As when the page suspends the worker itself after a lost drive: no event loop runs.
    receiver.Send(WM_JOB_PAUSED, 0, 7);
    EXPECT_EQ(calls, 1);
}

TEST(UiThreadReceiver, CloseReleasesAWaitingWorkerAndDropsTheCall)
{
    QObject page;
    std::atomic<int> calls{0};
    auto receiver = std::make_unique<CUiThreadReceiver>(page, [&](uint32_t, uint32_t, uint32_t) { ++calls; });

    std::atomic<bool> sent{false};
    std::thread worker([&] {
        receiver->Send(WM_SOURCE_PROGRESS, 3, 1);  // nobody runs the event loop
        sent = true;
        receiver->Send(WM_SOURCE_PROGRESS, 4, 1);  // closed: returns at once
    });
    QThread::msleep(50);
    EXPECT_FALSE(sent.load());
    receiver->Close();
    worker.join();
    EXPECT_TRUE(sent.load());

    receiver.reset();
    QCoreApplication::processEvents();  // the queued call runs late and finds the receiver closed
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
