// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The display change of this platform for the windows that react to one: a screen coming or
// going, another primary screen, or a screen changing its geometry (resolution, placement).
#include <QObject>

#include <functional>

namespace controls {

// Calls <changed> on <context>'s thread at each display change, for as long as <context>
// lives; screens that arrive later are followed too.
void WatchDisplayChanges(QObject* context, std::function<void()> changed);

}  // namespace controls
