// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one string table: every numbered text of the program, exactly as it is shown.
#include <string>

// The text of string <id> (UTF-8); an empty text for an unknown id.
const std::string& LoadString(int id);
// Whether the table holds string <id>.
bool HasString(int id);
