// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/DialogTemplate.h"

#include <algorithm>

namespace controls {

// Searches in template order, so the first of duplicate numbers wins. The pointer refers into
// dialog.controls and is valid only while that vector stays unchanged.
const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int id)
{
    if (id == kNoControlId)
        return nullptr;
    const auto found = std::find_if(dialog.controls.begin(), dialog.controls.end(),
                                    [id](const ControlTemplate& c) { return c.id == id; });
    return found == dialog.controls.end() ? nullptr : &*found;
}

}  // namespace controls
