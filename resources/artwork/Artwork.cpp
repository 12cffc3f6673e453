// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/artwork/Artwork.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <functional>

#include "resources/ResourceIds.h"
#include "resources/artwork/Glyphs.h"
#include "resources/artwork/Palette.h"

namespace {

using Glyphs::Direction;
using DrawFunction = std::function<void(QPainter&)>;

// Paints the artwork in code with QPainter and collects it into one list of ArtworkItem. Each
// picture function passes a lambda to Draw(), which runs it at once on a transparent canvas; the
// result is used as it is, flattened by Opaque(), or cut to a hard-edged shape by KeyedShape().
// Card() and FlowCard() add shared backdrops around motifs supplied by their callers.
// RenderAllArtwork() calls the picture functions and tags each image with the kind, name, id and
// variant that tell it apart. Within a drawing, order is layering: what is painted later covers
// what came before.
constexpr int kIconSizes[] = {16, 24, 32, 48, 256};

// A transparent canvas of the given size with antialiased drawing done by draw.
QImage Draw(int width, int height, const DrawFunction& draw) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the untouched pixels would be
    // random instead of transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    // Painting is finished before the image is handed back, so no painter is still active on it
    // when the caller reads or converts it.
    p.end();
    return image;
}

// The image laid onto a solid background: an opaque 24-bit bitmap.
QImage Opaque(const QImage& image, const QColor& background) {
    // RGB32 has no usable alpha, so the background must be filled in first; half-transparent
    // pixels of the image then blend with it, which gives smooth edges that match only that
    // background colour.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(background);
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    p.end();
    return flat;
}

// A shaped picture for a colour-keyed window: pixels mostly outside the shape
// become exactly the key colour, all others fully opaque in their own colour
// (no blend with the key, which would leave a tinted fringe), and no opaque
// pixel is allowed to equal the key by accident.
QImage KeyedShape(const QImage& image, QRgb key) {
    // Draw() delivers premultiplied colours, where a half-covered white pixel is stored as about
    // 128, 128, 128. Converting to plain ARGB32 restores 255, 255, 255; otherwise the rim would
    // turn dark once its alpha is dropped.
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    QImage keyed(image.size(), QImage::Format_RGB32);
    const QRgb nearKey = qRgb(qRed(key) == 0 ? 1 : qRed(key) - 1, qGreen(key), qBlue(key));
    for (int y = 0; y < straight.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            // The cut is at half coverage: alpha 127 still becomes the key, alpha 128 becomes
            // opaque.
            if (qAlpha(in[x]) < 128) {
                out[x] = key | 0xFF000000u;
            } else {
                const QRgb colour = qRgb(qRed(in[x]), qGreen(in[x]), qBlue(in[x]));
                // Only the lower 24 bits are compared, so the match does not depend on whether the
                // key was given with an alpha byte.
                out[x] = (colour & 0xFFFFFFu) == (key & 0xFFFFFFu) ? nearKey : colour;
            }
        }
    }
    return keyed;
}

// Both end points have x 0, so the colour changes with y alone. Stop positions are fractions of
// the way from top to bottom, and beyond either end the nearest end colour continues.
QLinearGradient VerticalGradient(double top, double bottom, std::initializer_list<std::pair<double, QColor>> stops) {
    QLinearGradient g(0, top, 0, bottom);
    for (const auto& [at, colour] : stops) {
        g.setColorAt(at, colour);
    }
    return g;
}

// A soft shadow ellipse under a motif standing on the ground line.
void GroundShadow(QPainter& p, const QRectF& r) {
    // The gradient is built as a circle as wide as r; the scaling below squashes it together with
    // the ellipse, so the fade reaches zero exactly on the rim in both directions.
    QRadialGradient shade(r.center(), r.width() / 2);
    shade.setColorAt(0, QColor(0x1B, 0x4A, 0x86, 70));
    shade.setColorAt(1, QColor(0x1B, 0x4A, 0x86, 0));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    // Moving the centre to the origin and back keeps the shadow in place while it is flattened.
    // For a 110 x 22 rectangle the factor is 0.2, which turns the radius of 55 into a half height
    // of 11. The width must not be zero.
    p.translate(r.center());
    p.scale(1.0, r.height() / r.width());
    p.translate(-r.center());
    p.drawEllipse(r.center(), r.width() / 2, r.width() / 2);
    p.restore();
}

