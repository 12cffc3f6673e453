// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/artwork/Glyphs.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include "resources/artwork/Palette.h"

namespace Glyphs {
namespace {

// Outline width for a motif of the given size: thin but never below one pixel.
double StrokeFor(double size) {
    // The floor holds up to size 28. A 56-pixel motif gets an outline of 2 and a 280-pixel one
    // gets 10.
    return qMax(1.0, size / 28.0);
}

// Round joins keep sharp corners such as arrow tips from growing long spikes. Callers scale the
// width after StrokeFor has applied its floor, so a pen of stroke * 0.6 can still be thinner than
// one pixel.
QPen InkPen(double width) {
    QPen pen(Palette::kInk, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// The gradient is fixed in painter coordinates, so r has to be the rectangle of the shape about to
// be filled. Beyond its top and bottom the end colours simply continue.
QLinearGradient Vertical(const QRectF& r, const QColor& top, const QColor& bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

}  // namespace

// Paints from back to front: case, platter, hub, arm, pivot, lamp. Sizes of round parts follow the
// width while positions also follow the height, so the platter stays inside the top of the case
// only while h is at least 0.9 of w (0.40 h against a radius of 0.36 w).
void Drive(QPainter& p, const QRectF& r, const QColor& light) {
    // The public functions here put their drawing between save and restore, so the caller's pen,
    // brush and font survive. An early return in between would leave the painter's state stack
    // unbalanced.
    p.save();
    const double w = r.width();
    const double h = r.height();
    const double stroke = StrokeFor(qMin(w, h));
    // A pen straddles its path, half inside and half outside. Moving the edges in by half the
    // stroke keeps the whole outline within r.
    const QRectF body = r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);

    // Case.
    p.setPen(InkPen(stroke));
    p.setBrush(Vertical(body, Palette::kFrost, Palette::kSilverDark));
    p.drawRoundedRect(body, w * 0.12, w * 0.12);

    // Platter with two tracks and a light reflection.
    const QPointF centre(body.center().x(), body.top() + h * 0.40);
    const double radius = w * 0.36;
    // The centre of the shine sits up and to the left of the platter's centre, which makes the
    // light seem to come from there. The lower right rim lies about 1.5 radii from it, past the
    // end at 1.4, and so gets the plain dark silver.
    QRadialGradient shine(centre - QPointF(radius * 0.35, radius * 0.35), radius * 1.4);
    shine.setColorAt(0, Palette::kSilverLight);
    shine.setColorAt(0.6, QColor(0xD2, 0xE0, 0xF2));
    shine.setColorAt(1, Palette::kSilverDark);
    p.setBrush(shine);
    p.setPen(InkPen(stroke * 0.8));
    p.drawEllipse(centre, radius, radius);
    // At a width of 20 the two rings are only about 1.7 pixels apart, so narrower drives leave
    // them out.
    if (w >= 20) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x8A, 0xA6, 0xC8), qMax(0.6, stroke * 0.5)));
        p.drawEllipse(centre, radius * 0.72, radius * 0.72);
        p.drawEllipse(centre, radius * 0.48, radius * 0.48);
    }
    p.setPen(InkPen(stroke * 0.6));
    p.setBrush(Palette::kDeepBlue);
    p.drawEllipse(centre, radius * 0.2, radius * 0.2);

    // Actuator arm from its pivot at the bottom right to the outer track.
    const QPointF pivot(body.left() + w * 0.80, body.top() + h * 0.80);
    // This offset is about 0.65 of the radius from the centre, just inside the outer track at
    // 0.72.
    const QPointF head(centre.x() + radius * 0.35, centre.y() + radius * 0.55);
    QPen arm(Palette::kSteel, qMax(1.2, w * 0.075));
    arm.setCapStyle(Qt::RoundCap);
    p.setPen(arm);
    p.drawLine(pivot, head);
    // Drawn after the arm, so that the pivot disc, twice as wide as the arm, covers the arm's
    // round end.
    p.setPen(InkPen(stroke * 0.6));
    p.setBrush(Palette::kSteel);
    p.drawEllipse(pivot, w * 0.075, w * 0.075);

    // Status light.
    if (w >= 14) {
        // The rim is derived from the caller's colour, so a new light colour needs no second
        // value. At the smallest width that shows the lamp, 14, its radius is about 0.8 pixel.
        p.setPen(QPen(light.darker(140), qMax(0.6, stroke * 0.5)));
        p.setBrush(light);
        p.drawEllipse(QPointF(body.left() + w * 0.18, body.top() + h * 0.86), w * 0.055, w * 0.055);
    }
    p.restore();
}

