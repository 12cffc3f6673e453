// SPDX-License-Identifier: GPL-3.0-or-later
// Lookup of the string table by id.
#include "resources/StringTable.h"

#include <algorithm>
#include <vector>

#include "resources/StringResources.h"

namespace {

// The texts as std::string, built once, in the table's (id-sorted) order,
// so LoadString can hand out references that live for the whole program.
const std::vector<std::string>& TextsInTableOrder() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (const StringResource& entry : AllStringResources()) {
            all.emplace_back(entry.text);
        }
        return all;
    }();
    return texts;
}

// Position of <id> in the table, or -1.
std::ptrdiff_t FindIndex(int id) {
    const auto table = AllStringResources();
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const StringResource& entry, int wanted) { return entry.id < wanted; });
    if (it == table.end() || it->id != id) {
        return -1;
    }
    return it - table.begin();
}

}  // namespace

const std::string& LoadString(int id) {
    static const std::string kEmpty;
    const std::ptrdiff_t index = FindIndex(id);
    if (index < 0) {
        return kEmpty;
    }
    return TextsInTableOrder()[static_cast<std::size_t>(index)];
}

bool HasString(int id) {
    return FindIndex(id) >= 0;
}