// A white glow behind a group of motifs, so they stand off any background.
void Glow(QPainter& p, const QPointF& centre, double radius) {
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0, QColor(255, 255, 255, 170));
    // The outer stop is transparent white rather than another transparent colour, so the fade
    // changes in strength but not in tint.
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

// The largest pixel size (up to maxPx) at which text fits into width.
int FittingPixelSize(const QString& text, int maxPx, double width, bool bold) {
    // Tries each size downwards from maxPx and takes the first that fits. With maxPx 12 it
    // measures 12, 11, 10 and 9; if none fits, 8 is returned unmeasured, so a very long text can
    // still exceed the width.
    for (int px = maxPx; px > 8; --px) {
        QFont font(Palette::kFontFamily);
        // A size in pixels keeps the result independent of the screen resolution, which a point
        // size would not.
        font.setPixelSize(px);
        font.setBold(bold);
        font.setHintingPreference(QFont::PreferNoHinting);
        if (QFontMetricsF(font).horizontalAdvance(text) <= width) {
            return px;
        }
    }
    return 8;
}

// Banner() and Splash() share the product name and tagline. The splash shrinks both to the room it
// has, but the banner draws them at fixed sizes, so a longer text has to be checked there.
const QString kProductName = QStringLiteral("Mirrorwell");
const QString kMakerName = QStringLiteral("Halvorstrand");
const QString kTagline = QStringLiteral("Clone \u00B7 Image \u00B7 Restore \u00B7 Surface scan");

// ---------------------------------------------------------------- pictures

QImage Banner() {
    constexpr int kWidth = 741;
    constexpr int kHeight = 78;
    return Opaque(Draw(kWidth, kHeight,
                       [](QPainter& p) {
                           QLinearGradient sky(0, 0, kWidth, 0);
                           // The gradient runs from dark at the left, where the light title
                           // stands, to pale at the right.
                           sky.setColorAt(0, Palette::kDeepBlue);
                           sky.setColorAt(0.42, QColor(0x3D, 0x8B, 0xE0));
                           sky.setColorAt(0.78, QColor(0x94, 0xC6, 0xF8));
                           sky.setColorAt(1, Palette::kIce);
                           p.fillRect(QRect(0, 0, kWidth, kHeight), sky);
                           // Sheen over the upper half.
                           p.fillRect(QRect(0, 0, kWidth, kHeight / 2),
                                      VerticalGradient(0, kHeight / 2.0,
                                                       {{0, QColor(255, 255, 255, 60)}, {1, QColor(255, 255, 255, 8)}}));
                           // The grid goes down before the disc and the texts, so a title that
                           // grows past x 400 runs over it instead of being hidden.
                           Glyphs::SectorGrid(p, QRectF(400, 14, 290, 56), 7, 2, 0.32, true);
                           // The last argument is the disc's angle. The same 35 is used wherever
                           // the disc stands still, and frame 0 of the wait animation starts from
                           // it.
                           Glyphs::Platter(p, QRectF(14, 7, 64, 64), 35);
                           Glyphs::Title(p, QPointF(92, 44), 34, kProductName, Palette::kPaper);
                           Glyphs::Title(p, QPointF(94, 64), 13, kTagline, Palette::kFrost, false);
                           // The lowest two rows, 76 and 77, form a two-tone edge; they come last
                           // so that nothing covers them.
                           p.fillRect(QRect(0, kHeight - 2, kWidth, 1), Palette::kPaleBlue);
                           p.fillRect(QRect(0, kHeight - 1, kWidth, 1), Palette::kLineBlue);
                       }),
                  Palette::kIce);
}

QImage HelpIcon() {
    return Draw(16, 16, [](QPainter& p) { Glyphs::RoundBadge(p, QRectF(0, 0, 16, 16), Glyphs::Badge::Question); });
}

QImage StepArrow() {
    // The arrow leaves 2.5 pixels free above and below and 1 pixel at each side, which centres it
    // in the 16 x 16 canvas.
    return Draw(16, 16, [](QPainter& p) { Glyphs::Arrow(p, QRectF(1, 2.5, 14, 11), Direction::Right); });
}

// Chooses the motif in StepPanel(). The numeric values are not used; RenderAllArtwork() pairs each
// operation with its picture name by hand.
enum class Operation { SurfaceScan, CreateImage, RestoreImage, Clone };