// Fold and margins are measured by the width only. The grid gets the page height less 0.54 of the
// width, so r must be clearly taller than that or the rows would have no height.
void ImageFile(QPainter& p, const QRectF& r) {
    p.save();
    const double w = r.width();
    const double stroke = StrokeFor(qMin(w, r.height()));
    const QRectF page = r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    const double fold = w * 0.28;

    QPainterPath outline;
    // Runs clockwise from the top left and cuts the top right corner diagonally, leaving room for
    // the folded flap.
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(InkPen(stroke));
    p.setBrush(Vertical(page, Palette::kPaper, Palette::kFrost));
    p.drawPath(outline);

    // The flap's long side is the same diagonal as the cut in the outline. Both use the same fold
    // length, so a change to one point must be made in both paths.
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(Palette::kPaleBlue);
    p.drawPath(corner);

    // Sectors of the image: a small grid of cells below the fold.
    const int columns = 3;
    const int rows = 4;
    // The height takes off 0.26 w below the fold: 0.1 w for the gap above the grid and 0.16 w for
    // the bottom margin, which equals the left one.
    const QRectF grid(page.left() + w * 0.16, page.top() + fold + w * 0.1, w * 0.64, page.height() - fold - w * 0.26);
    const double cw = grid.width() / columns;
    const double ch = grid.height() / rows;
    p.setPen(Qt::NoPen);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // Picks indexes 1, 5 and 9 of the twelve cells: row 0 column 1, row 1 column 2 and row
            // 3 column 0. Row 2 has no light cell, which makes the pattern look irregular.
            const bool light = (row * columns + column) % 4 == 1;
            p.setBrush(light ? QColor(0x9C, 0xCB, 0xF7) : Palette::kBlue);
            // Cells are smaller than their pitch, and with no pen set the page shows through as
            // the lines of the grid.
            p.drawRect(QRectF(grid.left() + column * cw, grid.top() + row * ch, cw * 0.8, ch * 0.78));
        }
    }
    p.restore();
}

void Arrow(QPainter& p, const QRectF& r, Direction direction) {
    p.save();
    // Build a right-pointing arrow in a unit box, then map it onto r.
    const bool vertical = direction == Direction::Down;
    // Length is measured along the arrow and thickness across it, so for Down the two sides of r
    // change roles.
    const double length = vertical ? r.height() : r.width();
    const double thickness = vertical ? r.width() : r.height();
    // The first limit leaves at least 45 % of the length to the shaft, the second keeps long
    // arrows from getting a stretched head. A 100 by 40 arrow gets a head of 36, a 40 by 100 one a
    // head of 22.
    const double head = qMin(length * 0.55, thickness * 0.9);
    const double shaft = thickness * 0.42;

    QPainterPath path;
    path.moveTo(0, (thickness - shaft) / 2);
    path.lineTo(length - head, (thickness - shaft) / 2);
    path.lineTo(length - head, 0);
    path.lineTo(length, thickness / 2);
    path.lineTo(length - head, thickness);
    path.lineTo(length - head, (thickness + shaft) / 2);
    path.lineTo(0, (thickness + shaft) / 2);
    path.closeSubpath();

    QTransform map;
    switch (direction) {
        case Direction::Right:
            map.translate(r.left(), r.top());
            break;
        case Direction::Left:
            // The point is mirrored first and moved second, although the calls stand the other way
            // round. So x becomes right - x, and the tip at x = length lands on the left edge.
            map.translate(r.right(), r.top());
            map.scale(-1, 1);
            break;
        case Direction::Down:
            // With y growing downwards, a turn by 90 degrees takes (x, y) to (-y, x). Starting
            // from the top right corner brings that back into r, with the tip at the middle of the
            // bottom edge.
            map.translate(r.right(), r.top());
            map.rotate(90);
            break;
    }
    const QPainterPath placed = map.map(path);
    // Taken from the placed path, so the light end is at the top for all three directions.
    // Transforming the painter instead would turn the gradient along with the arrow.
    QLinearGradient fill(placed.boundingRect().topLeft(), placed.boundingRect().bottomLeft());
    fill.setColorAt(0, QColor(0x7C, 0xBE, 0xF8));
    fill.setColorAt(1, QColor(0x2C, 0x7C, 0xD6));
    p.setPen(InkPen(StrokeFor(thickness) * 0.8));
    p.setBrush(fill);
    p.drawPath(placed);
    p.restore();
}

