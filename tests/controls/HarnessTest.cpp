// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI test harness itself, as window tests lean on it: modal dialogs driven inside
// nested modal runs, a wait that never sees its dialog failing instead of hanging, and the
// recording message-box service.
#include "controls/XTMYDiaolg.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingMessageBox.h"

#include <QPushButton>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;
using controls::IDCANCEL;
using controls::IDOK;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

// Checks the modal-dialog helpers and the recording message box that window tests rely on. One
// test opens a confirmation from a button handler of a page that is itself running modally, so two
// modal loops are nested and unwind from the inside out. Another lets a wait run out and catches
// the failure it reports. The last swaps the process's message-box service for a recorder and
// checks its answers, its record and the restored service.
constexpr int kNextId = 1008;

const DialogTemplate kOuter{
    .id = 103, .caption = "Page", .width = 200, .height = 80,
    .controls = {{.id = kNextId, .kind = ControlKind::PushButton, .text = "&Start", .rect = DluRect{140, 60, 50, 14}}}};

const DialogTemplate kInner{
    .id = 119, .caption = "Confirmation", .width = 186, .height = 74,
    .controls = {{.id = IDOK, .kind = ControlKind::DefaultPushButton, .text = "Restart", .rect = DluRect{40, 50, 50, 14}},
                 {.id = IDCANCEL, .kind = ControlKind::PushButton, .text = "&Cancel", .rect = DluRect{96, 50, 50, 14}}}};

class Confirmation : public CXTMYDiaolg {
    Q_OBJECT
public:
    explicit Confirmation(QWidget* parent) : CXTMYDiaolg(kInner, parent) {}
};

TEST(Harness, DrivesADialogThatOpensFromInsideAnotherModalDialog)
{
    CXTMYDiaolg page(kOuter);
    int confirmation = 0;
    // The slot runs inside the button's click and stays in DoModal until the confirmation closes.
    // Only then does it end the page, which lets the outer RunModal return.
    QObject::connect(page.FindControl<QPushButton>(kNextId), &QPushButton::clicked, [&] {
        Confirmation dialog(&page);
        confirmation = dialog.DoModal();
        page.EndDialog(IDOK);
    });
    const int result = mwtest::RunModal<CXTMYDiaolg>(page, [](CXTMYDiaolg& shown) {
        // The wait is registered before the click, because the click does not return while the
        // confirmation is open; registered after it, nothing would be there to close the dialog.
        mwtest::WhenModalShown<Confirmation>([](Confirmation& inner) {
            EXPECT_EQ(inner.windowTitle(), QStringLiteral("Confirmation"));
            mwtest::PressKey(&inner, Qt::Key_Return);  // its default button: Restart (IDOK)
        });
        mwtest::Click(shown.GetDlgItem(kNextId));
    });
    EXPECT_EQ(confirmation, IDOK);
    EXPECT_EQ(result, IDOK);
}

TEST(Harness, AWaitForADialogThatNeverShowsFailsTheTest)
{
    // Pumping for 200 outlasts the wait's limit of 50, so the failure is raised inside this
    // statement, where the macro captures it. A later failure would count against the test itself.
    EXPECT_NONFATAL_FAILURE(
        {
            mwtest::WhenModalShown<Confirmation>([](Confirmation&) {}, 50);
            mwtest::Pump(200);
        },
        "no expected modal window appeared");
}

TEST(Harness, TheRecordingServiceAnswersInOrderRecordsEveryBoxAndStepsAsideAfterwards)
{
    // Compared after the inner block, whose end destroys the recorder.
    platform::IMessageBox* before = &platform::MessageBoxService();
    {
        mwtest::RecordingMessageBox boxes;
        EXPECT_EQ(&platform::MessageBoxService(), &boxes);
        boxes.QueueAnswer(MsgResult::No);
        boxes.QueueAnswer(MsgResult::Yes);
        EXPECT_EQ(platform::ShowMessage("Confirmation", "first?", MsgIcon::Warning, MsgButtons::YesNo),
                  MsgResult::No);
        EXPECT_EQ(platform::ShowMessage("Confirmation", "second?", MsgIcon::Warning, MsgButtons::YesNo),
                  MsgResult::Yes);
        EXPECT_EQ(platform::ShowMessage("Information", "done", MsgIcon::Information), MsgResult::Ok);
        MsgResult unanswered = MsgResult::Yes;
        // Both queued answers are used up by now, so this question has none left. The non-fatal
        // form of the macro may use locals, which lets the answer reach the variable.
        EXPECT_NONFATAL_FAILURE(
            unanswered = platform::ShowMessage("Confirmation", "third?", MsgIcon::Question, MsgButtons::YesNo),
            "unanswered question box");
        EXPECT_EQ(unanswered, MsgResult::No) << "an unplanned question gets the safe answer";

        // Two answered questions, one information box and the unanswered question make 4. The
        // assertion also guards the indexing below.
        ASSERT_EQ(boxes.Count(), 4u);
        EXPECT_EQ(boxes.Shown()[1].text, "second?");
        EXPECT_EQ(boxes.Shown()[2].caption, "Information");
        EXPECT_EQ(boxes.Shown()[2].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.Last().buttons, MsgButtons::YesNo);
    }
    EXPECT_EQ(&platform::MessageBoxService(), before);
}

}  // namespace

#include "HarnessTest.moc"
