// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The gallery's shots: each has a file name (without ".png") and renders one picture.
// Sections of shots are listed in GallerySections.cpp; a new section is one more entry there.
#include <QImage>
#include <QString>

#include <functional>
#include <vector>

struct GalleryShot {
    QString name;
    std::function<QImage()> render;
};

using GallerySection = std::vector<GalleryShot> (*)();

// All sections, in the order their shots are written.
const std::vector<GallerySection>& GallerySections();

// The kit's controls: image buttons, lists, swatches, bitmap statics, a template dialog.
std::vector<GalleryShot> ControlGalleryShots();
// The progress page in the middle of a job with bad sectors.
std::vector<GalleryShot> ProgressGalleryShots();
// The unplugged-drive dialog in each of its states.
std::vector<GalleryShot> DiskRemoveGalleryShots();
// The set-up pages in each step, the confirmation in its three modes, the loading window.
std::vector<GalleryShot> PagesGalleryShots();
// The main window with each button focused, the settings dialog and the splash screen.
std::vector<GalleryShot> ShellGalleryShots();
// The rights message, a second copy's message, the viewer of the guide and of a job log.
std::vector<GalleryShot> FirstStartGalleryShots();
