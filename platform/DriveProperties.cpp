// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveProperties.h"

#include <cstdio>

namespace platform {
namespace {

constexpr size_t kRevisionWidth = 8;
constexpr char kRevisionPad = '_';
// Decodes to a byte that is never shown and has no padding digit at either end of its hex.
constexpr unsigned char kGuardByte = 0x7F;

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string TrimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A vendor or model as one field of the device part: blanks and separators become "_".
std::string FieldText(const std::string& text)
{
    std::string field = TrimBlanks(text);
    for (char& c : field) {
        const auto u = static_cast<unsigned char>(c);
        if (!IsPrintableAscii(u) || c == ' ' || c == '\\' || c == '&')
            c = '_';
    }
    return field;
}

std::string RevisionField(const std::string& revision)
{
    std::string text = TrimBlanks(revision);
    for (char& c : text) {
        if (!IsPrintableAscii(static_cast<unsigned char>(c)) || c == '\\')
            c = '?';
    }
    if (text.size() > kRevisionWidth)
        text = text.substr(text.size() - kRevisionWidth);
    return std::string(kRevisionWidth - text.size(), kRevisionPad) + text;
}

bool IsPaddingDigit(char c) { return c == '0' || c == '2'; }

std::string HexOf(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        hex += kDigits[u >> 4];
        hex += kDigits[u & 0x0F];
    }
    return hex;
}

std::string SerialInstance(const std::string& serial)
{
    std::string bytes;
    for (char c : serial)
        bytes += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    std::string hex = HexOf(bytes);
    // Readers strip "2" and "0" digits from both ends of the hex as padding; a serial number
    // whose hex begins or ends with one would lose part of a byte.
    if (IsPaddingDigit(hex.front()))
        hex = HexOf(std::string(1, static_cast<char>(kGuardByte))) + hex;
    if (IsPaddingDigit(hex.back()))
        hex += HexOf(std::string(1, static_cast<char>(kGuardByte)));
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
        std::swap(hex[i], hex[i + 2]);
        std::swap(hex[i + 1], hex[i + 3]);
    }
    return hex;
}

std::string NoSerialInstance(const std::string& identityKey)
{
    uint64_t hash = 1469598103934665603ull;  // 64-bit FNV-1a
    for (char c : identityKey) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "0&%016llX", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

std::string MakeDeviceId(const DeviceIdParts& parts)
{
    std::string id = FieldText(parts.bus);
    id += "\\DISK&VEN_" + FieldText(parts.vendor);
    id += "&PROD_" + FieldText(parts.model);
    id += "&REV_" + RevisionField(parts.revision);
    id += '\\';
    const std::string serial = TrimBlanks(parts.serial);
    id += serial.empty() ? NoSerialInstance(parts.identityKey) : SerialInstance(serial);
    return id;
}

}  // namespace platform
