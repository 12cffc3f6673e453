// SPDX-License-Identifier: GPL-3.0-or-later
// The registration point of the gallery: one entry per section of shots.
#include "tools/gallery/Gallery.h"

#include "tools/gallery/MarkupGallery.h"

namespace {

// Banners, step indicators and cards, each on a real markup panel of its window's size.
std::vector<GalleryShot> MarkupGalleryShots()
{
    std::vector<GalleryShot> shots;
    for (const MarkupGalleryEntry& entry : MarkupGalleryEntries())
        shots.push_back({QStringLiteral("markup-") + entry.name,
                         [entry] { return RenderMarkupGalleryEntry(entry); }});
    return shots;
}

}  // namespace

const std::vector<GallerySection>& GallerySections()
{
    static const std::vector<GallerySection> sections{
        ControlGalleryShots,
        MarkupGalleryShots,
        ProgressGalleryShots,
        DiskRemoveGalleryShots,
        PagesGalleryShots,
        ShellGalleryShots,
        FirstStartGalleryShots,
    };
    return sections;
}
