// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table of embedded artwork that the build generates (PNG bytes per
// resource). Internal to the resources library and its generator.
#include <cstddef>
#include <span>

enum class EmbeddedKind { Picture, Bitmap, Icon, AnimationFrame };

struct EmbeddedArtwork {
    EmbeddedKind kind;
    const char* name;  // pictures: upper-case resource name; others: a readable label
    int id;            // bitmaps, icons, animations: the resource number; pictures: 0
    int variant;       // icons: edge length in pixels; animation frames: frame index; else 0
    const unsigned char* png;
    std::size_t size;
};

std::span<const EmbeddedArtwork> EmbeddedArtworkTable();
