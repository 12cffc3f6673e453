// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// INI settings files: "[section]" headers and "key=value" lines.
//
// Reading follows the usual private-profile rules: section and key names match without
// regard to case, blanks around names and values are dropped, a value wrapped in a pair of
// matching quotes loses them, the first matching section and key win, and lines starting
// with ';' or '#' are comments. Both CRLF and LF line ends are read.
//
// Writing replaces the value of the key in place, or adds the key at the end of its section,
// or adds the section at the end of the file (creating the file); every other line is kept
// as it was. The file is rewritten through a temporary file and a rename, so a failed write
// never leaves half a file behind. Reading and writing never follow a link in the file's
// place and, in a run as root, use the rights of the user whose folder holds the file
// (ProgramFolder.h). A new file gets CRLF line ends; an existing one keeps its
// own.
#include <string>
#include <string_view>

namespace platform {

// <text> as a decimal number: leading blanks and one sign are accepted, conversion stops at
// the first non-digit, text without leading digits gives 0, values beyond the 32-bit range
// saturate.
int DecimalTextToInt(std::string_view text);

// The value of section/key, or defaultValue when the file, the section or the key is missing.
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& file);

// The value's first 99 characters as a decimal number (DecimalTextToInt); defaultValue when
// the key is missing.
int ReadProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& file);

// Sets section/key to value. Fails (false, file unchanged) when the file cannot be written
// (its folder is not writable, or the file is read-only: no write permission bit set, or
// the user whose folder holds it may not write it), when it is a link or no regular file,
// or when a name or the value would change the file's structure: a line break anywhere, '='
// in the key or ']' in the section, a name that is empty or begins with '[', ';' or '#'.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

// The program's one setting, the number of read retries, in "hvsv.ini" of the program folder.
inline constexpr const char* kSettingsFileName = "hvsv.ini";
inline constexpr const char* kRetrySection = "Retry";
inline constexpr const char* kRetryKey = "Number of Retries";
inline constexpr int kDefaultRetryCount = 1;

// "Number of Retries" of section "Retry" in the settings file, 1 when absent.
int ReadRetryCount(const std::string& settingsFile);
// Writes it back as "%d" text.
bool WriteRetryCount(const std::string& settingsFile, int retryCount);

}  // namespace platform