// Step-panel pictures: the step texts lie over the light top; the operation's
// motif stands in the lower half.
QImage StepPanel(Operation operation) {
    constexpr int kWidth = 215;
    constexpr int kHeight = 417;
    return Opaque(
        Draw(kWidth, kHeight,
             [operation](QPainter& p) {
                 // The first two stops are the same colour, so the panel stays plain down to 30 %
                 // of 417, about y 125, just above the motif at y 132.
                 p.fillRect(QRect(0, 0, kWidth, kHeight),
                            VerticalGradient(0, kHeight,
                                             {{0, Palette::kPaper},
                                              {0.30, Palette::kPaper},
                                              {0.62, Palette::kFrost},
                                              {1, Palette::kIce}}));
                 Glyphs::SectorGrid(p, QRectF(12, 378, 192, 30), 7, 2, 0.4, false);
                 // One column of slots centred on x 107: the upper motif ends at y 220, the arrow
                 // spans 228 to 266 and the lower motif starts at 274, leaving 8 pixels between
                 // them. The file slots are slightly smaller but share the same centre line, so
                 // either motif fits either place.
                 const QRectF top(72, 132, 70, 88);
                 const QRectF arrow(91, 228, 32, 38);
                 const QRectF bottom(72, 274, 70, 88);
                 const QRectF topFile(75, 134, 64, 82);
                 const QRectF bottomFile(75, 276, 64, 82);
                 // Painted before the motifs so that the lower one stands on the shadow instead of
                 // under it.
                 GroundShadow(p, QRectF(52, 352, 110, 22));
                 // The upper motif is where the data comes from and the lower one where it goes. A
                 // new operation needs its own case here, or its panel shows just the background,
                 // grid and shadow.
                 switch (operation) {
                     case Operation::Clone:
                         Glyphs::Drive(p, top, Palette::kGreen);
                         Glyphs::Arrow(p, arrow, Direction::Down);
                         Glyphs::Drive(p, bottom, Palette::kGreen);
                         break;
                     case Operation::CreateImage:
                         Glyphs::Drive(p, top, Palette::kGreen);
                         Glyphs::Arrow(p, arrow, Direction::Down);
                         Glyphs::ImageFile(p, bottomFile);
                         break;
                     case Operation::RestoreImage:
                         Glyphs::ImageFile(p, topFile);
                         Glyphs::Arrow(p, arrow, Direction::Down);
                         Glyphs::Drive(p, bottom, Palette::kGreen);
                         break;
                     // A scan has no destination, so one larger drive replaces the pair, with the
                     // magnifier painted over its lower right part.
                     case Operation::SurfaceScan:
                         Glyphs::Drive(p, QRectF(52, 176, 90, 114), Palette::kGreen);
                         Glyphs::Magnifier(p, QRectF(96, 238, 104, 104));
                         break;
                 }
                 // The last column, x 214, is a dividing line over the full height, drawn after
                 // the rest so that it is not interrupted.
                 p.fillRect(QRect(kWidth - 1, 0, 1, kHeight), Palette::kPaleBlue);
             }),
        Palette::kPaper);
}

constexpr int kCardWidth = 228;
constexpr int kCardHeight = 202;

// Common base of the home-page cards. Draw() runs the lambda before it returns, so holding the
// motif by reference is enough. The canvas stays transparent around the glow, whose circle is
// centred near (125, 121) and is cut by the right and bottom edges.
QImage Card(const DrawFunction& motif) {
    return Draw(kCardWidth, kCardHeight, [&motif](QPainter& p) {
        Glow(p, QPointF(kCardWidth * 0.55, kCardHeight * 0.6), 110);
        motif(p);
    });
}

QImage HomeCard() {
    return Card([](QPainter& p) {
        // The mark and its reflection: a platter mirrored in a still surface.
        const QRectF disc(86, 12, 124, 124);
        // The reflection gets a canvas of its own because the fade below acts on every pixel it
        // covers; done directly on the card, it would also thin out the glow.
        QImage reflection = Draw(kCardWidth, kCardHeight, [&disc](QPainter& q) { Glyphs::Platter(q, disc, 35); });
        // Flipping the whole 202-pixel canvas moves the disc from y 12 to 136 to y 66 to 190, so
        // its former lower edge is now on top, as in a mirror.
        reflection = reflection.mirrored(false, true);
        {
            // This painter lives in its own block so that it has finished with the reflection
            // before the image is drawn onto the card.
            QPainter fade(&reflection);
            // DestinationIn keeps the pixels already there and multiplies them by the alpha of
            // what is painted, so only the alpha of the gradient counts and its black never shows.
            fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // With the disc's bottom at 136 this is 66. The reflection fades from alpha 110 there
            // to nothing at 136, so the lower part of the mirrored disc disappears.
            const double mirrorTop = kCardHeight - disc.bottom();
            fade.fillRect(reflection.rect(),
                          VerticalGradient(mirrorTop, mirrorTop + 70,
                                           {{0, QColor(0, 0, 0, 110)}, {1, QColor(0, 0, 0, 0)}}));
        }
        // The mirrored disc starts at kCardHeight - disc.bottom(); move it to start under the disc.
        p.drawImage(QPointF(0, disc.bottom() + 4 - (kCardHeight - disc.bottom())), reflection);
        Glyphs::Platter(p, disc, 35);
        GroundShadow(p, QRectF(16, 160, 70, 14));
        Glyphs::Drive(p, QRectF(22, 92, 56, 72), Palette::kGreen);
    });
}

