#include "controls/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace controls {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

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
    if (!application || QThread::currentThread() == application->thread())
        return ShowOnUiThread(request);
    // Should the user-interface thread no longer run the call, the answer is the safe one.
    MsgResult result = request.buttons == MsgButtons::YesNo      ? MsgResult::No
                       : request.buttons == MsgButtons::OkCancel ? MsgResult::Cancel
                                                                 : MsgResult::Ok;
    QMetaObject::invokeMethod(
        application, [&] { result = ShowOnUiThread(request); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace controls
