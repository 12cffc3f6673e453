// SPDX-License-Identifier: GPL-3.0-or-later
// The display and the rights of the desktop program, from the environment: whether there is
// a display at all, where a copy's windows are (and its one-line form for a later copy), and
// the command that starts the program again with administrator rights on the same display.
#include "platform/AdministratorRights.h"
#include "platform/Display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets (or, with nullopt, removes) environment variables for its lifetime.
class Environment {
public:
    // Only the variables named in the map are changed; others keep the value the test program was
    // started with. A test therefore has to name each variable its result depends on, with nullopt
    // for those that must be absent.
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            // The old value is copied into a string before Set runs, because a later setenv or
            // unsetenv may invalidate the pointer from getenv. A variable that was absent is
            // stored as nullopt, which keeps it apart from one that was empty.
            const char* before = std::getenv(name.c_str());
            m_before[name] = before ? std::optional<std::string>(before) : std::nullopt;
            Set(name, value);
        }
    }
    // Puts the old values back through the same Set, so a variable that was absent before is
    // removed again and not left behind as empty.
    ~Environment()
    {
        for (const auto& [name, value] : m_before)
            Set(name, value);
    }

private:
    static void Set(const std::string& name, const std::optional<std::string>& value)
    {
        // An empty string still sets the variable, to an empty value; only nullopt removes it. The
        // tests use both forms, as in the case of two empty display variables.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_before;
};

constexpr std::nullopt_t kUnset = std::nullopt;

// Without a display variable the answer depends on the platform list, whose entries are separated
// by semicolons. One entry that needs no display is enough: "xcb;offscreen" is found,
// "xcb;wayland" is not. What follows a colon is an argument and does not hide the name, as in
// "linuxfb:fb=/dev/fb0". A display variable that is set but empty counts as absent.
TEST(Display, IsFoundThroughADisplayVariableOrAPlatformThatNeedsNone)
{
    const struct {
        std::optional<std::string> display, wayland, platform;
        bool found;
    } cases[] = {
        {kUnset, kUnset, kUnset, false},           // plain sudo: both variables dropped
        {"", "", kUnset, false},
        {kUnset, kUnset, "xcb", false},            // asks for X, which is not there
        {kUnset, kUnset, "wayland-egl", false},
        {kUnset, kUnset, "xcb;wayland", false},
        {":0", kUnset, kUnset, true},
        {kUnset, "wayland-0", kUnset, true},
        {kUnset, kUnset, "offscreen", true},       // the tests' platform
        {kUnset, kUnset, "xcb;offscreen", true},   // a fallback that needs no display
        {kUnset, kUnset, "linuxfb:fb=/dev/fb0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display.value_or("-") + " " + c.wayland.value_or("-") + " " + c.platform.value_or("-"));
        // All three variables are named in each case, so the display or platform the tests
        // themselves run under cannot change the result. The object ends with the loop pass, which
        // restores the environment before the next case.
        const Environment environment(
            {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}});
        EXPECT_EQ(platform::HasDisplay(), c.found);
    }
}

// The screen number after the dot is dropped, so ":0.1" and ":0" are one place. The host "unix" is
// dropped too, making "unix:1.0" into ":1", while "localhost:10.0" keeps its host as
// "localhost:10". A Wayland socket name gets "wayland:" in front, which keeps it apart from X
// display names.
TEST(Display, APlaceIsTheDisplayWithoutItsScreenAndTheSession)
{
    const struct {
        std::optional<std::string> display, wayland, session;
        std::string place, placeSession;
    } cases[] = {
        {":0", kUnset, "3", ":0", "3"},
        {":0.1", kUnset, kUnset, ":0", ""},
        {"unix:1.0", kUnset, kUnset, ":1", ""},
        {"localhost:10.0", kUnset, "c2", "localhost:10", "c2"},
        {kUnset, "wayland-0", "7", "wayland:wayland-0", "7"},
        {kUnset, kUnset, kUnset, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const Environment environment(
            {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"XDG_SESSION_ID", c.session}});
        const platform::DisplayPlace place = platform::ThisDisplayPlace();
        EXPECT_EQ(place.display, c.place);
        EXPECT_EQ(place.session, c.placeSession);
    }
}

// Two places differ only on something both sides know. Different displays differ, and so do
// sessions "3" and "4" on the same display, but an empty display or session on either side never
// makes a difference by itself.
TEST(Display, PlacesCompareByDisplayAndByTheSessionsBothKnow)
{
    using platform::DisplayPlace;
    const struct {
        DisplayPlace here, other;
        bool same;
    } cases[] = {
        {{":0", "3"}, {":0", "3"}, true},
        {{":0", "3"}, {":1", "3"}, false},
        {{":0", "3"}, {":0", "4"}, false},   // the same display number in another login
        {{":0", ""}, {":0", "4"}, true},     // a session not known on one side
        {{"", ""}, {":1", "4"}, true},       // nothing known here: nothing to say
        {{":0", "3"}, {"", ""}, true},       // an older copy that says nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.here.display + "/" + c.here.session + " vs " + c.other.display + "/" + c.other.session);
        EXPECT_EQ(platform::SameDisplayPlace(c.here, c.other), c.same);
    }
}

