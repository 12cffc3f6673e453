// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The markup panels for the gallery: every stored markup text of the program on a real
// CMarkupStatic at the size of the panel that shows it.
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

struct MarkupGalleryEntry {
    QString name;  // file-name friendly: "banner", "step-clone-2", "card-settings", ...
    QString text;
    QSize size;
};

std::vector<MarkupGalleryEntry> MarkupGalleryEntries();
// Draws <entry> on a CMarkupStatic of its size and returns the panel's picture.
QImage RenderMarkupGalleryEntry(const MarkupGalleryEntry& entry);
