// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The home folder of the person the program works for: where its file dialogs start.
#include <string>

namespace platform {

// For a root run started through pkexec or sudo, the home folder of the user who started it,
// never root's; for any other run the running user's ($HOME). Empty when none is known.
std::string UserHomeFolder();

}  // namespace platform
