// SPDX-License-Identifier: GPL-3.0-or-later
// The display change: the application's screen signals gathered into one call.
#include "controls/DisplayChanges.h"

#include <QGuiApplication>
#include <QScreen>

namespace controls {

void WatchDisplayChanges(QObject* context, std::function<void()> changed)
{
    // Holds copies of both arguments, since the connections outlive this call. Naming the context
    // as receiver ends them when it is destroyed.
    const auto followScreen = [context, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, context, [changed] { changed(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        followScreen(screen);
    // The cast gives null when no GUI application exists, and then there are no application
    // signals to connect.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    QObject::connect(application, &QGuiApplication::screenAdded, context, [followScreen, changed](QScreen* screen) {
        // Followed before the callback runs, so the new screen's later geometry changes are
        // reported as well.
        followScreen(screen);
        changed();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, context, [changed] { changed(); });
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, context, [changed] { changed(); });
}

}  // namespace controls