// Frame for cards that show a source, an arrow and a target. The callbacks paint into fixed
// places: the shadows are centred on x 54 and 178 and the arrow spans 94 to 136, so the motifs
// should use the kCardLeft and kCardRight rectangles.
QImage FlowCard(const DrawFunction& left, const DrawFunction& right) {
    return Card([&](QPainter& p) {
        GroundShadow(p, QRectF(14, 162, 80, 16));
        GroundShadow(p, QRectF(138, 162, 80, 16));
        left(p);
        Glyphs::Arrow(p, QRectF(94, 104, 42, 30), Direction::Right);
        right(p);
    });
}

// Places for the two motifs of FlowCard(), centred over its shadows. The file versions are 64 x 82
// instead of 68 x 88 but keep the same centre in x. Moving one of these means moving the shadow
// and arrow numbers in FlowCard() too.
const QRectF kCardLeft(20, 76, 68, 88);
const QRectF kCardRight(144, 76, 68, 88);
const QRectF kCardLeftFile(22, 80, 64, 82);
const QRectF kCardRightFile(146, 80, 64, 82);

QImage CloneCard() {
    return FlowCard([](QPainter& p) { Glyphs::Drive(p, kCardLeft, Palette::kGreen); },
                    [](QPainter& p) { Glyphs::Drive(p, kCardRight, Palette::kGreen); });
}

QImage CreateImageCard() {
    return FlowCard([](QPainter& p) { Glyphs::Drive(p, kCardLeft, Palette::kGreen); },
                    [](QPainter& p) { Glyphs::ImageFile(p, kCardRightFile); });
}

QImage RestoreImageCard() {
    return FlowCard([](QPainter& p) { Glyphs::ImageFile(p, kCardLeftFile); },
                    [](QPainter& p) { Glyphs::Drive(p, kCardRight, Palette::kGreen); });
}

QImage SurfaceScanCard() {
    return Card([](QPainter& p) {
        // A sector map panel with the magnifier over it.
        const QRectF panel(24, 84, 172, 92);
        p.setPen(QPen(Palette::kLineBlue, 1));
        p.setBrush(QColor(0xF4, 0xF8, 0xFD));
        p.drawRoundedRect(panel, 6, 6);
        // The grid is inset from the panel, to x 32 to 190 and y 92 to 170, so that it stays clear
        // of the border and the rounded corners.
        Glyphs::SectorGrid(p, panel.adjusted(8, 8, -6, -6), 9, 1, 1.0, false);
        Glyphs::Magnifier(p, QRectF(104, 56, 112, 112));
    });
}

QImage SettingsCard() {
    return Card([](QPainter& p) {
        Glyphs::Gear(p, QRectF(58, 46, 116, 116), 10);
        // The smaller gear overlaps the lower right corner of the large one's rectangle and is
        // drawn second, so it lies in front.
        Glyphs::Gear(p, QRectF(150, 120, 62, 62), 8);
    });
}

QImage BackupPicture() {
    return Draw(80, 80, [](QPainter& p) {
        Glyphs::CircularArrows(p, QRectF(2, 2, 76, 76), Palette::kGreen);
        // The drive sits in the middle of the ring, centred on x 40 and y 39, drawn after the
        // arrows.
        Glyphs::Drive(p, QRectF(25, 19, 30, 40), Palette::kGreen);
    });
}

// ---------------------------------------------------------------- bitmaps

enum class ButtonMotif { Clone, Image, Restore, Scan, Settings };

