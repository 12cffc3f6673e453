// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// Never waits for an answer: YesNo yields Yes, while Ok and OkCancel both yield Ok.
class StderrMessageBox final : public IMessageBox {
public:
    MsgResult Show(const MessageBoxRequest& request) override
    {
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
        return request.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
};

StderrMessageBox g_stderrBox;
// Not owned: whoever installs a service must keep it alive until no thread can still be using it.
// Null selects the stderr box.
std::atomic<IMessageBox*> g_service{nullptr};

}  // namespace

IMessageBox& MessageBoxService()
{
    IMessageBox* service = g_service.load();
    return service ? *service : g_stderrBox;
}

IMessageBox* InstallMessageBoxService(IMessageBox* service)
{
    // Swaps in one atomic step; the result is null if the default was active, and passing it back
    // restores that state.
    return g_service.exchange(service);
}

MsgResult ShowMessage(const std::string& caption, const std::string& text, MsgIcon icon,
                      MsgButtons buttons)
{
    return MessageBoxService().Show(MessageBoxRequest{caption, text, icon, buttons});
}

}  // namespace platform
