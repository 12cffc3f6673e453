// SPDX-License-Identifier: GPL-3.0-or-later
// The display on Linux: X11's DISPLAY or Wayland's WAYLAND_DISPLAY, the login session of
// XDG_SESSION_ID, and Qt's QT_QPA_PLATFORM for a window platform that needs no display.
#include "platform/Display.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// Reads the process's display settings from the environment and reduces them to a display name and
// a login session that can be compared or passed on as text. HasDisplay answers from the variables
// alone and contacts no display server. ThisDisplayPlace builds the pair, and SameDisplayPlace
// compares two of them, treating an empty field as unknown. EncodeDisplayPlace and
// DecodeDisplayPlace turn a pair into one line of text and back; they share the keys, the
// separator and IsPlain, so a change to one side must be matched on the other.
constexpr std::string_view kDisplayKey = "display=";
constexpr std::string_view kSessionKey = "session=";
constexpr char kFieldSeparator = '&';
constexpr std::string_view kWaylandPrefix = "wayland:";

// An unset variable and one set to nothing both come back empty, so callers test only for empty.
std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The platforms of a QT_QPA_PLATFORM list ("xcb;offscreen") that need a display server.
bool NeedsDisplay(std::string_view platform)
{
    const auto colon = platform.find(':');  // "offscreen:fontengine=..."
    const std::string_view name = platform.substr(0, colon);
    // The prefix test also takes in variants such as "wayland-egl".
    return name == "xcb" || name.starts_with("wayland");
}

// One entry that needs no display is enough: "xcb;offscreen" gives true through its second entry.
// Empty entries are skipped, and an empty list gives false.
bool PlatformNeedsNoDisplay(const std::string& platforms)
{
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string_view entry = rest.substr(0, semicolon);
        if (!entry.empty() && !NeedsDisplay(entry))
            return true;
        if (semicolon == std::string_view::npos)
            break;
        rest.remove_prefix(semicolon + 1);
    }
    return false;
}

// ":0.0" and "unix:0" are ":0": the screen number and the local transport name no other
// display.
std::string NormalDisplay(std::string display)
{
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return display;
    // Searching from the last colon leaves dots in a host name alone: "host.example:0.1" becomes
    // "host.example:0".
    const auto dot = display.find('.', colon);
    if (dot != std::string::npos)
        display.erase(dot);
    // Only four characters go, so the colon stays and "unix:0" becomes ":0".
    if (display.starts_with("unix:"))
        display.erase(0, 4);
    return display;
}

// '%', '&' and '=' must stay out of this set, or an escaped value could be mistaken for an escape
// or a field boundary.
bool IsPlain(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '_' || c == '/' || c == '-';
}

std::string Escape(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (IsPlain(c)) {
            out += c;
            continue;
        }
        // Unsigned, so that bytes above 0x7F index kHex correctly; '&' (0x26) becomes "%26".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict inverse of Escape: a bare special character, a cut-off escape or lowercase hex digits
// refuse the whole text.
std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsPlain(text[i])) {
            out += text[i];
            continue;
        }
        if (text[i] != '%' || i + 2 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

bool HasDisplay()
{
    if (!Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty())
        return true;
    return PlatformNeedsNoDisplay(Variable("QT_QPA_PLATFORM"));
}

DisplayPlace ThisDisplayPlace()
{
    DisplayPlace place;
    // DISPLAY wins when both variables are set; the prefix keeps a Wayland name from equalling an
    // X one.
    if (const std::string x = Variable("DISPLAY"); !x.empty())
        place.display = NormalDisplay(x);
    else if (const std::string wayland = Variable("WAYLAND_DISPLAY"); !wayland.empty())
        place.display = std::string(kWaylandPrefix) + wayland;
    place.session = Variable("XDG_SESSION_ID");
    return place;
}

bool SameDisplayPlace(const DisplayPlace& here, const DisplayPlace& other)
{
    // Displays differ only if both are known; otherwise the sessions decide, and two unknown
    // sessions count as the same.
    if (!here.display.empty() && !other.display.empty() && here.display != other.display)
        return false;
    return here.session.empty() || other.session.empty() || here.session == other.session;
}

std::string EncodeDisplayPlace(const DisplayPlace& place)
{
    return std::string(kDisplayKey) + Escape(place.display) + kFieldSeparator + std::string(kSessionKey) +
           Escape(place.session);
}

std::optional<DisplayPlace> DecodeDisplayPlace(const std::string& text)
{
    const std::string_view all = text;
    // Escaped values hold no '&', so the first one ends the display field; a further one lands in
    // the session value, where Unescape refuses it.
    const auto separator = all.find(kFieldSeparator);
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string_view first = all.substr(0, separator);
    const std::string_view second = all.substr(separator + 1);
    if (!first.starts_with(kDisplayKey) || !second.starts_with(kSessionKey))
        return std::nullopt;
    auto display = Unescape(first.substr(kDisplayKey.size()));
    auto session = Unescape(second.substr(kSessionKey.size()));
    if (!display || !session)
        return std::nullopt;
    return DisplayPlace{std::move(*display), std::move(*session)};
}

}  // namespace platform
