// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands a call from any thread to the thread that owns a Qt object, without waiting for it.
#include <functional>

class QObject;

// Queues <call> to run on <context>'s thread inside its event loop. The call is dropped when
// <context> is destroyed before it ran. Safe to call from any thread while <context> lives.
//
// The queue itself is Qt's. Its internal locking is not visible to the thread checker (Qt is
// not instrumented), so the hand-over also passes through a mutex of ours on both sides:
// everything the posting thread wrote before posting is then ordered before the call, for
// the checker as much as for the reader.
void PostToObjectThread(QObject* context, std::function<void()> call);
