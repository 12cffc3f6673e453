// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI's message boxes: what the service is asked is what the user sees, the user's
// button is the answer, and a box asked for from another thread still shows on the
// user-interface thread.
#include "controls/QtMessageBox.h"
#include "tests/support/gui/GuiTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::MessageBoxRequest;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

// Exercises the Qt message boxes through real windows: a callback waits for the box, reads it and
// clicks a button, while Show blocks until that click gives its answer. The first test compares
// each part of a request with what the box displays. The second calls Show from a worker while the
// main thread keeps handling events, since the box has to appear there.
TEST(QtMessageBox, ShowsCaptionIconTextAndButtonsAndAnswersWithTheButtonPressed)
{
    controls::CQtMessageBox boxes;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    // Registered before Show, which returns only once the box is closed. The properties are copied
    // out here, while the box is up, and checked afterwards.
    mwtest::WhenModalShown<QMessageBox>([&](QMessageBox& box) {
        caption = box.windowTitle();
        text = box.text();
        icon = box.icon();
        buttons = box.standardButtons();
        format = box.textFormat();
        mwtest::Click(box.button(QMessageBox::No));
    });
    const MsgResult answer = boxes.Show(MessageBoxRequest{
        "Confirmation", "Do you want to stop <b>the current</b> process?", MsgIcon::Warning,
        MsgButtons::YesNo});
    EXPECT_EQ(answer, MsgResult::No);
    EXPECT_EQ(caption, QStringLiteral("Confirmation"));
    EXPECT_EQ(text, QStringLiteral("Do you want to stop <b>the current</b> process?"));
    EXPECT_EQ(format, Qt::PlainText) << "texts are never read as markup";
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST(QtMessageBox, ABoxAskedForFromAWorkerThreadShowsOnTheUserInterfaceThread)
{
    controls::CQtMessageBox boxes;
    bool onUiThread = false;
    mwtest::WhenModalShown<QMessageBox>([&](QMessageBox& box) {
        onUiThread = box.thread() == qApp->thread();
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        mwtest::Click(box.button(QMessageBox::Ok));
    });
    // Only this flag is polled across threads. The plain answer is written before it and read
    // after join, so the two threads never touch it at once.
    std::atomic<bool> done{false};
    MsgResult answer = MsgResult::Cancel;
    std::thread worker([&] {
        answer = boxes.Show(MessageBoxRequest{"Error", "Failed to Create buffer", MsgIcon::Error,
                                              MsgButtons::Ok});
        done = true;
    });
    // The main thread must process events here: joining at once would block the thread that has to
    // show the box, and neither would proceed. An expectation, not an assertion, lets a timeout
    // still reach the join, as destroying a joinable thread ends the program.
    EXPECT_TRUE(mwtest::WaitUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(answer, MsgResult::Ok);
}

}  // namespace
