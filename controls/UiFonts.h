// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fonts of the windows. The templates and text objects name Windows fonts ("MS Shell Dlg",
// "Tahoma", ...); they are drawn with DejaVu Sans, narrowed so that its average character
// width matches the dialog base unit (6 pixels at 8 points) and template layouts keep fitting.
#include <QFont>
#include <QString>

#include <functional>

namespace controls {

struct DialogFont;

// The family fonts are drawn with for a family name of the templates, texts and markup.
QString QtFamilyFor(const QString& family);

// A font of `family` with an em height of `pixelSize` pixels and a weight of 100..900.
QFont MakeQtFont(const QString& family, int pixelSize, int weight = 400, bool italic = false);

// Points at 96 dots per inch -> pixels (8 points are 11 pixels).
int PointsToPixels(int points);

// The font of a dialog template.
QFont MakeDialogFont(const DialogFont& font);

// A font description as the windows' text objects carry it.
struct FontRecord {
    int height = 0;          // < 0: character height in pixels; > 0: cell height; 0: default
    int weight = 0;          // 0 = normal, else 100..900
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int pitchAndFamily = 0;  // family bits 0x10 roman, 0x30 modern (fixed pitch), others sans
    QString faceName;        // empty: chosen by pitchAndFamily
};

QFont FontFromRecord(const FontRecord& record);

// The pages' font: Tahoma at <size> pixels and <weight> (700 bold). Where Tahoma is not
// installed, the windows' stand-in for it (DejaVu Sans, narrowed to Tahoma's widths) keeps
// the captions within the layouts made for Tahoma.
QFont MakeUiFont(int size, int weight);

// The font service a window is given: the pages' font at <size> pixels and <weight>. The
// application plugs in its own (CMirrorwellApp::MakeUiFont); an empty service stands for
// MakeUiFont above.
using UiFontService = std::function<QFont(int size, int weight)>;

// The font <service> gives, or MakeUiFont's when the service is empty.
QFont UiFontFrom(const UiFontService& service, int size, int weight);

}  // namespace controls
