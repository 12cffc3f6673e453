// SPDX-License-Identifier: GPL-3.0-or-later
#include "inventory/DriveIdentity.h"

#include "inventory/Utf8Cut.h"
#include "platform/DeviceIo.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <cstdint>
#include <string_view>

namespace {

// Asks a drive for its size and takes its serial number and revision out of its device id. The
// size query opens the device and reports a failure through the result's ok flag. The identity
// part splits the id at its last backslash: the text behind it goes to DecodeSerialNumber, the
// text before it yields the revision.
constexpr size_t kRevisionLength = 8;
constexpr std::string_view kSerialPadding = "20&._";

std::string StripEnds(const std::string& text, std::string_view set)
{
    const auto first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

// 'a' (97) gives 10 and '0' (48) gives 0. Letters past f give up to 35, which DecodeSerialNumber
// cuts to four bits; other characters count as 0.
int DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z')
        return c - 87;
    if (c >= '0' && c <= '9')
        return c - 48;
    return 0;
}

bool IsShownSerialCharacter(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

DeviceSizeResult QueryDeviceSize(const std::string& name)
{
    return QueryDeviceSize(name, platform::SystemDeviceIo());
}

DeviceSizeResult QueryDeviceSize(const std::string& name, platform::IDeviceIo& io)
{
    platform::OpenResult opened = io.OpenForRead(name);
    if (!opened.status || !opened.device)
        return {};
    int64_t bytes = 0;
    if (!opened.device->GetSize(bytes))
        return {};
    return {true, std::to_string(bytes)};
}

DriveIdentity DeriveDriveIdentity(const std::string& pnpDeviceId)
{
    const auto lastBackslash = pnpDeviceId.rfind('\\');
    const std::string tail =
        lastBackslash == std::string::npos ? pnpDeviceId : pnpDeviceId.substr(lastBackslash + 1);
    const std::string head =
        lastBackslash == std::string::npos ? std::string() : pnpDeviceId.substr(0, lastBackslash);

    DriveIdentity identity;
    if (tail.find_first_of(".&") == std::string::npos)
        identity.SerialNumber = DecodeSerialNumber(tail);
    else
        identity.SerialNumber = LoadString(StringId::kNotAvailable);
    // A rest ending in "____1.0_" gives the revision "1.0".
    identity.Revision = StripEnds(LastCharacters(head, kRevisionLength), "_");
    return identity;
}

std::string DecodeSerialNumber(const std::string& tail)
{
    std::string hex = tail;
    // "3157" becomes "5731", which decodes to 0x57 and 0x31, "W1". A group of fewer than four
    // characters at the end stays unswapped.
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
        std::swap(hex[i], hex[i + 2]);
        std::swap(hex[i + 1], hex[i + 3]);
    }
    // Stripping waits until after the swap, which counts its groups from the start of the text.
    // Single characters are stripped, so a final "30" shrinks to "3"; the absent low digit then
    // counts as 0 and the byte is still 0x30.
    hex = StripEnds(hex, kSerialPadding);

    std::string serial;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = DigitValue(hex[i]);
        const int low = i + 1 < hex.size() ? DigitValue(hex[i + 1]) : 0;
        const auto byte = static_cast<unsigned char>(((high * 16) & 0xFF) | (low % 16));
        if (IsShownSerialCharacter(byte))
            serial += static_cast<char>(byte);
    }
    return serial;
}
