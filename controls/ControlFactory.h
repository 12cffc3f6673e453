// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Creates the widget of one control template: the class its kind stands for, its number as
// objectName (decimal), its text, its rectangle converted from dialog units, its style bits.
#include "controls/DialogTemplate.h"

#include <QString>

class QWidget;

namespace controls {

// `previous` is the control created just before (an up-down's buddy); may be nullptr.
QWidget* CreateControl(const ControlTemplate& control, QWidget* parent, QWidget* previous);

// The objectName of control number `id`.
QString ControlObjectName(int id);

}  // namespace controls
