// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one message-box service. Every message box of every layer goes through
// it: the GUI shows a real box, the command line prints, tests answer and record.
#include <string>

namespace platform {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual MsgResult Show(const MessageBoxRequest& request) = 0;
};

// The installed service; until one is installed, boxes are written to stderr and answered
// with the first button (Ok / Yes).
IMessageBox& MessageBoxService();
// Installs a service (nullptr restores the default); returns the previous one.
IMessageBox* InstallMessageBoxService(IMessageBox* service);

// Shorthand for the common case.
MsgResult ShowMessage(const std::string& caption, const std::string& text,
                      MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok);

}  // namespace platform
