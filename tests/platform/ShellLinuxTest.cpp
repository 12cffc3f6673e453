// SPDX-License-Identifier: GPL-3.0-or-later
// The shell service behind the Help link: the document reaches the opener as one argument,
// whatever characters its path holds, and failures come back as false.
#include "platform/linux/ShellLinux.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests run as root in CI: the opener is started as root there.
constexpr auto kAsRoot = platform::LinuxShell::LoneRoot::AsItself;

// An opener script that writes its argument count and arguments, one a line, to <log>.
QString WriteRecordingOpener(const QTemporaryDir& dir, const QString& log)
{
    const QString path = dir.filePath(QStringLiteral("opener"));
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '%1.tmp'\n"
                                "mv '%1.tmp' '%1'\n")
                     .arg(log)
                     .toUtf8());
    script.close();
    EXPECT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    return path;
}

QStringList WaitForLines(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < 5000)
        QThread::msleep(10);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(LinuxShell, PassesTheDocumentAsOneArgumentWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each document: the path handed to the service and the argument the opener must get.
    // A relative name starting with '-' is handed on as "./-..." so it cannot pass for an option.
    const struct {
        QString name;
        bool relative;
    } documents[] = {{QStringLiteral("help file.chm"), false},
                     {QStringLiteral("a;touch pwned;'$(id)`x`.chm"), false},
                     {QStringLiteral("-n.chm"), true}};
    // The relative name is resolved in the folder of the documents; the test's own current
    // folder comes back however the test ends.
    struct CurrentFolder {
        QString previous = QDir::currentPath();
        ~CurrentFolder() { QDir::setCurrent(previous); }
    } restoreFolder;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    int round = 0;
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name.toStdString());
        const QString log = dir.filePath(QStringLiteral("log%1").arg(round++));
        platform::LinuxShell shell(WriteRecordingOpener(dir, log).toStdString(), kAsRoot);
        QFile file(dir.filePath(document.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();

        const QString path = document.relative ? document.name : dir.filePath(document.name);
        const QString argument = document.relative ? QStringLiteral("./") + document.name : path;
        EXPECT_TRUE(shell.OpenDocument(path.toStdString()));
        EXPECT_EQ(WaitForLines(log), (QStringList{QStringLiteral("1"), argument}));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

TEST(LinuxShell, ReportsWhatCannotBeOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("hvsv.chm"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString notExecutable = dir.filePath(QStringLiteral("plain"));
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    EXPECT_FALSE(platform::LinuxShell("/bin/true", kAsRoot).OpenDocument(dir.filePath(QStringLiteral("missing.chm")).toStdString()));
    EXPECT_FALSE(platform::LinuxShell("/bin/true", kAsRoot).OpenDocument(""));
    EXPECT_FALSE(platform::LinuxShell(dir.filePath(QStringLiteral("no-such-opener")).toStdString(), kAsRoot)
                     .OpenDocument(document.toStdString()));
    EXPECT_FALSE(platform::LinuxShell("no-such-opener-in-path", kAsRoot).OpenDocument(document.toStdString()));
    EXPECT_FALSE(platform::LinuxShell(notExecutable.toStdString(), kAsRoot).OpenDocument(document.toStdString()));
    EXPECT_TRUE(platform::LinuxShell("true", kAsRoot).OpenDocument(document.toStdString()));
}

// An opener that fails at once (xdg-open without a handler for the type) counts as not
// started, so the program shows the document itself; one that is still at work after the
// watch counts as started.
TEST(LinuxShell, AnOpenerThatFailsAtOnceCountsAsNotStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("hvsv.html"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto script = [&](const QString& name, const QString& body) {
        const QString path = dir.filePath(name);
        QFile opener(path);
        EXPECT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        opener.close();
        EXPECT_TRUE(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        return path.toStdString();
    };
    EXPECT_FALSE(platform::LinuxShell(script("no-handler", "exit 3"), kAsRoot).OpenDocument(document.toStdString()));
    EXPECT_FALSE(platform::LinuxShell("false", kAsRoot).OpenDocument(document.toStdString()));
    EXPECT_TRUE(platform::LinuxShell(script("done", "exit 0"), kAsRoot).OpenDocument(document.toStdString()));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(platform::LinuxShell(script("slow", "exec >/dev/null 2>&1 </dev/null; sleep 2; exit 1"), kAsRoot).OpenDocument(document.toStdString()));
    EXPECT_LT(elapsed.elapsed(), 2500) << "the watch ends before the opener does";
}

// Root's own run (no user started it): no browser or viewer is started as root; the program
// shows the document itself.
TEST(LinuxShell, ARootRunOfNobodyElsesStartsNoOpener)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("log"));
    const QString document = dir.filePath(QStringLiteral("hvsv.html"));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ::unsetenv("PKEXEC_UID");
    ::unsetenv("SUDO_UID");
    EXPECT_FALSE(platform::LinuxShell(WriteRecordingOpener(dir, log).toStdString()).OpenDocument(document.toStdString()));
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(log)) << "the opener ran";
}

// A root run started by another user through pkexec or sudo: the document opens as that
// user (ids, groups, home), never as root, in a clean environment: the desktop session's
// variables and the user's own folders, nothing of root's.
TEST(LinuxShell, ARootRunStartedByAUserOpensDocumentsAsThatUser)
{
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0 || !::getpwuid(kNobody))
        GTEST_SKIP() << "needs root and the user nobody";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The user must be able to run the opener and write its record.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
    const QString log = dir.filePath(QStringLiteral("ids"));
    const QString opener = dir.filePath(QStringLiteral("opener"));
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n{ id -u; id -g; id -G; echo \"$HOME\"; env; } > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                         .arg(log)
                         .toUtf8());
    }
    ASSERT_EQ(::chmod(opener.toLocal8Bit().constData(), 0755), 0);
    const QString document = dir.filePath(QStringLiteral("hvsv.html"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Invoker {
        Invoker(const char* uid) { ::setenv("PKEXEC_UID", uid, 1); }
        ~Invoker() { ::unsetenv("PKEXEC_UID"); }
    };
    const passwd* nobody = ::getpwuid(kNobody);
    const QString home = QString::fromLocal8Bit(nobody->pw_dir);
    const QString group = QString::number(nobody->pw_gid);
    struct Variable {
        Variable(const char* name, const char* value) : m_name(name) { ::setenv(name, value, 1); }
        ~Variable() { ::unsetenv(m_name); }
        const char* m_name;
    };
    {
        const Invoker invoker("65534");
        const Variable rootsOwn("MW_ROOTS_OWN_VARIABLE", "1");
        const Variable plugins("QT_PLUGIN_PATH", "/tmp/plugins");
        const Variable display("DISPLAY", ":7");
        const Variable language("LANG", "C.UTF-8");
        EXPECT_TRUE(platform::LinuxShell(opener.toStdString()).OpenDocument(document.toStdString()));
    }
    const QStringList lines = WaitForLines(log);
    ASSERT_GE(lines.size(), 4);
    const QStringList environment = lines.mid(4);
    for (const QString& kept : {QStringLiteral("DISPLAY=:7"), QStringLiteral("LANG=C.UTF-8"), QStringLiteral("HOME=") + home,
                                QStringLiteral("USER=nobody"), QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")})
        EXPECT_TRUE(environment.contains(kept)) << kept.toStdString() << "\n" << environment.join('\n').toStdString();
    for (const QString& line : environment) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        EXPECT_FALSE(name == QStringLiteral("MW_ROOTS_OWN_VARIABLE") || name == QStringLiteral("QT_PLUGIN_PATH") ||
                     name == QStringLiteral("PKEXEC_UID") || name.startsWith(QStringLiteral("SUDO_")))
            << line.toStdString();
    }
    EXPECT_EQ(lines[0], QStringLiteral("65534"));
    EXPECT_EQ(lines[1], group);
    EXPECT_FALSE(lines[2].split(QLatin1Char(' ')).contains(QStringLiteral("0"))) << "root's group was kept";
    EXPECT_EQ(lines[3], home);
}

}  // namespace