// A face of the main window's image buttons, 343 x 68: a rounded panel with the
// operation's motif in a tile at the left. The label is drawn by the button at
// x 98, y 20, so that area stays plain.
QImage ButtonFace(ButtonMotif motif, bool focused) {
    constexpr int kWidth = 343;
    constexpr int kHeight = 68;
    return Opaque(
        Draw(kWidth, kHeight,
             [motif, focused](QPainter& p) {
                 // The outline is centred on the panel's edge, so the edge is inset by half the
                 // pen width. Unfocused, a 1-pixel pen at 0.5 fills column 0; focused, a 2-pixel
                 // pen at 1 fills columns 0 and 1. Either way the frame ends exactly at the 343 x
                 // 68 border and is not clipped.
                 const QRectF panel(0.5 + (focused ? 0.5 : 0), 0.5 + (focused ? 0.5 : 0), kWidth - 1 - (focused ? 1 : 0),
                                    kHeight - 1 - (focused ? 1 : 0));
                 p.setPen(QPen(focused ? QColor(0x2F, 0x7F, 0xD6) : QColor(0x8D, 0xB4, 0xE2), focused ? 2 : 1));
                 p.setBrush(VerticalGradient(0, kHeight,
                                             focused ? std::initializer_list<std::pair<double, QColor>>{
                                                           {0, QColor(0xEC, 0xF5, 0xFF)}, {1, QColor(0xA6, 0xCE, 0xFA)}}
                                                     : std::initializer_list<std::pair<double, QColor>>{
                                                           {0, QColor(0xFB, 0xFD, 0xFF)}, {1, QColor(0xD9, 0xEA, 0xFF)}}));
                 p.drawRoundedRect(panel, 17, 17);
                 // Upper highlight.
                 p.setPen(QPen(QColor(255, 255, 255, focused ? 190 : 140), 1));
                 // The line starts and ends 18 pixels from the sides, just past the corner radius
                 // of 17, so it stays on the straight part of the top edge.
                 p.drawLine(QPointF(18, 3), QPointF(kWidth - 18, 3));

                 // The tile spans x 14 to 66 with 8 pixels free above and below. The motif
                 // rectangles further down are written in button coordinates, not relative to the
                 // tile, so they must be moved along with it.
                 const QRectF tile(14, 8, 52, 52);
                 p.setPen(QPen(focused ? Palette::kLineBlue : Palette::kPaleBlue, 1));
                 p.setBrush(VerticalGradient(tile.top(), tile.bottom(),
                                             {{0, Palette::kPaper}, {1, focused ? QColor(0xD4, 0xE8, 0xFF) : Palette::kFrost}}));
                 p.drawRoundedRect(tile, 11, 11);

                 // Where two motifs overlap, the second one drawn is the result of the operation
                 // and lies in front: the file when creating an image, the drive when restoring
                 // one.
                 switch (motif) {
                     case ButtonMotif::Clone:
                         Glyphs::Drive(p, QRectF(19, 11, 24, 31), Palette::kGreen);
                         Glyphs::Drive(p, QRectF(37, 25, 24, 31), Palette::kGreen);
                         break;
                     case ButtonMotif::Image:
                         Glyphs::Drive(p, QRectF(19, 11, 24, 31), Palette::kGreen);
                         Glyphs::ImageFile(p, QRectF(38, 26, 22, 29));
                         break;
                     case ButtonMotif::Restore:
                         Glyphs::ImageFile(p, QRectF(20, 12, 22, 29));
                         Glyphs::Drive(p, QRectF(36, 25, 24, 31), Palette::kGreen);
                         break;
                     case ButtonMotif::Scan:
                         Glyphs::SectorGrid(p, QRectF(20, 14, 36, 36), 4, 1, 0.9, false);
                         Glyphs::Magnifier(p, QRectF(22, 14, 40, 40));
                         break;
                     case ButtonMotif::Settings:
                         Glyphs::Gear(p, QRectF(18, 12, 44, 44), 9);
                         break;
                 }

                 p.setPen(QPen(focused ? Palette::kLineBlue : Palette::kPaleBlue, 1));
                 // At x 80.5 the 1-pixel line fills column 80 sharply instead of spreading over
                 // two columns. It stands between the tile, which ends at 66, and the label at 98.
                 p.drawLine(QPointF(80.5, 14), QPointF(80.5, 54));
                 if (focused) {
                     // A chevron at the right end marks the button the Enter key acts on.
                     QPen chevron(QColor(0x2F, 0x7F, 0xD6), 3);
                     chevron.setCapStyle(Qt::RoundCap);
                     chevron.setJoinStyle(Qt::RoundJoin);
                     p.setPen(chevron);
                     // Without this the open path would also be filled, as a triangle, with
                     // whatever brush was set last.
                     p.setBrush(Qt::NoBrush);
                     QPainterPath mark;
                     // The tip lies at y 34, half the button's height of 68.
                     mark.moveTo(316, 25);
                     mark.lineTo(325, 34);
                     mark.lineTo(316, 43);
                     p.drawPath(mark);
                 }
             }),
        Palette::kIce);
}

