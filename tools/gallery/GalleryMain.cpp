// SPDX-License-Identifier: GPL-3.0-or-later
// mw_gallery --out DIR [NAME-PART]: renders every gallery shot (or those whose name contains
// NAME-PART) and writes DIR/<name>.png. Exits non-zero when a shot renders empty or cannot be
// written. Runs offscreen when there is no display.
#include "controls/UiLook.h"
#include "tools/gallery/Gallery.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // platform or display named in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Also read at construction. With scaling off, a picture has the same pixel size whatever the
    // screen's scale; a value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    // Shots open and close windows one after another, and closing the last visible one would
    // otherwise ask the application to quit in the middle of the run.
    application.setQuitOnLastWindowClosed(false);
    controls::ApplyUiLook(application);

    QString folder = QStringLiteral("gallery");
    QString filter;
    const QStringList arguments = application.arguments().mid(1);
    // A trailing "--out" without a folder fails the first test, starts with a dash and so ends in
    // the usage message. Of several name parts the last one counts.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size())
            folder = arguments[++i];
        else if (arguments[i].startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: mw_gallery --out DIR [NAME-PART]\n");
            return 2;
        } else
            filter = arguments[i];
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    int written = 0;
    int failed = 0;
    for (GallerySection section : GallerySections()) {
        // The section builds its whole list, but a picture is drawn only for names that pass the
        // filter, which is case-sensitive.
        for (const GalleryShot& shot : section()) {
            if (!filter.isEmpty() && !shot.name.contains(filter))
                continue;
            const QImage picture = shot.render();
            const QString path = QDir(folder).filePath(shot.name + QStringLiteral(".png"));
            // A shot whose grab never happened returns a null image; it is counted and the
            // remaining shots still run.
            if (picture.isNull() || picture.size().isEmpty() || !picture.save(path, "PNG")) {
                std::fprintf(stderr, "failed: %s\n", qPrintable(shot.name));
                ++failed;
                continue;
            }
            std::printf("%s\n", qPrintable(path));
            ++written;
        }
    }
    std::printf("%d pictures written to %s, %d failed\n", written, qPrintable(folder), failed);
    // A filter that matches nothing writes no picture and also exits with 1.
    return failed == 0 && written > 0 ? 0 : 1;
}
