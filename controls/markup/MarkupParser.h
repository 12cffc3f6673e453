// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a markup text (XML in the XAML element vocabulary) into an element tree.
//
// Elements: Page, Border, Grid (with Grid.RowDefinitions / Grid.ColumnDefinitions and
// Grid.Row / Grid.Column on its children), StackPanel, TextBlock, Image; inline Run, Span,
// Bold, Italic, Underline, Hyperlink, LineBreak and elements inside text; brushes as colour
// texts or SolidColorBrush / LinearGradientBrush with GradientStop children.
//
// The reading is strict: an element, attribute or value outside that vocabulary makes the
// whole text unreadable, so a mistake in a stored text shows up as an empty panel and in
// the tests rather than as a half-drawn one.
#include "controls/markup/MarkupNode.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace controls {

// Gives the picture an Image's Source names ("res://..."); a null image when there is none.
using MarkupPictureSource = std::function<QImage(const QString& source)>;

struct MarkupParseResult {
    std::unique_ptr<MarkupElement> root;  // none when the text cannot be read
    QString error;                        // why, with the line number, when it cannot
};

MarkupParseResult ParseMarkup(const QString& text, const MarkupPictureSource& pictures);

}  // namespace controls