// Everything is measured from the top left corner with the shorter side, so in a rectangle that is
// not square the glass stays at the top left and is not centred.
void Magnifier(QPainter& p, const QRectF& r) {
    p.save();
    const double size = qMin(r.width(), r.height());
    const double lensRadius = size * 0.31;
    const QPointF lens(r.left() + size * 0.38, r.top() + size * 0.38);
    const double ring = size * 0.085;

    // Handle, drawn first so the ring covers its end.
    const QPointF from = lens + QPointF(lensRadius * 0.75, lensRadius * 0.75);
    const QPointF to(r.left() + size * 0.93, r.top() + size * 0.93);
    // The handle's outline comes from drawing the same line twice. The wider ink line goes first
    // and shows by half a StrokeFor on each side of the blue one.
    QPen handleOutline(Palette::kInk, size * 0.17 + StrokeFor(size));
    handleOutline.setCapStyle(Qt::RoundCap);
    p.setPen(handleOutline);
    p.drawLine(from, to);
    QPen handle(Palette::kDeepBlue, size * 0.17);
    handle.setCapStyle(Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(from, to);

    // Glass: translucent so what lies below shows through.
    QRadialGradient glass(lens - QPointF(lensRadius * 0.3, lensRadius * 0.3), lensRadius * 1.2);
    glass.setColorAt(0, QColor(255, 255, 255, 200));
    glass.setColorAt(1, QColor(0xC8, 0xE2, 0xFF, 120));
    p.setBrush(glass);
    QPen ringPen(Palette::kDeepBlue, ring);
    p.setPen(ringPen);
    p.drawEllipse(lens, lensRadius, lensRadius);
    // Without clearing the brush, this second ellipse would lay another coat of glass over the
    // lens and the inner half of the ring.
    p.setBrush(Qt::NoBrush);
    p.setPen(InkPen(StrokeFor(size) * 0.7));
    p.drawEllipse(lens, lensRadius + ring / 2, lensRadius + ring / 2);

    // Highlight on the glass.
    if (size >= 20) {
        QPen shine(QColor(255, 255, 255, 230), qMax(1.0, size * 0.04));
        shine.setCapStyle(Qt::RoundCap);
        p.setPen(shine);
        const double hr = lensRadius * 0.62;
        // drawArc counts in sixteenths of a degree, counter-clockwise from 3 o'clock. The
        // highlight runs from 100 to 170 degrees, the upper left of the lens.
        p.drawArc(QRectF(lens.x() - hr, lens.y() - hr, 2 * hr, 2 * hr), 100 * 16, 70 * 16);
    }
    p.restore();
}

void Gear(QPainter& p, const QRectF& r, int teeth) {
    p.save();
    const double size = qMin(r.width(), r.height());
    const QPointF centre = r.center();
    // Takes off a full stroke although half would do, so the outlined teeth keep a little distance
    // from the edge of r.
    const double outer = size * 0.5 - StrokeFor(size);
    const double inner = outer * 0.76;
    const double hole = outer * 0.32;

    QPainterPath wheel;
    const double step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        // Each tooth: rise at a+0.18 step, top from a+0.28 to a+0.62, fall at a+0.72.
        const double angles[] = {a, a + step * 0.18, a + step * 0.30, a + step * 0.60, a + step * 0.72};
        const double radii[] = {inner, inner, outer, outer, inner};
        for (int k = 0; k < 5; ++k) {
            // The sine is subtracted because y grows downwards on screen, so the angles run
            // counter-clockwise.
            const QPointF point(centre.x() + radii[k] * qCos(angles[k]), centre.y() - radii[k] * qSin(angles[k]));
            // Only the very first point starts the path. A moveTo for each tooth would split the
            // wheel into separate pieces.
            if (i == 0 && k == 0) {
                wheel.moveTo(point);
            } else {
                wheel.lineTo(point);
            }
        }
    }
    wheel.closeSubpath();
    QPainterPath axle;
    axle.addEllipse(centre, hole, hole);
    // Cutting the axle out leaves a real hole: the background shows through it and the outline
    // runs round its edge too.
    const QPainterPath shape = wheel.subtracted(axle);

    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, QColor(0x9A, 0xCC, 0xFA));
    fill.setColorAt(1, QColor(0x2A, 0x70, 0xC4));
    p.setPen(InkPen(StrokeFor(size)));
    p.setBrush(fill);
    p.drawPath(shape);
    if (size >= 24) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 110), qMax(1.0, size * 0.03)));
        p.drawEllipse(centre, inner * 0.72, inner * 0.72);
    }
    p.restore();
}

