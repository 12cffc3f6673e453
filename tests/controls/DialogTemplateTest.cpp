// SPDX-License-Identifier: GPL-3.0-or-later
// Windows built from templates: dialog units to pixels, controls found by number, and the
// template kinds that would otherwise go wrong when placed (frames over buttons, drop-down
// heights, spin arrows on their buddy).
#include "controls/DialogUnits.h"
#include "controls/SpinButton.h"
#include "controls/XTMYDiaolg.h"
#include "controls/XTMyListCtrl.h"
#include "tests/support/gui/GuiTest.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;

struct DluCase {
    DluRect units;
    QRect pixels;
};

TEST(DialogUnits, ConvertEachEdgeAtOneAndAHalfAcrossAndOneAndFiveEighthsDown)
{
    const DluCase cases[] = {
        {{0, 0, 494, 306}, QRect(0, 0, 741, 497)},    // the main window
        {{13, 62, 229, 42}, QRect(20, 101, 343, 68)},  // an image button: its bitmap's size
        {{12, 157, 229, 42}, QRect(18, 255, 344, 68)}, // odd start: edges round on their own
        {{225, 300, 6, 6}, QRect(338, 488, 9, 9)},
        {{0, 0, 494, 48}, QRect(0, 0, 741, 78)},       // the banner: its picture's size
    };
    for (const DluCase& c : cases) {
        EXPECT_EQ(controls::DluToPixels(c.units), c.pixels)
            << c.units.x << "," << c.units.y << " " << c.units.width << "x" << c.units.height;
    }
    // Halves round away from zero, also below zero.
    EXPECT_EQ(controls::DluToPixelsX(-3), -5);
    EXPECT_EQ(controls::DluToPixelsY(-4), -7);
}

const DialogTemplate kMainLike{
    .id = 102,
    .caption = "Mirrorwell",
    .width = 494,
    .height = 306,
    .controls = {
        {.id = 1063, .kind = ControlKind::Label, .text = "Static", .rect = DluRect{0, 0, 494, 48}},
        {.id = 1052, .kind = ControlKind::PushButton, .text = "&Clone", .rect = DluRect{13, 62, 229, 42}},
        {.id = 1011, .kind = ControlKind::ListView, .rect = DluRect{280, 62, 200, 100}},
        {.id = 1051, .kind = ControlKind::DropDownList, .rect = DluRect{280, 170, 59, 47}},
        {.id = 1099, .kind = ControlKind::Label, .text = "laid out by its window"},
    }};

TEST(DialogTemplate, BuildsTheWindowAtTheTemplatesPixelSizeWithEveryControlFoundByNumber)
{
    CXTMYDiaolg dialog(kMainLike);
    EXPECT_EQ(dialog.size(), QSize(741, 497));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Mirrorwell"));
    EXPECT_EQ(dialog.TemplateId(), 102);

    auto* button = dialog.FindControl<QPushButton>(1052);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("1052"));
    EXPECT_EQ(button->geometry(), QRect(20, 101, 343, 68));
    EXPECT_EQ(button->text(), QStringLiteral("&Clone"));
    EXPECT_EQ(dialog.GetDlgItem(1052), button);

    EXPECT_NE(dialog.FindControl<CXTMyListCtrl>(1011), nullptr);
    EXPECT_EQ(dialog.FindControl<QLabel>(1052), nullptr) << "a push button is no label";
    EXPECT_EQ(dialog.GetDlgItem(4711), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(controls::kNoControlId), nullptr);

    // Without a rectangle a control keeps its natural size until its window places it.
    auto* unplaced = dialog.FindControl<QLabel>(1099);
    ASSERT_NE(unplaced, nullptr);
    EXPECT_EQ(unplaced->size(), unplaced->sizeHint());

    // A drop-down list's template height includes its open list; the closed box is one line.
    auto* list = dialog.FindControl<QComboBox>(1051);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->width(), 89);
    EXPECT_LT(list->height(), controls::DluToPixelsY(47));
}

TEST(DialogTemplate, AGroupBoxNeverCoversTheControlsItFrames)
{
    // The frame comes after the button in the template, so it would lie on top of it.
    const DialogTemplate framed{
        .id = 131, .width = 188, .height = 113,
        .controls = {
            {.id = 1059, .kind = ControlKind::PushButton, .text = "Abort", .rect = DluRect{20, 20, 50, 14}},
            {.id = 1089, .kind = ControlKind::GroupBox, .text = "Destination", .rect = DluRect{5, 5, 170, 60}},
        }};
    CXTMYDiaolg dialog(framed);
    mwtest::ShowActive(&dialog);
    int clicks = 0;
    QObject::connect(dialog.FindControl<QPushButton>(1059), &QPushButton::clicked, [&] { ++clicks; });
    mwtest::Click(dialog.GetDlgItem(1059));
    EXPECT_EQ(clicks, 1);
}

TEST(DialogTemplate, AnUpDownTakesThePreviousEditAsBuddyAtItsRightEdge)
{
    const DialogTemplate settings{
        .id = 135, .caption = "Settings", .width = 181, .height = 77,
        .controls = {
            {.id = 1062, .kind = ControlKind::Edit, .rect = DluRect{118, 11, 58, 14}},
            {.id = 1063, .kind = ControlKind::UpDown, .rect = DluRect{166, 11, 11, 12}},
        }};
    CXTMYDiaolg dialog(settings);
    auto* edit = dialog.FindControl<QLineEdit>(1062);
    auto* spin = dialog.FindControl<CSpinButton>(1063);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->GetBuddy(), edit);
    EXPECT_EQ(spin->geometry().left(), edit->geometry().right() + 1);
    EXPECT_EQ(spin->geometry().right(), controls::DluToPixels({118, 11, 58, 14}).right());
    EXPECT_EQ(spin->height(), edit->height());
}

}  // namespace
