// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's texts for its error codes, and the "<what> <path>: <reason>" texts of the file
// services.
#include <string>

namespace platform::win32 {

std::string ErrorMessage(unsigned long code);
// "<what> <path>: <the system's text for code>"
std::string FileError(const std::string& what, const std::string& path, unsigned long code);

}  // namespace platform::win32
