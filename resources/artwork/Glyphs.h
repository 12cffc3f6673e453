// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing primitives shared by all pictures: each draws one motif scaled into
// the rectangle it is given, so the same drive, file or arrow looks the same
// in a 16-pixel icon, a button face and a 400-pixel splash.
#include <QColor>
#include <QPainter>
#include <QRectF>

namespace Glyphs {

// An open hard disk seen from above: case, platter, hub and actuator arm.
// light is the colour of the status light at the bottom left.
void Drive(QPainter& p, const QRectF& r, const QColor& light);

// An image file: a page with a folded corner holding a grid of sector cells.
void ImageFile(QPainter& p, const QRectF& r);

enum class Direction { Right, Down, Left };
// A bold arrow filling r, pointing in the given direction.
void Arrow(QPainter& p, const QRectF& r, Direction direction);

// A magnifying glass, lens at the top left, handle to the bottom right.
void Magnifier(QPainter& p, const QRectF& r);

// A cog wheel with the given number of teeth.
void Gear(QPainter& p, const QRectF& r, int teeth);

// A disk platter seen from above with one highlighted track sector starting at
// angleDegrees (counter-clockwise from 3 o'clock); the product's mark.
void Platter(QPainter& p, const QRectF& r, double angleDegrees);

// A grid of sector-map cells (fixed pseudo-random mix of read, unread and bad
// cells), cell and gap in pixels, fading out towards the right when fade is set.
void SectorGrid(QPainter& p, const QRectF& r, double cell, double gap, double opacity, bool fade);

// A cable plug; connected draws it pushed home, otherwise pulled out with a gap.
void Plug(QPainter& p, const QRectF& r, bool connected);

enum class Badge { Information, Error, Done, Question };
// A round badge with a symbol (i, x, check mark, question mark).
void RoundBadge(QPainter& p, const QRectF& r, Badge badge);

// Two circular arrows chasing each other (backup).
void CircularArrows(QPainter& p, const QRectF& r, const QColor& colour);

// A bold text line in the artwork font, pixel size px, drawn with its baseline at y.
void Title(QPainter& p, const QPointF& baselineStart, int px, const QString& text, const QColor& colour,
           bool bold = true);

}  // namespace Glyphs
