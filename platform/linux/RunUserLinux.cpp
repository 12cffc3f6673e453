// SPDX-License-Identifier: GPL-3.0-or-later
// Whom a root run works for on Linux (the audit login uid, PKEXEC_UID, SUDO_UID) and the
// environment of a root run another user started.
#include "platform/RunUser.h"

#include "platform/linux/UserRights.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kLoginUidFile = "/proc/self/loginuid";
// The audit system's "no login uid" value.
constexpr uint32_t kNoLoginUid = UINT32_MAX;
constexpr uint32_t kRootUid = 0;
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Variables through which the loader, the C library or Qt take code, data or folders from
// wherever the variable points; the C library's own list for set-user-id programs first.
constexpr const char* kClearedVariables[] = {
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE",
    "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR",
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "QT_QPA_GENERIC_PLUGINS",
    "QT_STYLE_OVERRIDE", "QT_LOGGING_CONF", "QT_XKB_CONFIG_ROOT", "QT_QPA_FONTDIR", "QML_IMPORT_PATH",
    "QML2_IMPORT_PATH", "XCURSOR_PATH", "XKB_CONFIG_ROOT", "XLOCALEDIR", "XCOMPOSEFILE", "XCOMPOSECACHE",
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES", "VK_ICD_FILENAMES", "VK_LAYER_PATH",
    "GBM_BACKENDS_PATH", "DBUS_SYSTEM_BUS_ADDRESS", "ENV", "BASH_ENV",
};
// Prefixes of whole families: every loader variable and every XDG folder.
constexpr const char* kClearedPrefixes[] = {"LD_", "XDG_CONFIG_", "XDG_DATA_", "XDG_CACHE_", "XDG_STATE_"};

std::optional<uint32_t> LoginUid()
{
    std::ifstream in(kLoginUidFile);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == kNoLoginUid)
        return std::nullopt;
    return value;
}

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable's value as a uid: decimal digits alone, the "no uid" value excluded.
std::optional<uint32_t> ParseUid(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value == kNoLoginUid)
        return std::nullopt;
    return value;
}

bool IsSet(const std::optional<std::string>& text)
{
    return text.has_value();
}

void SetVariable(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

// The names of the environment's variables (copied: unsetenv changes environ).
std::vector<std::string> VariableNames()
{
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        names.emplace_back(text.substr(0, text.find('=')));
    }
    return names;
}

// A relative WAYLAND_DISPLAY names a socket in XDG_RUNTIME_DIR: kept reachable as a full
// path before the runtime folder is replaced by root's own.
void KeepWaylandDisplay()
{
    const std::optional<std::string> display = Variable("WAYLAND_DISPLAY");
    const std::optional<std::string> runtime = Variable("XDG_RUNTIME_DIR");
    if (!display || display->empty() || display->front() == '/')
        return;
    if (!runtime || runtime->empty() || runtime->front() != '/')
        return;
    SetVariable("WAYLAND_DISPLAY", *runtime + "/" + *display);
}

}  // namespace

RunOrigin ThisRunsOrigin()
{
    return RunOrigin{LoginUid(), Variable("PKEXEC_UID"), Variable("SUDO_UID")};
}

std::optional<uint32_t> InvokingUid(const RunOrigin& origin)
{
    const std::optional<uint32_t> pkexec = ParseUid(origin.pkexecUid);
    const std::optional<uint32_t> sudo = ParseUid(origin.sudoUid);
    std::optional<uint32_t> uid;
    if (origin.loginUid) {
        // The session's own user, confirmed by the way it was elevated.
        if (pkexec == origin.loginUid || sudo == origin.loginUid)
            uid = origin.loginUid;
    } else if (IsSet(origin.pkexecUid) && IsSet(origin.sudoUid)) {
        // Two claims that differ name nobody: one of them was set by hand.
        if (pkexec && pkexec == sudo)
            uid = pkexec;
    } else {
        uid = pkexec ? pkexec : sudo;
    }
    if (uid == kRootUid)
        return std::nullopt;
    return uid;
}

bool StartedByAnotherUser(const RunOrigin& origin)
{
    if (origin.loginUid && *origin.loginUid != kRootUid)
        return true;
    for (const std::optional<std::string>* claim : {&origin.pkexecUid, &origin.sudoUid}) {
        // A value that is no number is not root's either.
        if (IsSet(*claim) && ParseUid(*claim) != kRootUid)
            return true;
    }
    return false;
}

std::optional<UserAccount> UserOf(uint32_t uid)
{
    std::vector<char> buffer(16384);
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return UserAccount{uid, found->pw_gid, found->pw_dir};
}

std::optional<UserAccount> InvokingUser()
{
    if (::geteuid() != kRootUid)
        return std::nullopt;
    const std::optional<uint32_t> uid = InvokingUid(ThisRunsOrigin());
    if (!uid)
        return std::nullopt;
    return UserOf(*uid);
}

bool IsClearedVariable(const std::string& name)
{
    for (const char* cleared : kClearedVariables) {
        if (name == cleared)
            return true;
    }
    for (const char* prefix : kClearedPrefixes) {
        if (name.starts_with(prefix))
            return true;
    }
    return false;
}

void PrepareRunEnvironment()
{
    if (::geteuid() != kRootUid)
        return;
    if (StartedByAnotherUser(ThisRunsOrigin())) {
        for (const std::string& name : VariableNames()) {
            if (IsClearedVariable(name))
                ::unsetenv(name.c_str());
        }
        if (const std::optional<UserAccount> root = UserOf(kRootUid))
            SetVariable("HOME", root->home);
        SetVariable("PATH", kRootPath);
        KeepWaylandDisplay();
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Qt wants a runtime folder that is the process's own; root's private one serves.
    const std::optional<std::string> runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime && linux_rights::IsPrivateFolder(*runtime, kRootUid))
        return;
    const std::string folder = linux_rights::RootRuntimeFolder();
    if (!folder.empty())
        SetVariable("XDG_RUNTIME_DIR", folder);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace platform
