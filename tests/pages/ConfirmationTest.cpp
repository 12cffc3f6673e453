// SPDX-License-Identifier: GPL-3.0-or-later
// The confirmation in its three modes: the rows it shows, the warning line, the question,
// the keys that answer it, and its return after a display change.
#include "pages/CloningConfirmation.h"

#include "controls/XTMyListCtrl.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

namespace {

using Dialog = CloningConfirmation;

// Builds a drive record as the dialog receives it. Size is text, so the byte count is converted.
// The image path, image size and free space are left for the tests that need them.
PHYSIACALMEDIA Drive(const std::string& name, int64_t bytes)
{
    PHYSIACALMEDIA drive;
    drive.DriveName = name;
    drive.Model = "Model 0123";
    drive.Size = std::to_string(bytes);
    drive.SerialNumber = "SN42";
    return drive;
}

// Pairs each label with its value in display order, so comparing the result also checks the order
// and number of the rows.
std::vector<std::pair<QString, QString>> Rows(const CXTMyListCtrl& list)
{
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < list.GetItemCount(); ++row)
        rows.emplace_back(list.GetItemText(row, 0), list.GetItemText(row, 1));
    return rows;
}

// A copy of what the dialog displayed, which can be checked after the dialog has been destroyed.
struct Shown {
    QString question;
    bool warning = false;
    std::vector<std::pair<QString, QString>> source, destination;
};

// Runs the dialog once in the given mode, copies its contents and answers No. The dialog gets
// pointers to both records, so they must live until it closes; temporaries passed by a caller do,
// as they last until the call is over.
Shown Confirm(int mode, const PHYSIACALMEDIA& source, const PHYSIACALMEDIA& destination)
{
    Shown shown;
    Dialog dialog(nullptr, &source, &destination);
    dialog.ConfirmationMode = mode;
    mwtest::RunModal<Dialog>(dialog, [&](Dialog& d) {
        shown.question = d.GetDlgItemText(Dialog::kQuestionId);
        // Has to be read while the dialog is open: in Qt a child of a hidden window is not
        // visible, whatever its own setting.
        shown.warning = d.GetDlgItem(Dialog::kWarningId)->isVisible();
        shown.source = Rows(*d.SourceList());
        shown.destination = Rows(*d.DestinationList());
        EXPECT_EQ(d.windowTitle(), "Important Information");
        mwtest::Click(d.GetDlgItem(Dialog::kNoId));
    });
    return shown;
}

TEST(ConfirmationTest, CloneShowsBothDrivesWithTheirSizesAndTheWarning)
{
    // The units are powers of 1024: 500107862016 / 1073741824 gives 465.76 GB. 1048576 bytes are
    // exactly 1.00 MB, and half of that is still given in MB, as 0.50.
    const struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {{500107862016, "465.76 GB"}, {1048576, "1.00 MB"}, {524288, "0.50 MB"}};
    for (const auto& size : sizes) {
        const Shown shown = Confirm(Dialog::kModeClone, Drive("Drive #  1", size.bytes), Drive("Drive #  2", 1 << 30));
        EXPECT_EQ(shown.question, "Do you want to clone this drive?");
        EXPECT_TRUE(shown.warning);
        const std::vector<std::pair<QString, QString>> expected{
            {"Drive", "Drive #  1"}, {"Model", "Model 0123"}, {"Size", size.text}, {"Serial No", "SN42"}};
        EXPECT_EQ(shown.source, expected);
        // Row 2 is the size row.
        EXPECT_EQ(shown.destination.at(2).second, "1.00 GB");
    }
}

// The destination is a file here, so its two rows replace the four of a drive. The warning belongs
// to the modes whose destination is a drive.
TEST(ConfirmationTest, ImageCreationShowsThePathAndFreeSpaceWithoutTheWarning)
{
    PHYSIACALMEDIA image = Drive("Drive #  2", 1 << 30);
    image.ImagePath = "/media/backup/disk0.hvim";
    // One byte short of 1 GB, so the value stays in MB; 1023.999999 then rounds to 1024.00 and
    // does not turn into 1.00 GB.
    image.FreeSpace = 1073741823;
    const Shown shown = Confirm(Dialog::kModeCreateImage, Drive("Drive #  1", 1 << 20), image);
    EXPECT_EQ(shown.question, "Do you want to create this image file?");
    EXPECT_FALSE(shown.warning);
    EXPECT_EQ(shown.source.size(), 4u);
    const std::vector<std::pair<QString, QString>> expected{{"Path", "/media/backup/disk0.hvim"},
                                                            {"Free Space", "1024.00 MB"}};
    EXPECT_EQ(shown.destination, expected);
}

