// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The raw string table: every numbered text with its id, sorted by id.
// LoadString (StringTable.h) is the way to read a text; this view exists for
// code that must walk the whole table (checks of the table itself).
#include <span>
#include <string_view>

struct StringResource {
    int id;
    std::string_view text;
};

// All entries of the string table, in ascending id order.
std::span<const StringResource> AllStringResources();
