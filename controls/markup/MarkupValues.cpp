// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupValues.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace controls::markupvalues {

// Turns attribute text into numbers, margins, points, grid lengths and font weights, and tidies
// text content. The readers are stacked: ParseNumber does the conversion and refuses infinities
// and NaN, ParseLength adds the bar on negative values, and ParseNumberList feeds the thickness
// and point readers. A refusal lower down travels up as an empty optional, so a caller has to test
// the result before using it.
std::optional<qreal> ParseNumber(QStringView text)
{
    bool ok = false;
    const qreal value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qreal> ParseLength(QStringView text)
{
    const auto value = ParseNumber(text);
    // Zero passes, so "0" is a length while "-1" is refused.
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

std::optional<qreal> ParseMinimum(QStringView text)
{
    // The word is tested before the number reader, which would refuse it. The result is the same
    // as for "0", so callers cannot tell the two apart.
    if (text.trimmed().compare(u"Auto", Qt::CaseInsensitive) == 0)
        return 0.0;
    return ParseLength(text);
}

std::optional<std::vector<qreal>> ParseNumberList(QStringView text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // Empty parts are skipped: "1,,2" reads as two numbers, and an empty text gives an empty list
    // rather than a failure. The size checks in ParseThickness and ParsePoint refuse that list.
    const QStringList parts = text.trimmed().toString().split(separators, Qt::SkipEmptyParts);
    std::vector<qreal> numbers;
    for (const QString& part : parts) {
        const auto value = ParseNumber(part);
        if (!value)
            return std::nullopt;
        numbers.push_back(*value);
    }
    return numbers;
}

std::optional<QMarginsF> ParseThickness(QStringView text)
{
    const auto n = ParseNumberList(text);
    if (!n)
        return std::nullopt;
    const std::vector<qreal>& v = *n;
    if (v.size() == 1)
        return QMarginsF(v[0], v[0], v[0], v[0]);
    // "4,2" gives left 4, top 2, right 4, bottom 2.
    if (v.size() == 2)
        return QMarginsF(v[0], v[1], v[0], v[1]);
    if (v.size() == 4)
        return QMarginsF(v[0], v[1], v[2], v[3]);
    return std::nullopt;
}

std::optional<QPointF> ParsePoint(QStringView text)
{
    const auto n = ParseNumberList(text);
    if (!n || n->size() != 2)
        return std::nullopt;
    return QPointF((*n)[0], (*n)[1]);
}

std::optional<MarkupGridLength> ParseGridLength(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t.compare(u"Auto", Qt::CaseInsensitive) == 0)
        return MarkupGridLength{MarkupGridLength::Unit::Auto, 0};
    if (t.endsWith(u'*')) {
        // "2*" leaves "2" and so weight 2, while a bare "*" leaves nothing and counts as weight 1.
        // "0*" is accepted with weight 0.
        const QStringView weight = t.chopped(1);
        if (weight.isEmpty())
            return MarkupGridLength{MarkupGridLength::Unit::Star, 1};
        const auto value = ParseLength(weight);
        if (!value)
            return std::nullopt;
        return MarkupGridLength{MarkupGridLength::Unit::Star, *value};
    }
    const auto value = ParseLength(t);
    if (!value)
        return std::nullopt;
    return MarkupGridLength{MarkupGridLength::Unit::Pixel, *value};
}

std::optional<QFont::Weight> ParseFontWeight(QStringView text)
{
    return ParseKeyword<QFont::Weight>(text, {{u"Thin", QFont::Thin},
                                              {u"ExtraLight", QFont::ExtraLight},
                                              {u"UltraLight", QFont::ExtraLight},
                                              {u"Light", QFont::Light},
                                              {u"Normal", QFont::Normal},
                                              {u"Regular", QFont::Normal},
                                              {u"Medium", QFont::Medium},
                                              {u"SemiBold", QFont::DemiBold},
                                              {u"DemiBold", QFont::DemiBold},
                                              {u"Bold", QFont::Bold},
                                              {u"ExtraBold", QFont::ExtraBold},
                                              {u"UltraBold", QFont::ExtraBold},
                                              {u"Black", QFont::Black},
                                              {u"Heavy", QFont::Black}});
}

QString NormalizeText(const QString& raw)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = raw.size();
    while (i < n) {
        if (!raw[i].isSpace()) {
            out += raw[i++];
            continue;
        }
        const qsizetype start = i;
        bool lineBreak = false;
        while (i < n && raw[i].isSpace()) {
            // One line feed or carriage return anywhere in the run marks the whole run as
            // formatting.
            lineBreak = lineBreak || raw[i] == QLatin1Char('\n') || raw[i] == QLatin1Char('\r');
            ++i;
        }
        if (!lineBreak) {
            // "a", two spaces, "b" keeps both spaces, even at the ends of the text; a tab becomes
            // one space.
            for (qsizetype k = start; k < i; ++k)
                out += raw[k] == QLatin1Char('\t') ? QLatin1Char(' ') : raw[k];
        } else if (start > 0 && i < n) {
            // A run that touches either end of the text adds nothing here, so only a break between
            // two words leaves a space.
            out += QLatin1Char(' ');
        }
    }
    return out;
}

}  // namespace controls::markupvalues
