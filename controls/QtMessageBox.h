// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUI's message-box service: platform::IMessageBox shown as a modal QMessageBox over the
// active window (caption, icon, text as plain text, buttons). Any thread may show a box: from
// another thread the call waits while the user-interface thread shows it.
// The GUI application installs one for its lifetime:
//   controls::CQtMessageBox boxes;
//   platform::InstallMessageBoxService(&boxes);
#include "platform/MessageBox.h"

namespace controls {

class CQtMessageBox final : public platform::IMessageBox {
public:
    platform::MsgResult Show(const platform::MessageBoxRequest& request) override;
};

}  // namespace controls
