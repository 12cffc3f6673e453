// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whom a run works for, and the environment of a run as root that another user started.
//
// The program runs as root on behalf of a user who started it through pkexec or sudo. What
// that user can set (environment variables, files in their home) never decides which other
// user the run works for or where root's own code comes from:
// - the user is the login uid of the session where the system keeps one; PKEXEC_UID and
//   SUDO_UID count only where they agree with it, or, without a login uid, where they do not
//   contradict each other;
// - the variables that make the loader or Qt take code, data or folders from elsewhere are
//   cleared before the application object exists, and the run's HOME, PATH and XDG folders
//   are root's own.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The user a run works for.
struct UserAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string home;
};

// What tells who started a run. Texts are the variables' values, nullopt when unset.
struct RunOrigin {
    std::optional<uint32_t> loginUid;  // nullopt: the system keeps none for this session
    std::optional<std::string> pkexecUid;
    std::optional<std::string> sudoUid;
};

// The origin of this process: /proc/self/loginuid (where it is set), PKEXEC_UID, SUDO_UID.
RunOrigin ThisRunsOrigin();

// The uid of the user a root run works for, by the rules above; nullopt when the run is
// root's own (or nothing trustworthy names another user). Root itself is never returned.
std::optional<uint32_t> InvokingUid(const RunOrigin& origin);
// Whether anyone but root started the run: a login uid or a variable names another user,
// agreeing or not. The environment of such a run is that user's, not root's.
bool StartedByAnotherUser(const RunOrigin& origin);

// The user a root run works for, with the group and home folder of the user database;
// nullopt in a run that is not root's, or root's own run.
std::optional<UserAccount> InvokingUser();
// The user database's record of a uid; nullopt when it has none.
std::optional<UserAccount> UserOf(uint32_t uid);

// To be called first thing in main(), before the application object exists. In a run as
// root that another user started it clears the variables through which the loader, Qt or the
// C library would take code or data from the user's folders, sets HOME and PATH to root's
// own and drops the XDG folder variables; in every root run it gives Qt a runtime folder of
// root's (so it neither complains about a missing or foreign one nor uses it). Nothing
// changes in a run as an ordinary user.
void PrepareRunEnvironment();

// The name of a variable PrepareRunEnvironment clears in a run that another user started
// (for tests and the trust model's description).
bool IsClearedVariable(const std::string& name);

}  // namespace platform
