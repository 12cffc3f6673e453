// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding elements of a given kind in a markup tree, for the markup tests.
#include "controls/markup/MarkupPanels.h"

#include <vector>

namespace controls {

// Every element of type T in the tree below (and including) node, in document order.
template <class T>
std::vector<const T*> FindAll(const MarkupNode& node)
{
    std::vector<const T*> found;
    if (const auto* hit = dynamic_cast<const T*>(&node))
        found.push_back(hit);
    for (const MarkupNode* child : node.Children()) {
        auto more = FindAll<T>(*child);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

}  // namespace controls