void Platter(QPainter& p, const QRectF& r, double angleDegrees) {
    p.save();
    const double size = qMin(r.width(), r.height());
    const QPointF centre = r.center();
    const double stroke = StrokeFor(size);
    const double radius = size / 2 - stroke / 2;

    QRadialGradient metal(centre - QPointF(radius * 0.4, radius * 0.4), radius * 1.6);
    metal.setColorAt(0, Palette::kSilverLight);
    metal.setColorAt(0.55, QColor(0xCF, 0xDF, 0xF3));
    metal.setColorAt(1, QColor(0x86, 0xA6, 0xCC));
    p.setPen(InkPen(stroke));
    p.setBrush(metal);
    p.drawEllipse(centre, radius, radius);

    // The highlighted sector: a wedge of the data area in the theme's blue.
    const double outerTrack = radius * 0.86;
    const double innerTrack = radius * 0.36;
    QPainterPath wedge;
    // Puts the start of the path on the arc. Otherwise arcTo would first draw a line from the
    // path's origin at (0, 0).
    wedge.arcMoveTo(QRectF(centre.x() - outerTrack, centre.y() - outerTrack, 2 * outerTrack, 2 * outerTrack), angleDegrees);
    wedge.arcTo(QRectF(centre.x() - outerTrack, centre.y() - outerTrack, 2 * outerTrack, 2 * outerTrack), angleDegrees, 60);
    // Goes back along the inner circle with a negative sweep. For angleDegrees 30 the outer arc
    // runs from 30 to 90 and this one from 90 to 30; arcTo adds one straight side and closeSubpath
    // the other. QPainterPath takes whole degrees, unlike drawArc.
    wedge.arcTo(QRectF(centre.x() - innerTrack, centre.y() - innerTrack, 2 * innerTrack, 2 * innerTrack), angleDegrees + 60, -60);
    wedge.closeSubpath();
    QLinearGradient blue(r.topLeft(), r.bottomRight());
    blue.setColorAt(0, QColor(0x8E, 0xC8, 0xFB));
    blue.setColorAt(1, QColor(0x2F, 0x7F, 0xD6));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPath(wedge);

    if (size >= 24) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x7C, 0x9C, 0xC4, 160), qMax(0.7, size * 0.012)));
        // Drawn after the wedge in a half-transparent colour, so the rings run on across the
        // highlighted sector.
        for (double f : {0.86, 0.70, 0.53, 0.36}) {
            p.drawEllipse(centre, radius * f, radius * f);
        }
    }
    // Hub.
    p.setPen(InkPen(stroke * 0.8));
    p.setBrush(Palette::kDeepBlue);
    p.drawEllipse(centre, radius * 0.2, radius * 0.2);
    p.setBrush(Palette::kFrost);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, radius * 0.07, radius * 0.07);
    p.restore();
}

// The sum of cell and gap must be above zero, as it divides the width and height. A rectangle
// smaller than one such step gives no cells.
void SectorGrid(QPainter& p, const QRectF& r, double cell, double gap, double opacity, bool fade) {
    p.save();
    // Rounds down, so no partial cell is drawn, and the last cell's gap counts as well. With cell
    // 8 and gap 2, a width of 100 gives 10 columns and 98 gives only 9.
    const int columns = static_cast<int>(r.width() / (cell + gap));
    const int rows = static_cast<int>(r.height() / (cell + gap));
    p.setPen(Qt::NoPen);
    // Starts afresh in each call, so equal row and column counts give an equal pattern. The values
    // are used up row by row, so another column count moves the bad cells.
    unsigned seed = 0x5eed;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // A small fixed generator keeps the pattern the same on every build.
            seed = seed * 1103515245u + 12345u;
            // Uses the upper bits because the low bits of such a generator repeat after short
            // cycles. The result is 0 to 22, so roughly one cell in 23 is picked.
            const unsigned pick = (seed >> 16) % 23;
            const int position = row * columns + column;
            // The multiplication must come before the division, since 3 / 5 alone would be 0 in
            // integers. For 4 rows of 6, 72 / 5 gives 14: cells 0 to 13 count as read, the other
            // ten as unread.
            const int readUpTo = rows * columns * 3 / 5;
            QColor colour = position < readUpTo ? Palette::kCellRead : Palette::kCellUnread;
            if (pick == 0 && position < readUpTo) {
                colour = Palette::kCellBad;
            }
            double alpha = opacity;
            if (fade && columns > 1) {
                // With 10 columns the first keeps the full opacity and the last a tenth of it, so
                // no column vanishes completely.
                alpha *= 1.0 - static_cast<double>(column) / columns;
            }
            colour.setAlphaF(static_cast<float>(alpha));
            p.setBrush(colour);
            p.drawRect(QRectF(r.left() + column * (cell + gap), r.top() + row * (cell + gap), cell, cell));
        }
    }
    p.restore();
}

