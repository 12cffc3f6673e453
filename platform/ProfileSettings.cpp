// SPDX-License-Identifier: GPL-3.0-or-later
// INI settings files: reading with the private-profile rules, writing in place through a
// temporary file and a rename.
#include "platform/ProfileSettings.h"

#include "platform/ProgramFolder.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";
// Larger files are no settings file of ours.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;
// The value is taken into a 100-character buffer before it is converted: at most 99 count.
constexpr size_t kNumberTextLimit = 99;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// The lines of a settings file, without their line ends.
struct IniText {
    std::vector<std::string> lines;
    bool hasBom = false;
    std::string_view lineEnd = kCrLf;
};

// Only a plain file of a sensible size is a settings file: a folder, a FIFO or a link there
// reads as no file at all. It is read with the rights of the user whose folder holds it.
RegularFileContent ReadSettingsFile(const std::string& file)
{
    return ReadFileInFolder(file, kMaxSettingsFileBytes);
}

IniText ParseIni(const std::string& content)
{
    IniText ini;
    std::string_view rest = content;
    if (rest.starts_with(kUtf8Bom)) {
        ini.hasBom = true;
        rest.remove_prefix(kUtf8Bom.size());
    }
    const auto firstBreak = rest.find('\n');
    if (firstBreak != std::string_view::npos && (firstBreak == 0 || rest[firstBreak - 1] != '\r'))
        ini.lineEnd = kLf;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        ini.lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return ini;
}

std::optional<IniText> LoadIni(const std::string& file)
{
    const RegularFileContent read = ReadSettingsFile(file);
    if (read.result != RegularFileRead::Read)
        return std::nullopt;
    return ParseIni(read.bytes);
}

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line)
{
    line = Trim(line);
    if (!line.starts_with('['))
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line)
{
    line = Trim(line);
    return line.starts_with(';') || line.starts_with('#');
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> SplitKeyLine(std::string_view line)
{
    if (IsComment(line) || SectionName(line))
        return std::nullopt;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Index of the first line of the section's header, or nullopt.
std::optional<size_t> FindSection(const IniText& ini, std::string_view section)
{
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const auto name = SectionName(ini.lines[i]);
        if (name && EqualNoCase(*name, section))
            return i;
    }
    return std::nullopt;
}

// One past the last line that belongs to the section starting at header.
size_t SectionEnd(const IniText& ini, size_t header)
{
    size_t i = header + 1;
    while (i < ini.lines.size() && !SectionName(ini.lines[i]))
        ++i;
    return i;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsUsableName(std::string_view name)
{
    const std::string_view trimmed = Trim(name);
    return !trimmed.empty() && trimmed == name && !HasLineBreak(name) && trimmed.front() != '[' &&
           trimmed.front() != ';' && trimmed.front() != '#';
}

bool SaveIni(const IniText& ini, const std::string& file)
{
    std::string content;
    if (ini.hasBom)
        content += kUtf8Bom;
    for (const std::string& line : ini.lines) {
        content += line;
        content += ini.lineEnd;
    }
    // Temporary file and rename in the same folder, with the folder owner's rights; a
    // read-only file stays as it is, even where its folder would let it be replaced.
    return ReplaceFileInFolder(file, content);
}

}  // namespace

int DecimalTextToInt(std::string_view text)
{
    std::string_view digits = text;
    while (!digits.empty() && IsBlank(digits.front()))
        digits.remove_prefix(1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& file)
{
    const auto ini = LoadIni(file);
    if (!ini)
        return defaultValue;
    const auto header = FindSection(*ini, section);
    if (!header)
        return defaultValue;
    const size_t end = SectionEnd(*ini, *header);
    for (size_t i = *header + 1; i < end; ++i) {
        const auto line = SplitKeyLine(ini->lines[i]);
        if (line && EqualNoCase(line->key, key))
            return std::string(Unquote(line->value));
    }
    return defaultValue;
}

int ReadProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& file)
{
    // A sentinel that no file line can produce tells a missing key from a present one.
    static const std::string kMissing("\n");
    const std::string text = ReadProfileString(section, key, kMissing, file);
    if (text == kMissing)
        return defaultValue;
    return DecimalTextToInt(std::string_view(text).substr(0, kNumberTextLimit));
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file)
{
    if (!IsUsableName(section) || section.find(']') != std::string::npos)
        return false;
    if (!IsUsableName(key) || key.find('=') != std::string::npos)
        return false;
    if (HasLineBreak(value))
        return false;

    IniText ini;
    const RegularFileContent read = ReadSettingsFile(file);
    if (read.result == RegularFileRead::Read)
        ini = ParseIni(read.bytes);
    else if (read.result != RegularFileRead::Missing)
        return false;

    const std::string keyLine = key + "=" + value;
    const auto header = FindSection(ini, section);
    if (!header) {
        ini.lines.push_back("[" + section + "]");
        ini.lines.push_back(keyLine);
        return SaveIni(ini, file);
    }
    const size_t end = SectionEnd(ini, *header);
    size_t insertAt = *header + 1;
    for (size_t i = *header + 1; i < end; ++i) {
        const auto line = SplitKeyLine(ini.lines[i]);
        if (line && EqualNoCase(line->key, key)) {
            ini.lines[i] = keyLine;
            return SaveIni(ini, file);
        }
        if (!Trim(ini.lines[i]).empty())
            insertAt = i + 1;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
    return SaveIni(ini, file);
}

int ReadRetryCount(const std::string& settingsFile)
{
    return ReadProfileInt(kRetrySection, kRetryKey, kDefaultRetryCount, settingsFile);
}

bool WriteRetryCount(const std::string& settingsFile, int retryCount)
{
    return WriteProfileString(kRetrySection, kRetryKey, std::to_string(retryCount), settingsFile);
}

}  // namespace platform
