// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/SystemText.h"

#include "platform/windows/Win32Calls.h"

namespace platform::win32 {

// Turns Windows error codes into texts for messages; FileError puts the action and the path before
// what ErrorMessage returns.
std::string ErrorMessage(unsigned long code)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
                       0, nullptr);
    if (length == 0 || !text)
        return "error " + std::to_string(code);
    std::wstring message(text, length);
    LocalFree(text);
    // The text must fit inside a longer message, so its ending goes: "Access is denied.\r\n"
    // becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    return Utf8(message);
}

// The code is passed in, so a caller can save GetLastError before its cleanup calls overwrite it.
std::string FileError(const std::string& what, const std::string& path, unsigned long code)
{
    return what + " " + path + ": " + ErrorMessage(code);
}

}  // namespace platform::win32
