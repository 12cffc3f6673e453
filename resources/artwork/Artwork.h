// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The catalogue of the program's artwork: every picture, bitmap, icon and
// animation frame, drawn from the shared glyphs at its exact pixel size.
#include <QImage>
#include <QList>
#include <QString>

#include "resources/EmbeddedArtwork.h"

struct ArtworkItem {
    EmbeddedKind kind;
    QString name;  // see EmbeddedArtwork::name
    int id;
    int variant;
    QImage image;
};

// Draws every resource. Needs a QGuiApplication (text uses the font database).
QList<ArtworkItem> RenderAllArtwork();

// The sizes of the application icon in the desktop's icon theme (hicolor).
inline constexpr int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The application icon at any size, as the program's own icon is drawn.
QImage RenderApplicationIcon(int size);
