// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's pictures, bitmaps, icons and animation, embedded in the binary.
// Every function returns a null image / empty icon / empty animation for a
// resource the program does not have, never throws.
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "resources/ResourceIds.h"

// A PNG picture by name, as markup texts address them: "res://mainimage_png",
// "MAINIMAGE_PNG" and "mainimage_png" are the same picture (prefix optional,
// case ignored).
QImage ResourcePicture(const QString& name);

// A numbered bitmap (button faces 173-182, plugged/unplugged 198/199,
// splash 200, log icons 2022-2024). Bitmaps are opaque, except 198 and 199,
// which have a transparent background.
QImage ResourceBitmap(int id);

// A numbered icon (128, 197, 201) with all its sizes (16, 24, 32, 48, 256).
QIcon ResourceIcon(int id);

// The frames of a numbered animation and the time between two frames.
struct AnimationResource {
    QList<QImage> frames;
    int frameIntervalMs = 0;
};
AnimationResource ResourceAnimation(int id);

// What the program holds, for review tools and checks: picture names in upper
// case without prefix, and the ids of bitmaps, icons and animations.
QStringList ResourcePictureNames();
QList<int> ResourceBitmapIds();
QList<int> ResourceIconIds();
QList<int> ResourceAnimationIds();
