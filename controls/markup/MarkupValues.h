// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Readers of the markup's attribute values (numbers, lengths, thicknesses, points, grid
// lengths, keywords, font weights) and of its text content. Each gives no value for a text
// it cannot read; the parser then refuses the whole markup text.
#include "controls/markup/MarkupPanels.h"

#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace controls::markupvalues {

// A finite number.
std::optional<qreal> ParseNumber(QStringView text);

// A number of pixels, not negative.
std::optional<qreal> ParseLength(QStringView text);

// A minimum size: a length, or Auto (no minimum).
std::optional<qreal> ParseMinimum(QStringView text);

// Numbers separated by commas or white space.
std::optional<std::vector<qreal>> ParseNumberList(QStringView text);

// "a" (all sides), "h,v" or "left,top,right,bottom".
std::optional<QMarginsF> ParseThickness(QStringView text);

// "x,y".
std::optional<QPointF> ParsePoint(QStringView text);

// Auto, a pixel length, or a star weight ("*", "2*").
std::optional<MarkupGridLength> ParseGridLength(QStringView text);

// The value of the first name in <table> that <text> spells (ignoring case and the white
// space around it).
template <class T>
std::optional<T> ParseKeyword(QStringView text, std::initializer_list<std::pair<const char16_t*, T>> table)
{
    const QStringView t = text.trimmed();
    for (const auto& [name, value] : table)
        if (t.compare(QStringView(name), Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// A font weight by name (Thin .. Heavy).
std::optional<QFont::Weight> ParseFontWeight(QStringView text);

// Runs of white space that hold a line break only format the markup text: they vanish at
// the ends of a text and become one space inside it. Other spaces are the text's own.
QString NormalizeText(const QString& raw);

}  // namespace controls::markupvalues
