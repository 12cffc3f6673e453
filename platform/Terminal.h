#pragma once
// The command line's standard streams: whether one is connected to a terminal (the command
// line asks before it prompts and draws its live progress line only there), and what a
// closed pipe does to the program.
namespace platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Makes a write to a closed pipe or socket (`mirrorwell-cli ... | head`) fail with an error
// instead of ending the program; false when that cannot be arranged.
bool IgnoreBrokenPipes();

}  // namespace platform
