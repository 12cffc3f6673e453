#pragma once
// Whether a standard stream is connected to a terminal (the command line asks before it
// prompts and draws its live progress line only there).
namespace platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

}  // namespace platform
