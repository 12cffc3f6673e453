// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The display this process's windows go to: whether there is one at all (asked before the
// desktop program starts its windows), and where it is (told to a later copy of the program,
// which may sit at another display or in another session).
#include <optional>
#include <string>

namespace platform {

// Whether a window system can be reached: a display named in the environment, or a window
// platform that needs none (an offscreen one for tests, a frame buffer).
bool HasDisplay();

// Where a copy's windows are: its display and its login session; an empty field is unknown.
struct DisplayPlace {
    std::string display;  // ":0", "wayland-0"; the screen number of an X display left off
    std::string session;  // the login session's id
};
DisplayPlace ThisDisplayPlace();
// Whether the windows of a copy at <other> can be seen from <here>: the same display, and
// the same session where both know theirs. An unknown display counts as the same.
bool SameDisplayPlace(const DisplayPlace& here, const DisplayPlace& other);
// The place as one line of printable text without blanks, and back; nullopt for a text
// that is no place.
std::string EncodeDisplayPlace(const DisplayPlace& place);
std::optional<DisplayPlace> DecodeDisplayPlace(const std::string& text);

}  // namespace platform
