// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <future>
#include <memory>

namespace controls {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

// Has no default case, so a compiler can warn when an icon kind is added without a mapping. None
// leaves the switch and ends as NoIcon.
QMessageBox::Icon ToQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Builds the box, runs it modally and translates the button pressed. It must run on the
// user-interface thread, as widgets may not be used from another; Show sees to that.
MsgResult ShowOnUiThread(const platform::MessageBoxRequest& request)
{
    QMessageBox box(ToQt(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Messages carry file and drive names: never read them as rich text.
    box.setTextFormat(Qt::PlainText);
    switch (request.buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        // The escape button is also the answer when the user presses Esc or closes the box's
        // window. A closed YesNo box therefore returns No, and a closed OkCancel box returns
        // Cancel.
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    default:
        return MsgResult::Ok;
    }
}

}  // namespace

MsgResult CQtMessageBox::Show(const platform::MessageBoxRequest& request)
{
    QCoreApplication* application = QCoreApplication::instance();
    // The user-interface thread has to show the box directly: if it queued the call and then
    // waited, it would block the very event loop that is to run it.
    if (!application || QThread::currentThread() == application->thread())
        return ShowOnUiThread(request);
    // The box is shown by the user-interface thread; this thread waits for the answer. The
    // promise is shared so that it outlives the call on both sides.
    auto answer = std::make_shared<std::promise<MsgResult>>();
    std::future<MsgResult> answered = answer->get_future();
    // The application object lives on the user-interface thread, so the queued lambda runs there.
    // The request is captured by value, and the shared pointer keeps the lambda copyable, which a
    // promise held directly would not.
    QMetaObject::invokeMethod(
        application, [answer, request] { answer->set_value(ShowOnUiThread(request)); },
        Qt::QueuedConnection);
    // Blocks until the box is answered. The caller must not hold a lock that the user-interface
    // thread may need meanwhile.
    return answered.get();
}

}  // namespace controls