// The unplugged-drive dialog's pictures: a drive and its cable plug, with a
// badge saying whether the drive is there.
QImage DriveConnection(bool plugged) {
    // One flag picks the drive's colour, the state of the plug and the badge together, so they
    // cannot contradict each other. Unlike the button faces, this bitmap keeps its transparency.
    return Draw(48, 48, [plugged](QPainter& p) {
        Glyphs::Drive(p, QRectF(2, 6, 29, 38), plugged ? Palette::kGreen : Palette::kRed);
        Glyphs::Plug(p, QRectF(31, 1, 15, 31), plugged);
        // The badge comes last because it overlaps the drive and the plug; it ends exactly at the
        // canvas corner, 29 + 19 = 48.
        Glyphs::RoundBadge(p, QRectF(29, 29, 19, 19), plugged ? Glyphs::Badge::Done : Glyphs::Badge::Error);
    });
}

// The splash picture, 400 x 275: a card with rounded corners and the product's
// disc standing out above its top edge; magenta everywhere outside the shape.
// The status text is drawn by the splash window at (260, 228) and its progress
// bar sits below it, so the lower band stays light and plain there.
QImage Splash() {
    constexpr int kWidth = 400;
    constexpr int kHeight = 275;
    constexpr double kBodyTop = 36;
    constexpr double kBandTop = 206;
    // With a radius of 74 the disc reaches from y 6 to 154, so 30 pixels of it stand above the
    // card, whose top is at 36.
    const QPointF discCentre(92, 80);
    constexpr double kDiscRadius = 74;
    const QImage drawn = Draw(kWidth, kHeight, [&](QPainter& p) {
        QPainterPath body;
        body.addRoundedRect(QRectF(0, kBodyTop, kWidth, kHeight - kBodyTop), 24, 24);
        QLinearGradient blue(0, kBodyTop, kWidth, kBandTop);
        blue.setColorAt(0, Palette::kDeepBlue);
        blue.setColorAt(1, QColor(0x4B, 0xA0, 0xF0));
        p.fillPath(body, blue);

        // Light lower band for the status text and the progress bar.
        QPainterPath band;
        band.addRect(QRectF(0, kBandTop, kWidth, kHeight - kBandTop));
        // Intersecting the band with the body gives it the card's rounded lower corners; a plain
        // rectangle would fill them and spoil the outline.
        p.fillPath(body.intersected(band),
                   VerticalGradient(kBandTop, kHeight, {{0, QColor(0xF6, 0xFA, 0xFF)}, {1, QColor(0xDC, 0xEA, 0xFC)}}));
        // A plain rectangle is enough here: at y 206 the card's sides are still straight, as the
        // lower corners only begin at 275 - 24 = 251.
        p.fillRect(QRectF(0, kBandTop, kWidth, 2), Palette::kPaleBlue);

        Glyphs::SectorGrid(p, QRectF(178, 150, 206, 46), 8, 2, 0.35, true);

        // The disc, ringed in white where it rises above the card.
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::kPaper);
        p.drawEllipse(discCentre, kDiscRadius, kDiscRadius);
        // The disc is inset by 6 pixels on each side, 136 across instead of 148, which leaves the
        // white circle visible as a ring.
        Glyphs::Platter(p, QRectF(discCentre.x() - kDiscRadius + 6, discCentre.y() - kDiscRadius + 6,
                                  2 * kDiscRadius - 12, 2 * kDiscRadius - 12),
                        35);

        const double textLeft = 182;
        // 400 - 182 - 16 = 202 pixels for the product name, with a margin of 16 at the right. The
        // name starts at 40 pixels and shrinks until it fits.
        const double textWidth = kWidth - textLeft - 16;
        Glyphs::Title(p, QPointF(textLeft + 2, 72), 15, kMakerName, Palette::kIce, false);
        Glyphs::Title(p, QPointF(textLeft, 110), FittingPixelSize(kProductName, 40, textWidth, true), kProductName,
                      Palette::kPaper);
        Glyphs::Title(p, QPointF(textLeft + 2, 134), 13, QStringLiteral("Sector by sector."), Palette::kFrost, false);
        // Limited to 226 pixels from x 20, the tagline ends by 246 and keeps clear of the status
        // text at 260, provided it still fits at the smallest size.
        Glyphs::Title(p, QPointF(20, 240), FittingPixelSize(kTagline, 12, 226, false), kTagline, Palette::kInk, false);
    });
    // Keying has to be the last step. Any smoothing, scaling or blending afterwards would mix the
    // key colour into the edge, and those pixels would no longer match it.
    return KeyedShape(drawn, ResourceId::kSplashKeyColor);
}

