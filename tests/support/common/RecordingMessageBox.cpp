// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/common/RecordingMessageBox.h"

#include <gtest/gtest.h>

namespace mwtest {

using platform::MsgButtons;
using platform::MsgResult;

// m_previous is the last member declared, so the mutex and the lists already exist when the
// service is installed and a box may arrive.
RecordingMessageBox::RecordingMessageBox()
    : m_previous(platform::InstallMessageBoxService(this))
{
}

// Puts back what the constructor replaced, so nested recorders must go in reverse order of their
// making.
RecordingMessageBox::~RecordingMessageBox()
{
    platform::InstallMessageBoxService(m_previous);
}

void RecordingMessageBox::QueueAnswer(MsgResult answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void RecordingMessageBox::OnShow(std::function<void(const platform::MessageBoxRequest&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

// Returns a copy, which stays valid while other threads go on showing boxes.
std::vector<platform::MessageBoxRequest> RecordingMessageBox::Shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::size_t RecordingMessageBox::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_shown.size();
}

platform::MessageBoxRequest RecordingMessageBox::Last() const
{
    std::lock_guard lock(m_mutex);
    return m_shown.empty() ? platform::MessageBoxRequest{} : m_shown.back();
}

std::string RecordingMessageBox::Texts() const
{
    std::lock_guard lock(m_mutex);
    std::string texts;
    for (const auto& box : m_shown)
        texts += box.caption + ": " + box.text + "\n";
    return texts;
}

// The observer stays installed; only the record and the unused answers go.
void RecordingMessageBox::Clear()
{
    std::lock_guard lock(m_mutex);
    m_shown.clear();
    m_answers.clear();
}

MsgResult RecordingMessageBox::Show(const platform::MessageBoxRequest& request)
{
    // The observer is copied under the lock but called without it: the mutex is not recursive, so
    // an observer calling Last() or QueueAnswer() would otherwise lock it twice. An answer it
    // queues can still serve this very box.
    std::function<void(const platform::MessageBoxRequest&)> observer;
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(request);
        observer = m_observer;
    }
    if (observer)
        observer(request);

    std::lock_guard lock(m_mutex);
    // A queued answer is taken whatever the buttons are, by an Ok box too: with only Yes queued,
    // an Ok box shown first uses it up and the question after it goes unanswered.
    if (!m_answers.empty()) {
        const MsgResult answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    if (request.buttons == MsgButtons::Ok)
        return MsgResult::Ok;
    ADD_FAILURE() << "unanswered question box \"" << request.caption << "\": " << request.text;
    return request.buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
}

}  // namespace mwtest
