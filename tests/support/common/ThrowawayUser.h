// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A user account made for one test and removed with its home folder when the object goes
// (needs root and useradd/userdel). The name is unique to the process and the tag.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mwtest {

class ThrowawayUser {
public:
    explicit ThrowawayUser(const std::string& tag) : m_name("mw-" + tag + "-" + std::to_string(::getpid()))
    {
        if (::geteuid() != 0)
            return;
        // useradd takes the lock of the user database; another test may hold it a moment.
        for (int attempt = 0; attempt < kAttempts && !m_made; ++attempt) {
            if (Run({"useradd", "--create-home", "--user-group", "--shell", "/usr/sbin/nologin", m_name}) == 0)
                m_made = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!m_made)
            return;
        const passwd* record = ::getpwnam(m_name.c_str());
        if (!record) {
            m_made = false;
            return;
        }
        m_uid = record->pw_uid;
        m_gid = record->pw_gid;
        m_home = record->pw_dir;
    }
    ~ThrowawayUser()
    {
        if (!m_made)
            return;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (Run({"userdel", "--remove", "--force", m_name}) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the user " << m_name << " could not be removed";
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool Made() const { return m_made; }
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }
    const std::string& Home() const { return m_home; }

    // Runs a program (looked up in PATH) with its output dropped; its exit status.
    static int Run(std::vector<std::string> argv)
    {
        std::vector<char*> pointers;
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvp(pointers[0], pointers.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static constexpr int kAttempts = 50;
    std::string m_name;
    bool m_made = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::string m_home;
};

}  // namespace mwtest

#define MW_REQUIRE_THROWAWAY_USER(user)                                              \
    do {                                                                             \
        if (::geteuid() != 0)                                                        \
            GTEST_SKIP() << "needs root (a user of its own, file owners)";           \
        ASSERT_TRUE((user).Made()) << "useradd could not make " << (user).Name();    \
    } while (0)