TEST(Display, APlaceTravelsAsOneLineAndNothingElseReadsAsOne)
{
    // The last place holds a blank, a line break, "&" and "%", which the line either may not
    // contain or uses for its own syntax. They come back unchanged only if they are escaped on the
    // way out and restored on the way in.
    const platform::DisplayPlace places[] = {
        {":0", "3"}, {"", ""}, {"wayland:wayland-1", ""}, {"host name:10 & more\n%", "s p&c%"}};
    for (const auto& place : places) {
        const std::string line = platform::EncodeDisplayPlace(place);
        SCOPED_TRACE(line);
        // The line holds no blank and no line break, so it can be passed on as a single word.
        EXPECT_EQ(line.find_first_of(" \n\r"), std::string::npos);
        const auto back = platform::DecodeDisplayPlace(line);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->display, place.display);
        EXPECT_EQ(back->session, place.session);
    }
    // Both keys are required, in the order display then session. An escape needs two hexadecimal
    // digits, so "%G0" and "%4" are refused, and so is a raw blank. The empty text is refused as
    // well, although a place with two empty fields is valid and has its own encoded line.
    for (const std::string bad : {"", "ok", "display=:0", "session=1&display=:0", "display=%G0&session=",
                                  "display=%4&session=", "display=a b&session="})
        EXPECT_FALSE(platform::DecodeDisplayPlace(bad).has_value()) << bad;
}

TEST(AdministratorRights, TheRestartKeepsTheDisplayThroughPkexecAndNeedsPkexec)
{
    // The process id in the folder name keeps test runs that happen at the same time apart.
    const fs::path folder = fs::temp_directory_path() / ("mw-restart-" + std::to_string(::getpid()));
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "home");
    const fs::path pkexec = folder / "bin" / "pkexec";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // its permissions change. It has to be executable to pass for a program found through PATH,
    // but it is never run: the test only compares the command.
    std::ofstream(pkexec) << "#!/bin/sh\nexit 0\n";
    fs::permissions(pkexec, fs::perms::owner_all);
    std::ofstream(folder / "home" / ".Xauthority") << "cookie";
    const std::string program = "/usr/libexec/mirrorwell/mirrorwell";

    {
        const Environment environment({{"PATH", (folder / "bin").string()},
                                       {"DISPLAY", ":3"},
                                       {"XAUTHORITY", "/run/user/1000/xauth_x"},
                                       {"WAYLAND_DISPLAY", kUnset}});
        // pkexec starts a program with a reduced environment, so the display variables are handed
        // over as arguments of env, ahead of the program. WAYLAND_DISPLAY is unset here and adds
        // no argument at all.
        EXPECT_EQ(platform::AdministratorRestartCommand(program),
                  (std::vector<std::string>{pkexec.string(), "/usr/bin/env", "DISPLAY=:3",
                                            "XAUTHORITY=/run/user/1000/xauth_x", program}));
    }
    {
        // Without XAUTHORITY an X client reads ~/.Xauthority: root's home would be looked in.
        const Environment environment({{"PATH", (folder / "bin").string()},
                                       {"DISPLAY", ":3"},
                                       {"XAUTHORITY", kUnset},
                                       {"HOME", (folder / "home").string()},
                                       {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                       {"WAYLAND_DISPLAY", "wayland-0"}});
        // The Wayland socket name is relative to the user's runtime folder, which root does not
        // share. It is therefore joined with XDG_RUNTIME_DIR: "wayland-0" becomes
        // "/run/user/1000/wayland-0".
        EXPECT_EQ(platform::AdministratorRestartCommand(program),
                  (std::vector<std::string>{pkexec.string(), "/usr/bin/env", "DISPLAY=:3",
                                            "XAUTHORITY=" + (folder / "home" / ".Xauthority").string(),
                                            "WAYLAND_DISPLAY=/run/user/1000/wayland-0", program}));
    }
    {
        // PATH names a folder that exists but holds no pkexec, so the result is no command rather
        // than one that would fail when started.
        const Environment environment({{"PATH", (folder / "home").string()}});
        EXPECT_FALSE(platform::AdministratorRestartCommand(program).has_value()) << "no pkexec";
    }
    fs::remove_all(folder);
}

TEST(AdministratorRights, ADriveThatIsNotAttachedIsLeftToTheJobsChecks)
{
    // True only means that the rights are no obstacle. It does not promise that the drive exists,
    // whether the number is negative or merely unused.
    EXPECT_TRUE(platform::MayOpenDrive(-1, true));
    EXPECT_TRUE(platform::MayOpenDrive(0x7ffffff0, false));
}

}  // namespace
