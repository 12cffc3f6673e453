// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/Resources.h"

#include <QPixmap>

#include <algorithm>
#include <map>
#include <mutex>

#include "resources/EmbeddedArtwork.h"

namespace {

// Looks artwork up in the embedded table by linear search and turns its PNG bytes into Qt images.
// Pictures are matched by a normalised name, the rest by kind, number and variant. The images all
// pass through Decode, whose cache is keyed by the address of the table entry, so entries must
// stay in place while the program runs. A failed search yields a null pointer, which Decode
// answers with a null image.
const QString kResourcePrefix = QStringLiteral("res://");

// The key of a picture name: without the "res://" prefix, in upper case.
QString PictureKey(const QString& name) {
    QString key = name.trimmed();
    if (key.startsWith(kResourcePrefix, Qt::CaseInsensitive)) {
        key.remove(0, kResourcePrefix.size());
    }
    return key.toUpper();
}

const EmbeddedArtwork* Find(EmbeddedKind kind, int id, int variant) {
    for (const EmbeddedArtwork& entry : EmbeddedArtworkTable()) {
        if (entry.kind == kind && entry.id == id && entry.variant == variant) {
            return &entry;
        }
    }
    return nullptr;
}

const EmbeddedArtwork* FindPicture(const QString& key) {
    for (const EmbeddedArtwork& entry : EmbeddedArtworkTable()) {
        // This comparison heeds case, so names in the table must already be upper case.
        if (entry.kind == EmbeddedKind::Picture && key == QLatin1String(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Decoded images, kept for the life of the program: pictures are drawn on
// every paint, so each PNG is decoded only once.
QImage Decode(const EmbeddedArtwork* entry) {
    if (entry == nullptr) {
        return {};
    }
    static std::mutex lock;
    static std::map<const EmbeddedArtwork*, QImage> decoded;
    // Held during decoding as well, so two threads asking for the same entry do not decode it
    // twice.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = decoded.find(entry);
    if (it == decoded.end()) {
        QImage image;
        // If decoding fails, the null image is cached like any other and not tried again.
        image.loadFromData(entry->png, static_cast<int>(entry->size), "PNG");
        it = decoded.emplace(entry, image).first;
    }
    // The copy shares its pixels with the cache until someone changes it, so callers can draw on
    // theirs without altering the cached image.
    return it->second;
}

QList<int> IdsOf(EmbeddedKind kind) {
    QList<int> ids;
    for (const EmbeddedArtwork& entry : EmbeddedArtworkTable()) {
        // An icon has an entry per size and an animation one per frame, yet each number is listed
        // once.
        if (entry.kind == kind && !ids.contains(entry.id)) {
            ids.append(entry.id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

QImage ResourcePicture(const QString& name) {
    return Decode(FindPicture(PictureKey(name)));
}

QImage ResourceBitmap(int id) {
    return Decode(Find(EmbeddedKind::Bitmap, id, 0));
}

QIcon ResourceIcon(int id) {
    QIcon icon;
    for (const EmbeddedArtwork& entry : EmbeddedArtworkTable()) {
        if (entry.kind == EmbeddedKind::Icon && entry.id == id) {
            // Each size becomes a pixmap of the same icon, and QIcon chooses among them when
            // drawing. QPixmap needs a running QGuiApplication.
            icon.addPixmap(QPixmap::fromImage(Decode(&entry)));
        }
    }
    return icon;
}

AnimationResource ResourceAnimation(int id) {
    AnimationResource animation;
    for (int frame = 0;; ++frame) {
        const EmbeddedArtwork* entry = Find(EmbeddedKind::AnimationFrame, id, frame);
        // Frames must be numbered from 0 without gaps: entries 0, 1 and 3 would give two frames.
        if (entry == nullptr) {
            break;
        }
        animation.frames.append(Decode(entry));
    }
    // Other animations keep the interval 0, as does one without frames.
    if (!animation.frames.isEmpty() && id == ResourceId::kAnimationWait) {
        animation.frameIntervalMs = ResourceId::kWaitAnimationIntervalMs;
    }
    return animation;
}

// Names come in table order, while the id lists are sorted.
QStringList ResourcePictureNames() {
    QStringList names;
    for (const EmbeddedArtwork& entry : EmbeddedArtworkTable()) {
        if (entry.kind == EmbeddedKind::Picture) {
            names.append(QString::fromLatin1(entry.name));
        }
    }
    return names;
}

QList<int> ResourceBitmapIds() {
    return IdsOf(EmbeddedKind::Bitmap);
}

QList<int> ResourceIconIds() {
    return IdsOf(EmbeddedKind::Icon);
}

QList<int> ResourceAnimationIds() {
    return IdsOf(EmbeddedKind::AnimationFrame);
}
