// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cutting UTF-8 texts by characters rather than bytes, so a cut never splits a character.
#include <cstddef>
#include <string>

// The first `count` characters of the text (the whole text when it is shorter).
std::string FirstCharacters(const std::string& text, size_t count);
// The last `count` characters of the text (the whole text when it is shorter).
std::string LastCharacters(const std::string& text, size_t count);
