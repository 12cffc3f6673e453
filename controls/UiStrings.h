// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// String-table texts as QString, for the windows.
#include "resources/StringTable.h"

#include <QString>

namespace controls {

inline QString LoadUiString(int id)
{
    return QString::fromStdString(LoadString(id));
}

}  // namespace controls
