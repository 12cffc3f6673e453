// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A message-box service for tests: installed for its lifetime, it records every box
// (caption, icon, text, buttons) and answers from a queue the test fills. A question with no
// queued answer fails the test and is answered the safe way (No / Cancel); an Ok box without
// one is answered Ok. Boxes may come from any thread (an engine's worker among them).
#include "platform/MessageBox.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mwtest {

class RecordingMessageBox final : public platform::IMessageBox {
public:
    RecordingMessageBox();
    ~RecordingMessageBox() override;
    RecordingMessageBox(const RecordingMessageBox&) = delete;
    RecordingMessageBox& operator=(const RecordingMessageBox&) = delete;

    // The next box is answered with `answer` (answers are used in order).
    void QueueAnswer(platform::MsgResult answer);
    // Called when a box is shown, before it is answered (for a look at the window behind it).
    void OnShow(std::function<void(const platform::MessageBoxRequest&)> observer);

    std::vector<platform::MessageBoxRequest> Shown() const;
    std::size_t Count() const;
    // The last box shown; an empty request when none was.
    platform::MessageBoxRequest Last() const;
    // Every box shown as "caption: text" lines, in order; "" when none was.
    std::string Texts() const;
    void Clear();

    platform::MsgResult Show(const platform::MessageBoxRequest& request) override;

private:
    mutable std::mutex m_mutex;
    std::deque<platform::MsgResult> m_answers;
    std::vector<platform::MessageBoxRequest> m_shown;
    std::function<void(const platform::MessageBoxRequest&)> m_observer;
    platform::IMessageBox* m_previous = nullptr;
};

}  // namespace mwtest
