#pragma once
// Starting programs from the platform layer without a shell in between.
#include <string>

namespace platform {

// The program file that exec would run for <program> (a name looked up in PATH, or a path);
// empty when there is none.
std::string ResolveProgram(const std::string& program);

// Runs <program> (a resolved path) with <argument> as a detached process. True when the
// program was started; its outcome is not waited for.
bool LaunchDetached(const std::string& program, const std::string& argument);

}  // namespace platform
