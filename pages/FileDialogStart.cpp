// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/FileDialogStart.h"

#include "platform/UserHome.h"

#include <QDir>
#include <QFileDialog>
#include <QList>
#include <QUrl>

void StartInUserHome(QFileDialog& dialog)
{
    const QString home = QString::fromStdString(platform::UserHomeFolder());
    if (home.isEmpty() || !QDir(home).exists())
        return;
    dialog.setDirectory(home);
    // "Computer" (the file system's root and the mounted drives) and the user's home, in place
    // of root's home.
    dialog.setSidebarUrls({QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(home)});
}
