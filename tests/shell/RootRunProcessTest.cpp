// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself started as root: by a user through sudo -E, with variables of that
// user's that would make Qt load plugins from the user's folders, and by root without a
// runtime folder. Qt (told to report every plugin folder it looks in) never looks in the
// user's, and no start complains about the runtime folder. Needs root; the fixture makes a
// user of its own.
#include "tests/support/common/ThrowawayUser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// Long enough for the application object and its platform plugin; the splash screen is
// still up then.
constexpr int kRunMs = 2500;
constexpr int kProcessTimeoutMs = 60000;

QString RunForAMoment(const QProcessEnvironment& environment)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MW_PROGRAM), {});
    EXPECT_TRUE(program.waitForStarted(kProcessTimeoutMs));
    if (!program.waitForFinished(kRunMs)) {
        program.kill();
        program.waitForFinished(kProcessTimeoutMs);
    }
    return QString::fromLocal8Bit(program.readAllStandardError());
}

}  // namespace

TEST(RootRunProcess, NoPluginFolderOfTheUsersAndNoRuntimeFolderComplaint)
{
    mwtest::ThrowawayUser user("gui");
    MW_REQUIRE_THROWAWAY_USER(user);
    const QString plugins = QString::fromStdString(user.Home()) + QStringLiteral("/plugins");
    ASSERT_TRUE(QDir().mkpath(plugins + QStringLiteral("/platforms")));

    QProcessEnvironment rootsOwn = QProcessEnvironment::systemEnvironment();
    rootsOwn.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    rootsOwn.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    for (const char* name : {"XDG_RUNTIME_DIR", "SUDO_UID", "PKEXEC_UID", "QT_PLUGIN_PATH"})
        rootsOwn.remove(QString::fromLatin1(name));
    QProcessEnvironment byTheUser = rootsOwn;
    byTheUser.insert(QStringLiteral("SUDO_UID"), QString::number(user.Uid()));
    byTheUser.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    byTheUser.insert(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), plugins + QStringLiteral("/platforms"));
    byTheUser.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(user.Home()));

    const struct {
        const char* name;
        const QProcessEnvironment& environment;
    } cases[] = {{"sudo -E by the user", byTheUser}, {"root's own run without a runtime folder", rootsOwn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString errors = RunForAMoment(c.environment);
        // The report works: Qt said where it looked for its platform plugin.
        ASSERT_TRUE(errors.contains(QStringLiteral("checking directory path"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(plugins)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("runtime directory"))) << errors.toStdString();
    }
}
