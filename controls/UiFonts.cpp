// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/UiFonts.h"

#include "controls/DialogTemplate.h"
#include "controls/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>

namespace controls {
namespace {

const QString kSansFamily = QStringLiteral("DejaVu Sans");
const QString kSerifFamily = QStringLiteral("DejaVu Serif");
const QString kMonoFamily = QStringLiteral("DejaVu Sans Mono");
const QString kUiFontFamily = QStringLiteral("Tahoma");

// DejaVu Sans is about 13 % wider than the Windows dialog fonts; this stretch brings its
// average character width at 11 pixels from 6.8 to 6.0 pixels, the dialog base unit.
constexpr int kWindowsUiStretch = 88;

// Selects the family bits and drops the low four, so 0x31 counts as 0x30.
constexpr int kFamilyMask = 0xF0;
constexpr int kFamilyRoman = 0x10;
constexpr int kFamilyModern = 0x30;

bool IsWindowsUiFamily(const QString& family)
{
    static const QStringList kUiFamilies = {
        QStringLiteral("MS Shell Dlg"), QStringLiteral("MS Shell Dlg 2"),
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Tahoma"), QStringLiteral("Segoe UI")};
    // An empty name counts as a Windows family, so a font without a name is drawn with the
    // narrowed sans face. Case does not matter.
    return family.isEmpty() || kUiFamilies.contains(family, Qt::CaseInsensitive);
}

}  // namespace

QString QtFamilyFor(const QString& family)
{
    return IsWindowsUiFamily(family) ? kSansFamily : family;
}

QFont MakeQtFont(const QString& family, int pixelSize, int weight, bool italic)
{
    QFont font(QtFamilyFor(family));
    // Qt refuses a pixel size of zero or less, so the least is 1. A weight of 0 or less means
    // normal, 400.
    font.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    font.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : 400));
    font.setItalic(italic);
    // Only replaced Windows families are narrowed; a font asked for as DejaVu Sans by name keeps
    // its natural width.
    if (IsWindowsUiFamily(family))
        font.setStretch(kWindowsUiStretch);
    return font;
}

int PointsToPixels(int points)
{
    // A point is 1/72 inch, so 9 points give 12 pixels, and 10 points give 13.33, rounded to 13.
    return MulDivRound(points, 96, 72);
}

QFont MakeDialogFont(const DialogFont& font)
{
    return MakeQtFont(QString::fromStdString(font.family), PointsToPixels(font.pointSize));
}

// Settles the family first, since turning a cell height into an em height needs that family's
// metrics. A face name wins over the family bits.
QFont FontFromRecord(const FontRecord& record)
{
    QString family = record.faceName;
    if (family.isEmpty()) {
        const int bits = record.pitchAndFamily & kFamilyMask;
        family = bits == kFamilyRoman ? kSerifFamily : bits == kFamilyModern ? kMonoFamily : QString();
    }
    // A positive height is the cell (ascent + descent); a font's em is smaller than that.
    constexpr int kDefaultCharacterHeight = 11;
    int pixelSize = kDefaultCharacterHeight;
    if (record.height < 0) {
        pixelSize = -record.height;
    } else if (record.height > 0) {
        // Measures the cell of a 100-pixel font to learn the ratio of cell to em. If that cell
        // were 117 pixels high, a record height of 22 would give 22 / 1.17 = 18.8, so 19 pixels.
        QFont probe = MakeQtFont(family, 100);
        const double cellPerEm = QFontMetricsF(probe).height() / 100.0;
        pixelSize = static_cast<int>(std::lround(record.height / cellPerEm));
    }
    QFont font = MakeQtFont(family, pixelSize, record.weight, record.italic);
    font.setUnderline(record.underline);
    font.setStrikeOut(record.strikeOut);
    return font;
}

QFont MakeUiFont(int size, int weight)
{
    // Asked first, because QFont silently picks another face for a missing family. The fallback
    // goes through MakeQtFont to get the narrowing.
    if (!QFontDatabase::hasFamily(kUiFontFamily))
        return MakeQtFont(kUiFontFamily, size, weight);
    QFont font(kUiFontFamily);
    font.setPixelSize(size);
    // Size and weight are used as given here, without MakeQtFont's defaults for zero, so callers
    // pass real values for both.
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont UiFontFrom(const UiFontService& service, int size, int weight)
{
    // Calling an empty std::function would throw, so it is tested first.
    return service ? service(size, weight) : MakeUiFont(size, weight);
}

}  // namespace controls