void Plug(QPainter& p, const QRectF& r, bool connected) {
    p.save();
    // A plug pointing up: cable from the bottom, body, metal tip; a socket at the top.
    const double w = r.width();
    const double h = r.height();
    const double stroke = StrokeFor(qMin(w, h));
    const double gapLength = connected ? 0 : h * 0.16;
    const QRectF socket(r.left() + w * 0.22, r.top(), w * 0.56, h * 0.16);
    // The tip overlaps the socket by 0.02 h when connected, so no slit shows between them. Pulled
    // out, the same overlap shortens the visible gap to 0.14 h. The body hangs from the tip and
    // moves with it, which leaves the cable less height.
    const QRectF tip(r.left() + w * 0.33, socket.bottom() - h * 0.02 + gapLength, w * 0.34, h * 0.16);
    const QRectF body(r.left() + w * 0.22, tip.bottom(), w * 0.56, h * 0.28);

    p.setPen(InkPen(stroke));
    p.setBrush(Vertical(socket, Palette::kSteel, Palette::kInk));
    p.drawRoundedRect(socket, w * 0.06, w * 0.06);

    QPen cable(Palette::kInk, qMax(1.5, w * 0.13));
    cable.setCapStyle(Qt::FlatCap);
    p.setPen(cable);
    QPainterPath wire;
    wire.moveTo(body.center().x(), body.bottom());
    // The first control point lies straight below the start, so the cable leaves the body
    // vertically before it swings to the bottom left.
    wire.cubicTo(body.center().x(), r.bottom() - h * 0.05, r.left() + w * 0.2, r.bottom() - h * 0.15, r.left() + w * 0.1,
                 r.bottom());
    // drawPath also fills open curves, so a brush left set would colour the area inside the bend.
    p.setBrush(Qt::NoBrush);
    p.drawPath(wire);

    p.setPen(InkPen(stroke));
    p.setBrush(Vertical(tip, Palette::kSilverLight, Palette::kSilverDark));
    p.drawRect(tip);
    p.setBrush(Vertical(body, QColor(0x6C, 0xAE, 0xF2), Palette::kDeepBlue));
    p.drawRoundedRect(body, w * 0.08, w * 0.08);

    if (!connected && w >= 16) {
        // Two short strokes across the gap show the plug was pulled out.
        QPen spark(Palette::kRed, qMax(1.0, w * 0.06));
        spark.setCapStyle(Qt::RoundCap);
        p.setPen(spark);
        const double y = socket.bottom() + gapLength / 2;
        p.drawLine(QPointF(r.left() + w * 0.02, y - h * 0.04), QPointF(r.left() + w * 0.16, y + h * 0.02));
        p.drawLine(QPointF(r.right() - w * 0.02, y - h * 0.04), QPointF(r.right() - w * 0.16, y + h * 0.02));
    }
    p.restore();
}

