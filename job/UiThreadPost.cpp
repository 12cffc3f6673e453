// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/UiThreadPost.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace {

std::mutex& HandOverGate()
{
    static std::mutex gate;
    return gate;
}

}  // namespace

void PostToObjectThread(QObject* context, std::function<void()> call)
{
    std::lock_guard<std::mutex> posting(HandOverGate());
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)]() {
            // Taken before the captured call is touched: orders the poster's writes first.
            { std::lock_guard<std::mutex> receiving(HandOverGate()); }
            call();
        },
        Qt::QueuedConnection);
}
