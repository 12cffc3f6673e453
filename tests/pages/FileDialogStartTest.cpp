// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialogs of the image and restore pages open in the home folder of the person using
// the program, with that folder in the side bar: for a root run started through pkexec the
// invoking user's, never root's and never the working folder, so a user who just presses Save
// puts the image in that home. The pages' own system dialogs, on real widgets.
#include "pages/SelectImageDlg.h"
#include "pages/SelectRestoreImageDlg.h"

#include "tests/pages/PageTestSupport.h"
#include "tests/support/gui/GuiTest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMiB = 1 << 20;

// An ordinary user made for the test, whose home is a folder of the test; removed again.
class MadeUser {
public:
    explicit MadeUser(const QString& home) : m_name("mw-package-" + std::to_string(::getpid()))
    {
        const std::string command = "useradd --system --no-create-home --shell /usr/sbin/nologin --home-dir '" +
                                    home.toStdString() + "' " + m_name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("useradd " + m_name + " failed");
        const passwd* entry = ::getpwnam(m_name.c_str());
        if (!entry) {
            Remove();
            throw std::runtime_error("useradd made no " + m_name);
        }
        m_uid = entry->pw_uid;
    }
    ~MadeUser() { Remove(); }
    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;

    uid_t Uid() const { return m_uid; }

private:
    void Remove()
    {
        [[maybe_unused]] const int removed = std::system(("userdel " + m_name + " >/dev/null 2>&1").c_str());
    }

    std::string m_name;
    uid_t m_uid = 0;
};

// An environment variable set (or removed, for nullopt) while it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedVariable() { Set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

class FileDialogStartTest : public pagestest::PageTest {
protected:
    FileDialogStartTest()
    {
        m_drives.Add(1, 2 * kMiB).FillPattern(1);
        m_drives.Add(2, 8 * kMiB);
        m_home = QDir(m_logs.path()).filePath("home");
        m_elsewhere = QDir(m_logs.path()).filePath("elsewhere");
        QDir().mkpath(m_home);
        QDir().mkpath(m_elsewhere);
        m_checks.AddFolder(m_logs.path().toStdString(), 2, 6 * kMiB);
    }

    // The run each case is about: root working for the made user (as under pkexec, whose HOME
    // and working folder are root's), or a user's own run with its HOME.
    struct Run {
        const char* what;
        bool asInvoker;
    };
    static constexpr Run kRuns[] = {{"root under pkexec", true}, {"the user's own run", false}};

    // Calls <test> for each run that can be made here, with the dialog's expected folder.
    template <class Test>
    void ForEachRun(Test test)
    {
        const QString working = QDir::currentPath();
        QDir::setCurrent(m_elsewhere);
        for (const Run& run : kRuns) {
            SCOPED_TRACE(run.what);
            if (run.asInvoker && ::geteuid() != 0)
                continue;  // only root runs on behalf of another user
            std::optional<MadeUser> user;
            if (run.asInvoker)
                user.emplace(m_home);
            ScopedVariable invoker("PKEXEC_UID",
                                   user ? std::optional<std::string>(std::to_string(user->Uid())) : std::nullopt);
            ScopedVariable sudo("SUDO_UID", std::nullopt);
            ScopedVariable home("HOME", (user ? m_elsewhere : m_home).toStdString());
            test();
        }
        QDir::setCurrent(working);
    }

    // The dialog shows the home folder and offers it in its side bar, not the working folder.
    void ExpectStartsInHome(const QFileDialog& dialog) const
    {
        EXPECT_EQ(dialog.directory().absolutePath(), m_home);
        EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl::fromLocalFile(m_home)));
        EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl(QStringLiteral("file:"))));  // "Computer"
        EXPECT_FALSE(dialog.sidebarUrls().contains(QUrl::fromLocalFile(m_elsewhere)));
    }

    QString m_home;       // the user's home
    QString m_elsewhere;  // the working folder, and root's HOME for the run under pkexec
};

TEST_F(FileDialogStartTest, TheImageIsSavedInTheUsersHomeWhenSaveIsPressedAtOnce)
{
    ForEachRun([&] {
        CSelectImageDlg page(nullptr, Options());
        bool shown = false;
        pagestest::RunPage<CSelectImageDlg>(page, [&](CSelectImageDlg& p) {
            pagestest::ClickTick(*p.SourceList(), pagestest::RowOf(*p.SourceList(), 1));
            mwtest::WhenModalShown<QFileDialog>([&](QFileDialog& dialog) {
                shown = true;
                ExpectStartsInHome(dialog);
                // Save, with the name the page offers.
                auto* buttons = dialog.findChild<QDialogButtonBox*>();
                if (!buttons || !buttons->button(QDialogButtonBox::Save)) {
                    ADD_FAILURE() << "the dialog has no Save button";
                    dialog.reject();
                    return;
                }
                mwtest::Click(buttons->button(QDialogButtonBox::Save));
            });
            mwtest::Click(p.GetDlgItem(CSelectImageDlg::kBrowseId));
            const QString path = p.GetDlgItemText(CSelectImageDlg::kPathId);
            EXPECT_EQ(QFileInfo(path).absolutePath(), m_home) << path.toStdString();
            EXPECT_TRUE(path.endsWith(".hvim")) << path.toStdString();
            mwtest::Click(p.GetDlgItem(CSelectImageDlg::kBackId));
        });
        EXPECT_TRUE(shown);
    });
}

TEST_F(FileDialogStartTest, TheImageToRestoreIsLookedForInTheUsersHome)
{
    ForEachRun([&] {
        CSelectRestoreImageDlg page(nullptr, Options());
        bool shown = false;
        pagestest::RunPage<CSelectRestoreImageDlg>(page, [&](CSelectRestoreImageDlg& p) {
            mwtest::WhenModalShown<QFileDialog>([&](QFileDialog& dialog) {
                shown = true;
                ExpectStartsInHome(dialog);
                dialog.reject();
            });
            mwtest::Click(p.GetDlgItem(CSelectRestoreImageDlg::kBrowseId));
            mwtest::Click(p.GetDlgItem(CSelectRestoreImageDlg::kBackId));
        });
        EXPECT_TRUE(shown);
    });
}

}  // namespace