void RoundBadge(QPainter& p, const QRectF& r, Badge badge) {
    p.save();
    const double size = qMin(r.width(), r.height());
    const QPointF c = r.center();
    // The inset is half the rim's pen width set below, max(1, size / 16), so the rim just touches
    // the edge of r. Change both together.
    const double radius = size / 2 - qMax(0.5, size / 32);
    QColor top;
    QColor bottom;
    switch (badge) {
        case Badge::Information:
        case Badge::Question:
            top = QColor(0x6A, 0xB4, 0xF6);
            bottom = QColor(0x1F, 0x66, 0xBE);
            break;
        case Badge::Error:
            top = QColor(0xF2, 0x6B, 0x6B);
            bottom = Palette::kRedDark;
            break;
        case Badge::Done:
            top = QColor(0x5C, 0xCC, 0x72);
            bottom = Palette::kGreenDark;
            break;
    }
    // Spans the circle and not r, so the full range of colours shows even when r is much taller
    // than the badge.
    QLinearGradient fill(QPointF(c.x(), c.y() - radius), QPointF(c.x(), c.y() + radius));
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(125), qMax(1.0, size / 16)));
    p.setBrush(fill);
    p.drawEllipse(c, radius, radius);

    // Symbols in near-white, so a white colour key leaves them in place.
    const double s = radius;
    QPen mark(Palette::kNearWhite, qMax(1.5, size * 0.15));
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (badge) {
        case Badge::Information:
            p.drawLine(QPointF(c.x(), c.y() - s * 0.05), QPointF(c.x(), c.y() + s * 0.5));
            p.setPen(Qt::NoPen);
            p.setBrush(Palette::kNearWhite);
            p.drawEllipse(QPointF(c.x(), c.y() - s * 0.48), size * 0.09, size * 0.09);
            break;
        case Badge::Error:
            p.drawLine(c + QPointF(-s * 0.42, -s * 0.42), c + QPointF(s * 0.42, s * 0.42));
            p.drawLine(c + QPointF(s * 0.42, -s * 0.42), c + QPointF(-s * 0.42, s * 0.42));
            break;
        case Badge::Done: {
            QPainterPath tick;
            tick.moveTo(c + QPointF(-s * 0.5, s * 0.02));
            tick.lineTo(c + QPointF(-s * 0.12, s * 0.4));
            tick.lineTo(c + QPointF(s * 0.52, -s * 0.38));
            p.drawPath(tick);
            break;
        }
        case Badge::Question: {
            // The painter works with its own copy of the pen, so the new width takes effect only
            // through the setPen that follows.
            mark.setWidthF(qMax(1.5, size * 0.14));
            p.setPen(mark);
            QPainterPath hook;
            const double hr = s * 0.34;
            const QRectF arc(c.x() - hr, c.y() - s * 0.62, 2 * hr, 2 * hr);
            hook.arcMoveTo(arc, 160);
            // Starts left of the centre at 160 degrees and sweeps 230 degrees clockwise over the
            // top to -70, near the bottom of the circle. The line then leads to the stem above the
            // dot.
            hook.arcTo(arc, 160, -230);
            hook.lineTo(c.x(), c.y() + s * 0.2);
            p.drawPath(hook);
            p.setPen(Qt::NoPen);
            p.setBrush(Palette::kNearWhite);
            p.drawEllipse(QPointF(c.x(), c.y() + s * 0.55), size * 0.085, size * 0.085);
            break;
        }
    }
    p.restore();
}

void CircularArrows(QPainter& p, const QRectF& r, const QColor& colour) {
    p.save();
    const double size = qMin(r.width(), r.height());
    const double width = size * 0.12;
    const double radius = size / 2 - width;
    const QPointF c = r.center();
    const QRectF ring(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    for (int half = 0; half < 2; ++half) {
        // The arcs cover 20 to 150 and 200 to 330 degrees. Each of the two gaps of 50 degrees
        // holds an arrow head, which takes up about 30.
        const double start = 20 + half * 180;
        // Needed in both rounds, because drawing the head leaves the painter without a pen and the
        // second arc would be invisible.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring, static_cast<int>(start * 16), 130 * 16);
        // Arrow head at the end of the arc, pointing along it.
        const double end = qDegreesToRadians(start + 130);
        const QPointF tipBase(c.x() + radius * qCos(end), c.y() - radius * qSin(end));
        const QPointF along(-qSin(end), -qCos(end));  // direction of travel (counter-clockwise)
        // Points outwards from the centre, at a right angle to the direction of travel. Both
        // vectors have length 1, so the factors below are plain multiples of the line width.
        const QPointF across(qCos(end), -qSin(end));
        QPainterPath head;
        head.moveTo(tipBase + across * width * 1.3);
        head.lineTo(tipBase - across * width * 1.3);
        head.lineTo(tipBase + along * width * 1.8);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(head);
    }
    p.restore();
}

void Title(QPainter& p, const QPointF& baselineStart, int px, const QString& text, const QColor& colour, bool bold) {
    p.save();
    QFont font(Palette::kFontFamily);
    // A size in pixels keeps the text in proportion to the picture whatever the resolution of the
    // paint device.
    font.setPixelSize(px);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(baselineStart, text);
    p.restore();
}

}  // namespace Glyphs
