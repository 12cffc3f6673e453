// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per user, with real processes of the start routine (mw_instance_probe): a second
// copy brings the first one's last active window forward and ends without touching the
// settings file; a killed first copy does not keep the next one from starting; a copy that
// finds the start-up check taken for longer than a second ends silently.
#include "platform/ProfileSettings.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kProcessTimeoutMs = 60000;

class Probe {
public:
    Probe(const QString& runtime, const QString& settings, const QStringList& extra = {})
        : Probe(QStringLiteral(MW_INSTANCE_PROBE),
                QStringList{QStringLiteral("--runtime"), runtime, QStringLiteral("--settings"), settings} + extra)
    {
    }
    // Any program, offscreen, with <runtime> as its runtime folder.
    Probe(const QString& program, const QStringList& arguments, const QString& runtime = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!runtime.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        m_process.waitForStarted(kProcessTimeoutMs);
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kProcessTimeoutMs);
        }
    }

    // Waits until the probe printed a line starting with <prefix>; returns it, or "" when the
    // probe ended or the time ran out first.
    QString WaitForLine(const QString& prefix)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines << line;
                if (line.startsWith(prefix))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning || elapsed.elapsed() > kProcessTimeoutMs)
                return {};
            m_process.waitForReadyRead(100);
        }
    }
    bool Ends()
    {
        return m_process.waitForFinished(kProcessTimeoutMs) && m_process.exitStatus() == QProcess::NormalExit;
    }
    QStringList Lines()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        const QByteArray rest = m_process.readAll();
        if (!rest.isEmpty())
            m_lines << QString::fromUtf8(rest).trimmed();
        return m_lines;
    }
    int ExitCode() const { return m_process.exitCode(); }
    void Say(const char* line) { m_process.write(line); }
    bool Running() const { return m_process.state() == QProcess::Running; }
    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished(kProcessTimeoutMs);
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_program.isValid());
        fs::permissions(m_runtime.path().toStdString(), fs::perms::owner_all);
    }
    QString Runtime() const { return m_runtime.path(); }
    QString Settings() const { return m_program.filePath(QString::fromLatin1(platform::kSettingsFileName)); }
    std::string SettingsContent() const
    {
        std::ifstream in(Settings().toStdString(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_program;
};

TEST_F(SingleInstanceProcessTest, ASecondCopyBringsTheFirstForwardAndAKilledOneDoesNotBlock)
{
    Probe first(Runtime(), Settings(), {QStringLiteral("--dialog"), QStringLiteral("--minimize")});
    ASSERT_FALSE(first.WaitForLine(QStringLiteral("ready")).isEmpty()) << first.Lines().join('\n').toStdString();

    {
        Probe second(Runtime(), Settings());
        ASSERT_TRUE(second.Ends());
        EXPECT_EQ(second.ExitCode(), 0);
        EXPECT_FALSE(second.Lines().contains(QStringLiteral("ready"))) << "no window of its own";
    }
    // The first copy's settings dialog, minimised, is restored and brought forward.
    EXPECT_EQ(first.WaitForLine(QStringLiteral("activated")), QStringLiteral("activated Settings minimized=1 -> 0"));
    EXPECT_FALSE(fs::exists(Settings().toStdString())) << "the second copy wrote no settings";

    // Killed, the first copy leaves its socket behind; the next copy starts all the same.
    first.Kill();
    EXPECT_TRUE(fs::is_socket((Runtime() + "/" + platform::kInstanceSocketName).toStdString()));
    Probe next(Runtime(), Settings());
    ASSERT_FALSE(next.WaitForLine(QStringLiteral("ready")).isEmpty()) << next.Lines().join('\n').toStdString();
    next.Say("close\n");
    EXPECT_FALSE(next.WaitForLine(QStringLiteral("ended")).isEmpty());
    EXPECT_TRUE(next.Ends());
    EXPECT_EQ(SettingsContent(), "[Retry]\r\nNumber of Retries=1\r\n");
    EXPECT_FALSE(fs::exists((Runtime() + "/" + platform::kInstanceSocketName).toStdString()));
}

TEST_F(SingleInstanceProcessTest, ACopyThatFindsTheCheckTakenEndsSilently)
{
    auto holder = platform::MakeSingleInstance(Runtime().toStdString());
    ASSERT_TRUE(holder->TryLock(0));
    Probe blocked(Runtime(), Settings());
    ASSERT_TRUE(blocked.Ends());
    EXPECT_EQ(blocked.ExitCode(), 0);
    EXPECT_EQ(blocked.Lines(), QStringList{QStringLiteral("ended")});
    EXPECT_FALSE(fs::exists(Settings().toStdString()));
    holder->Unlock();
}

// The program itself, started twice with <runtime> as the runtime folder, through <launcher>
// (empty: directly): the first copy answers from before its splash screen shows, the second
// hands over and ends.
void ExpectTheProgramRunsOnce(const QString& runtime, const QStringList& launcher = {})
{
    const QString program = launcher.isEmpty() ? QStringLiteral(MW_PROGRAM) : launcher.front();
    const QStringList arguments = launcher.isEmpty() ? QStringList{} : launcher.mid(1) + QStringList{MW_PROGRAM};
    Probe first(program, arguments, runtime);
    auto asker = platform::MakeSingleInstance(runtime.toStdString());
    QElapsedTimer elapsed;
    elapsed.start();
    while (!asker->AskRunningCopyToActivate()) {
        ASSERT_TRUE(first.Running()) << first.Lines().join('\n').toStdString();
        ASSERT_LT(elapsed.elapsed(), kProcessTimeoutMs);
        QThread::msleep(20);
    }
    Probe second(program, arguments, runtime);
    ASSERT_TRUE(second.Ends());
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(first.Running());
}

TEST_F(SingleInstanceProcessTest, TheProgramRunsOnceAndHandsAStartOverToTheRunningCopy)
{
    ExpectTheProgramRunsOnce(Runtime());
    // Its user guide lies beside it.
    EXPECT_TRUE(fs::exists(fs::path(MW_PROGRAM).parent_path() / "hvsv.html"));
}

TEST_F(SingleInstanceProcessTest, AUserWithoutTheRightsToOpenDrivesStartsTheProgramAllTheSame)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the program as another user";
    const QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                               QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    if (QProcess::execute(asNobody.front(), asNobody.mid(1) + QStringList{"test", "-x", MW_PROGRAM}) != 0)
        GTEST_SKIP() << "the program's folder is closed to other users";
    // Its own runtime folder, as a user has one; the settings go nowhere it may not write.
    ASSERT_EQ(::chown(Runtime().toLocal8Bit().constData(), 65534, 65534), 0);
    ExpectTheProgramRunsOnce(Runtime(), asNobody);
}

// Started without a display (plain sudo drops DISPLAY and WAYLAND_DISPLAY), the program says
// so in one line, with how to start it and what runs without one, and ends with 1 before any
// window or single-instance check.
TEST_F(SingleInstanceProcessTest, WithoutADisplayTheProgramSaysHowToStartItAndEnds)
{
    for (const QString& platformName : {QString(), QStringLiteral("xcb")}) {
        SCOPED_TRACE(platformName.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platformName.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platformName);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MW_PROGRAM), QStringList{});
        ASSERT_TRUE(program.waitForFinished(kProcessTimeoutMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(error.count(QLatin1Char('\n')), 1) << error.toStdString();
        for (const char* part : {"no display found", "pkexec mirrorwell", "sudo -E", "mirrorwell-cli"})
            EXPECT_TRUE(error.contains(QLatin1String(part))) << part << " in " << error.toStdString();
        EXPECT_TRUE(fs::is_empty(Runtime().toStdString())) << "no lock or socket made";
    }
}

}  // namespace
