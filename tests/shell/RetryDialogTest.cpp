// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog, driven as a user drives it: what it shows, how the retry field is made
// numeric while typing and on leaving, and what OK, Enter, Default and Cancel store.
#include "shell/RetryDialog.h"

#include "controls/SpinButton.h"
#include "shell/MirrorwellApp.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

using controls::IDCANCEL;
using controls::IDOK;

// Puts the focus in the retry field with its text selected, as a user about to type does.
void EnterField(CRetryDialog& dialog)
{
    QLineEdit* field = dialog.RetryField();
    field->setFocus(Qt::TabFocusReason);
    // Typed text then replaces the old value. Without the selection, an 8 typed into a field
    // showing 4 would join it to make a two-digit number.
    field->selectAll();
}

TEST(RetryDialog, ShowsItsTextsTheActionsAndTheValuesOfTheApplication)
{
    CMirrorwellApp app;
    app.RetryCount = 3;
    // The action doubles as the index in the list, so 2 must select "Shut Down".
    app.EndOfJobAction = 2;
    CRetryDialog dialog(app, nullptr);
    mwtest::RunModal<CRetryDialog>(dialog, [](CRetryDialog& shown) {
        EXPECT_EQ(shown.windowTitle(), "Settings");
        EXPECT_EQ(shown.GetDlgItemText(CRetryDialog::kRetryLabelId), "Read Retries");
        EXPECT_EQ(shown.GetDlgItemText(CRetryDialog::kActionLabelId), "Computer power options");
        EXPECT_EQ(shown.GetDlgItemText(CRetryDialog::kOkId), "&Ok");
        EXPECT_EQ(shown.GetDlgItemText(CRetryDialog::kCancelId), "&Cancel");
        EXPECT_EQ(shown.GetDlgItemText(CRetryDialog::kDefaultId), "&Default");
        QComboBox* list = shown.ActionList();
        // An ASSERT, so that the item texts are compared only when the list has the expected
        // length.
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->itemText(0), "No Action");
        EXPECT_EQ(list->itemText(1), "Restart");
        EXPECT_EQ(list->itemText(2), "Shut Down");
        EXPECT_EQ(list->currentIndex(), 2);
        EXPECT_EQ(shown.RetryField()->text(), "3");
        // The limits 0 and 10 are the ones that the clamping cases in the tests below rely on.
        EXPECT_EQ(shown.RetrySpin()->GetLower(), 0);
        EXPECT_EQ(shown.RetrySpin()->GetUpper(), 10);
        mwtest::Click(shown.GetDlgItem(CRetryDialog::kCancelId));
    });
}