// Job log row icons, 16 x 16 on pure white (the list's transparent colour).
QImage LogIcon(Glyphs::Badge badge) {
    // The badge's soft rim is blended with white here, in contrast to KeyedShape(), so only pixels
    // that are exactly white match the transparent colour.
    return Opaque(Draw(16, 16, [badge](QPainter& p) { Glyphs::RoundBadge(p, QRectF(0, 0, 16, 16), badge); }),
                  QColor(0xFF, 0xFF, 0xFF));
}

// ---------------------------------------------------------------- icons

QImage ApplicationIcon(int size) {
    // All measures are fractions of the size, so each size is drawn afresh instead of being scaled
    // from a larger one.
    return Draw(size, size, [size](QPainter& p) {
        const double s = size;
        const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
        // The outline is size / 32 but at least 1 pixel: 8 at size 256, and 1 rather than 0.5 at
        // size 16, where it would otherwise look faint.
        p.setPen(QPen(Palette::kInk, qMax(1.0, s / 32)));
        p.setBrush(VerticalGradient(tile.top(), tile.bottom(), {{0, QColor(0x6E, 0xB6, 0xF7)}, {1, Palette::kDeepBlue}}));
        p.drawRoundedRect(tile, s * 0.2, s * 0.2);
        Glyphs::Platter(p, tile.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), 35);
    });
}

QImage SettingsIcon(int size) {
    // Sizes below 32, here 16 and 24, pass 8 to the glyph; 32, 48 and 256 pass 10.
    return Draw(size, size, [size](QPainter& p) { Glyphs::Gear(p, QRectF(0, 0, size, size), size >= 32 ? 10 : 8); });
}

QImage UnpluggedIcon(int size) {
    return Draw(size, size, [size](QPainter& p) {
        const double s = size;
        Glyphs::Drive(p, QRectF(s * 0.08, s * 0.0, s * 0.66, s * 0.86), Palette::kRed);
        // The badge takes the lower right 54 % of the icon and covers part of the drive; at size
        // 16 it is still about 8.6 pixels wide.
        Glyphs::RoundBadge(p, QRectF(s * 0.46, s * 0.46, s * 0.54, s * 0.54), Glyphs::Badge::Error);
    });
}

// ---------------------------------------------------------------- animation

// One frame of the wait animation: the disc turning clockwise under a reading arm.
QImage WaitFrame(int frame) {
    return Draw(64, 64, [frame](QPainter& p) {
        // Each frame lowers the angle by one equal share of a full turn, starting at 35. One step
        // past the last frame would be 35 - 360, the same position as frame 0, so the animation
        // loops without a jump. Writing 360.0 keeps the fraction when the frame count does not
        // divide 360.
        const double angle = 35 - frame * (360.0 / ResourceId::kWaitAnimationFrameCount);
        Glyphs::Platter(p, QRectF(2, 2, 56, 56), angle);
        QPen arm(Palette::kSteel, 4.5);
        arm.setCapStyle(Qt::RoundCap);
        p.setPen(arm);
        // The arm uses fixed points and does not depend on the frame, so only the disc moves.
        p.drawLine(QPointF(56, 58), QPointF(41, 37));
        p.setPen(QPen(Palette::kInk, 1.2));
        p.setBrush(Palette::kSteel);
        // The pivot is drawn over the arm's lower end, around the same point (56, 58), and hides
        // its round cap.
        p.drawEllipse(QPointF(56, 58), 4.5, 4.5);
    });
}

}  // namespace

// Makes the icon available outside the unnamed namespace, also for theme sizes such as 22 and 64
// that kIconSizes does not contain.
QImage RenderApplicationIcon(int size) {
    return ApplicationIcon(size);
}

