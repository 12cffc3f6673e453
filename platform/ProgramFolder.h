#pragma once
// The program's folder: where the settings file and the two log files live.
// It is the executable's folder; where that folder is not writable (an installed program)
// it is ${XDG_STATE_HOME:-$HOME/.local/state}/mirrorwell, created on first use.
#include <string>

namespace platform {

// Full path of the running executable.
std::string ExecutablePath();
// The folder described above, without a trailing separator.
std::string ProgramFolder();
// ProgramFolder() + separator + fileName.
std::string ProgramFile(const std::string& fileName);

}  // namespace platform