// The reverse of image creation: the image is now the source with two rows, and the drive is the
// destination with four.
TEST(ConfirmationTest, RestoreShowsThePathAndImageSizeWithTheWarning)
{
    PHYSIACALMEDIA image = Drive("Drive #  3", 1 << 30);
    image.ImagePath = "/media/backup/disk0.hvim";
    // Differs from the record's Size of 1 GB, so the expected 0.50 MB shows which of the two
    // fields the row uses.
    image.ImageSize = 524288;
    const Shown shown = Confirm(Dialog::kModeRestoreImage, image, Drive("Drive #  2", 1 << 20));
    EXPECT_EQ(shown.question, "Do you want to restore this image file?");
    EXPECT_TRUE(shown.warning);
    const std::vector<std::pair<QString, QString>> expected{{"Path", "/media/backup/disk0.hvim"},
                                                            {"Image size", "0.50 MB"}};
    EXPECT_EQ(shown.source, expected);
    EXPECT_EQ(shown.destination.size(), 4u);
}

// What the rows cut shows whole as a tooltip: the Model row the drive's full model (the
// record keeps ten characters), the Path row its whole path.
TEST(ConfirmationTest, CutRowsShowTheirWholeTextAsTooltips)
{
    PHYSIACALMEDIA image = Drive("Drive #  2", 1 << 30);
    image.ImagePath = "/media/user/a rather long folder name/backups of the old laptop/faulty.hvim";
    image.FreeSpace = 1 << 30;
    const PHYSIACALMEDIA source = Drive("Drive #  1", 1 << 20);
    Dialog dialog(nullptr, &source, &image);
    dialog.ConfirmationMode = Dialog::kModeCreateImage;
    // Supplies the full model by drive name and returns an empty string for other records. Like
    // the mode, it is set before the dialog runs.
    dialog.FullModel = [](const PHYSIACALMEDIA& drive) {
        return drive.DriveName == "Drive #  1" ? std::string("Model 0123456789 Pro") : std::string();
    };
    mwtest::RunModal<Dialog>(dialog, [&](Dialog& d) {
        EXPECT_EQ(d.SourceList()->GetItemText(1, 1), "Model 0123");
        EXPECT_EQ(d.SourceList()->ToolTipAt(1, 1), "Model 0123456789 Pro");
        // A row that is not cut gets no tooltip.
        EXPECT_EQ(d.SourceList()->ToolTipAt(0, 1), QString()) << "the drive's name fits";
        EXPECT_EQ(d.DestinationList()->ToolTipAt(0, 1), QString::fromStdString(image.ImagePath));
        mwtest::Click(d.GetDlgItem(Dialog::kNoId));
    });
}

// 7 is none of the three modes. The dialog still opens, with a general question and both lists
// empty.
TEST(ConfirmationTest, AnUnknownModeShowsNoRows)
{
    const Shown shown = Confirm(7, Drive("Drive #  1", 1 << 20), Drive("Drive #  2", 1 << 20));
    EXPECT_EQ(shown.question, "Do you want to proceed with this operation?");
    EXPECT_TRUE(shown.source.empty());
    EXPECT_TRUE(shown.destination.empty());
}

// Each way of answering gets a fresh dialog, because an answer ends its modal run. Closing the
// window must count as No, so that only Enter or the Yes button starts the job.
TEST(ConfirmationTest, EnterAnswersYesEscAndTheCloseBoxNo)
{
    const PHYSIACALMEDIA a = Drive("Drive #  1", 1 << 20);
    const PHYSIACALMEDIA b = Drive("Drive #  2", 1 << 20);
    const struct {
        std::function<void(Dialog&)> answer;
        int result;
    } cases[] = {
        {[](Dialog& d) { mwtest::PressKey(&d, Qt::Key_Return); }, controls::IDOK},
        {[](Dialog& d) { mwtest::PressKey(&d, Qt::Key_Escape); }, controls::IDCANCEL},
        {[](Dialog& d) { d.close(); }, controls::IDCANCEL},
        {[](Dialog& d) { mwtest::Click(d.GetDlgItem(Dialog::kYesId)); }, controls::IDOK},
    };
    for (const auto& c : cases) {
        Dialog dialog(nullptr, &a, &b);
        dialog.ConfirmationMode = Dialog::kModeClone;
        EXPECT_EQ(mwtest::RunModal<Dialog>(dialog, c.answer), c.result);
    }
}

// The dialog hides itself on a display change and returns later through the event loop. Hiding
// must not end the modal run, or the question would be answered without the user.
TEST(ConfirmationTest, AfterADisplayChangeItComesBackStillModal)
{
    const PHYSIACALMEDIA a = Drive("Drive #  1", 1 << 20);
    const PHYSIACALMEDIA b = Drive("Drive #  2", 1 << 20);
    Dialog dialog(nullptr, &a, &b);
    dialog.ConfirmationMode = Dialog::kModeClone;
    bool hidden = false;
    bool back = false;
    const int result = mwtest::RunModal<Dialog>(dialog, [&](Dialog& d) {
        d.OnDisplayChange();
        // Read straight after the call, before any events are handled that could show the dialog
        // again.
        hidden = !d.isVisible();
        back = mwtest::WaitUntil([&] { return d.isVisible(); }, 5000);
        mwtest::Click(d.GetDlgItem(Dialog::kYesId));
    });
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(back);
    // IDOK comes from the click on Yes made after the return, so the same modal run was still
    // waiting for its answer.
    EXPECT_EQ(result, controls::IDOK);
}

}  // namespace