TEST(RetryDialog, TheFieldIsMadeNumericWhileTypingAndClampedOnLeaving)
{
    // For "12a" the letter is dropped while typing, leaving "12", and leaving the field clamps
    // that to "10". A value in range keeps its text: "007" stays as typed and is stored as 7. The
    // row of nines is larger than a 32-bit int can hold, yet it still has to clamp to 10 and not
    // wrap round.
    const struct {
        const char* typed;
        const char* whileTyping;
        const char* afterTab;
        int stored;
    } cases[] = {
        {"12a", "12", "10", 10},
        {"abc", "0", "0", 0},
        {"7", "7", "7", 7},
        // Key by key: the minus sign alone reads as 0, the next digit follows it.
        {"-3", "03", "03", 3},
        {"4x5", "45", "10", 10},
        {"007", "007", "007", 7},
        {"99999999999", "99999999999", "10", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CMirrorwellApp app;
        // None of the cases stores 1, so a dialog that stored nothing would fail each of them.
        app.RetryCount = 1;
        CRetryDialog dialog(app, nullptr);
        QString whileTyping, afterTab;
        const int result = mwtest::RunModal<CRetryDialog>(dialog, [&](CRetryDialog& shown) {
            EnterField(shown);
            mwtest::TypeText(&shown, QString::fromLatin1(c.typed));
            // Read before Tab, because leaving the field is what clamps the number and would hide
            // the text as it stood while typing.
            whileTyping = shown.RetryField()->text();
            mwtest::PressKey(&shown, Qt::Key_Tab);
            afterTab = shown.RetryField()->text();
            mwtest::Click(shown.GetDlgItem(CRetryDialog::kOkId));
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(whileTyping, QString::fromLatin1(c.whileTyping));
        EXPECT_EQ(afterTab, QString::fromLatin1(c.afterTab));
        EXPECT_EQ(app.RetryCount, c.stored);
    }
}

TEST(RetryDialog, APastedNegativeNumberShowsZero)
{
    CMirrorwellApp app;
    CRetryDialog dialog(app, nullptr);
    mwtest::RunModal<CRetryDialog>(dialog, [](CRetryDialog& shown) {
        EnterField(shown);
        // The text arrives in one change and replaces the selection, so it is judged as a whole
        // and becomes 0. Typed key by key, the same "-3" ends as "03".
        shown.RetryField()->insert(QStringLiteral("-3"));
        EXPECT_EQ(shown.RetryField()->text(), "0");
        mwtest::Click(shown.GetDlgItem(CRetryDialog::kCancelId));
    });
}

TEST(RetryDialog, OkStoresTheSpinPositionSoEnterInAnUncorrectedFieldKeepsTheLastValue)
{
    // Enter does not leave the field, so 25 is never clamped: it is out of range and the starting
    // 4 is stored, not even the 2 passed on the way to 25. A click on OK leaves the field first,
    // which clamps 25 to 10. An empty field counts as 0 either way.
    const struct {
        const char* name;
        const char* typed;  // nullptr: the field is cleared
        bool enter;         // Enter in the field; otherwise a click on OK, which leaves it
        int stored;
    } cases[] = {
        {"25 and Enter", "25", true, 4},
        {"25 and OK", "25", false, 10},
        {"8 and Enter", "8", true, 8},
        {"cleared and OK", nullptr, false, 0},
        {"cleared and Enter", nullptr, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMirrorwellApp app;
        // The starting value, which only the "25 and Enter" case is expected to keep.
        app.RetryCount = 4;
        app.EndOfJobAction = 0;
        CRetryDialog dialog(app, nullptr);
        const int result = mwtest::RunModal<CRetryDialog>(dialog, [&](CRetryDialog& shown) {
            EnterField(shown);
            if (c.typed)
                mwtest::TypeText(&shown, QString::fromLatin1(c.typed));
            else
                mwtest::PressKey(&shown, Qt::Key_Backspace);
            // Set from code, which leaves the focus in the retry field. Moving the focus to the
            // list would clamp the number and spoil the Enter cases.
            shown.ActionList()->setCurrentIndex(1);
            if (c.enter)
                mwtest::PressKey(&shown, Qt::Key_Return);
            else
                mwtest::Click(shown.GetDlgItem(CRetryDialog::kOkId));
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(app.RetryCount, c.stored);
        // The action is stored in every case, also where the typed number was not taken.
        EXPECT_EQ(app.EndOfJobAction, 1);
    }
}

TEST(RetryDialog, AnOutOfRangeValueShowsClampedAndChangesOnlyOnOk)
{
    // 25 and -5 go to the nearer limit. 65542 shows 6 and not 10: only its low 16 bits count
    // (65542 - 65536 = 6), and 6 is within the range.
    const struct {
        int retryCount;
        const char* shown;
    } cases[] = {{25, "10"}, {-5, "0"}, {65536 + 6, "6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryCount);
        for (bool ok : {false, true}) {
            CMirrorwellApp app;
            app.RetryCount = c.retryCount;
            CRetryDialog dialog(app, nullptr);
            QString text;
            mwtest::RunModal<CRetryDialog>(dialog, [&](CRetryDialog& shown) {
                text = shown.RetryField()->text();
                mwtest::Click(shown.GetDlgItem(ok ? CRetryDialog::kOkId : CRetryDialog::kCancelId));
            });
            EXPECT_EQ(text, QString::fromLatin1(c.shown));
            // With 25, OK stores the 10 that was shown, while Cancel leaves 25 in the application:
            // opening the dialog does not correct the value by itself.
            EXPECT_EQ(app.RetryCount, ok ? text.toInt() : c.retryCount);
        }
    }
}

TEST(RetryDialog, DefaultStoresNothingUntilOk)
{
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "Default, OK" : "Default, Cancel");
        CMirrorwellApp app;
        // Both starting values differ from what Default shows, so the Cancel case can tell whether
        // anything was stored too early.
        app.RetryCount = 7;
        app.EndOfJobAction = 2;
        CRetryDialog dialog(app, nullptr);
        QString text;
        // No list entry has the index -1, so the check for 0 fails if the callback never got to
        // read the list.
        int action = -1;
        const int result = mwtest::RunModal<CRetryDialog>(dialog, [&](CRetryDialog& shown) {
            mwtest::Click(shown.GetDlgItem(CRetryDialog::kDefaultId));
            text = shown.RetryField()->text();
            action = shown.ActionList()->currentIndex();
            // Esc cancels this dialog, in contrast to the main window, where it only moves the
            // focus.
            if (ok)
                mwtest::Click(shown.GetDlgItem(CRetryDialog::kOkId));
            else
                mwtest::PressKey(&shown, Qt::Key_Escape);
        });
        EXPECT_EQ(text, "0");
        EXPECT_EQ(action, 0);
        EXPECT_EQ(result, ok ? IDOK : IDCANCEL);
        EXPECT_EQ(app.RetryCount, ok ? 0 : 7);
        EXPECT_EQ(app.EndOfJobAction, ok ? 0 : 2);
    }
}

TEST(RetryDialog, DrawsTheSeparatorAboveTheButtons)
{
    CMirrorwellApp app;
    CRetryDialog dialog(app, nullptr);
    mwtest::RunModal<CRetryDialog>(dialog, [](CRetryDialog& shown) {
        const QImage picture = mwtest::Grab(&shown);
        mwtest::SaveForReview(&shown, QStringLiteral("settings-dialog"));
        const int h = picture.height();
        // The left edge, the middle and the last column, for example 0, 150 and 299 in a picture
        // 300 pixels wide, to show that the line runs across the whole dialog.
        for (int x : {0, picture.width() / 2, picture.width() - 1}) {
            // Rows are counted from the bottom, so the separator keeps its distance to the lower
            // edge whatever the height: in a picture 200 pixels high, row 165 has the darker
            // colour and row 163 the lighter one.
            EXPECT_EQ(mwtest::PixelAt(picture, x, h - 35), QColor(101, 147, 207)) << x;
            EXPECT_EQ(mwtest::PixelAt(picture, x, h - 37), QColor(176, 203, 239)) << x;
        }
        mwtest::Click(shown.GetDlgItem(CRetryDialog::kCancelId));
    });
}

}  // namespace