// Builds the list in a fixed order, which the generator carries over into its table. Names are
// written there into C++ string literals without escaping, so they must not contain quotes or
// backslashes.
QList<ArtworkItem> RenderAllArtwork() {
    QList<ArtworkItem> items;
    // Pictures are told apart by name alone, with id and variant 0. The names must also differ
    // when lower-cased, because the review files are named that way.
    const auto picture = [&items](const char* name, const QImage& image) {
        items.append({EmbeddedKind::Picture, QString::fromLatin1(name), 0, 0, image});
    };
    // Bitmaps are told apart by id; the label is just a readable name.
    const auto bitmap = [&items](int id, const char* label, const QImage& image) {
        items.append({EmbeddedKind::Bitmap, QString::fromLatin1(label), id, 0, image});
    };
    // Adds one entry for each of kIconSizes under the same id, with the pixel size as the variant,
    // and calls draw anew for each size.
    const auto icon = [&items](int id, const char* label, const std::function<QImage(int)>& draw) {
        for (int size : kIconSizes) {
            items.append({EmbeddedKind::Icon, QString::fromLatin1(label), id, size, draw(size)});
        }
    };

    picture("MAINIMAGE_PNG", Banner());
    picture("HELP_PNG", HelpIcon());
    picture("ARROW_PNG", StepArrow());
    // The number in the name selects the operation here, so swapping two of these lines' arguments
    // would show the wrong motif beside the steps.
    picture("1_PNG", StepPanel(Operation::SurfaceScan));
    picture("2_PNG", StepPanel(Operation::CreateImage));
    picture("3_PNG", StepPanel(Operation::RestoreImage));
    picture("4_PNG", StepPanel(Operation::Clone));
    picture("MAIN_BK_I_PNG", HomeCard());
    picture("CLONE_DRIVE_1_PNG", CloneCard());
    picture("CREATEIMAGE_1_PNG", CreateImageCard());
    picture("RESTORE_IMAGE_1_PNG", RestoreImageCard());
    picture("SURFACE_SCAN_1_PNG", SurfaceScanCard());
    picture("SET_1_PNG", SettingsCard());
    picture("BACKUP_PNG", BackupPicture());

    using namespace ResourceId;
    // Each motif is rendered twice, plain and focused, under separate ids. Both have the same size
    // and layout, so switching between them does not move the label area.
    bitmap(kBitmapCloneDrive, "clone_drive", ButtonFace(ButtonMotif::Clone, false));
    bitmap(kBitmapCloneDriveFocused, "clone_drive_focused", ButtonFace(ButtonMotif::Clone, true));
    bitmap(kBitmapImageDrive, "image_drive", ButtonFace(ButtonMotif::Image, false));
    bitmap(kBitmapImageDriveFocused, "image_drive_focused", ButtonFace(ButtonMotif::Image, true));
    bitmap(kBitmapRestoreImage, "restore_image", ButtonFace(ButtonMotif::Restore, false));
    bitmap(kBitmapRestoreImageFocused, "restore_image_focused", ButtonFace(ButtonMotif::Restore, true));
    bitmap(kBitmapSurfaceScan, "surface_scan", ButtonFace(ButtonMotif::Scan, false));
    bitmap(kBitmapSurfaceScanFocused, "surface_scan_focused", ButtonFace(ButtonMotif::Scan, true));
    bitmap(kBitmapSettings, "settings", ButtonFace(ButtonMotif::Settings, false));
    bitmap(kBitmapSettingsFocused, "settings_focused", ButtonFace(ButtonMotif::Settings, true));
    bitmap(kBitmapDriveUnplugged, "drive_unplugged", DriveConnection(false));
    bitmap(kBitmapDrivePlugged, "drive_plugged", DriveConnection(true));
    bitmap(kBitmapSplash, "splash", Splash());
    bitmap(kBitmapLogEvent, "log_event", LogIcon(Glyphs::Badge::Information));
    bitmap(kBitmapLogError, "log_error", LogIcon(Glyphs::Badge::Error));
    bitmap(kBitmapLogCompletion, "log_completion", LogIcon(Glyphs::Badge::Done));

    icon(kIconApplication, "application", ApplicationIcon);
    icon(kIconSettings, "settings", SettingsIcon);
    icon(kIconUnpluggedDrive, "unplugged_drive", UnpluggedIcon);

    // Frames share one id and carry their index, counted from 0, as the variant. The loop bound is
    // the same constant that WaitFrame() divides the turn by, so the frames cover exactly one
    // turn.
    for (int frame = 0; frame < kWaitAnimationFrameCount; ++frame) {
        items.append({EmbeddedKind::AnimationFrame, QStringLiteral("wait"), kAnimationWait, frame, WaitFrame(frame)});
    }
    return items;
}
