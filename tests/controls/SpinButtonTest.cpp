// The spin arrows of the retry field: they step the buddy's number by one within the range,
// and the position stays the last valid one while the buddy holds no number in range.
#include "controls/SpinButton.h"
#include "tests/support/gui/GuiTest.h"

#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class SpinTest : public ::testing::Test {
protected:
    SpinTest()
    {
        window.resize(200, 60);
        edit = new QLineEdit(&window);
        edit->setGeometry(10, 10, 90, 22);
        spin = new CSpinButton(&window);
        spin->resize(16, 22);
        spin->SetBuddy(edit);
        spin->SetRange(0, 10);
        mwtest::ShowActive(&window);
    }
    QToolButton* Arrow(Qt::ArrowType type) const
    {
        for (QToolButton* arrow : spin->findChildren<QToolButton*>())
            if (arrow->arrowType() == type)
                return arrow;
        return nullptr;
    }

    QWidget window;
    QLineEdit* edit = nullptr;
    CSpinButton* spin = nullptr;
};

TEST_F(SpinTest, ArrowsAndKeysStepTheBuddyByOneAndStopAtTheRangesEnds)
{
    EXPECT_EQ(spin->SetPos(25), 0);
    EXPECT_EQ(edit->text(), QStringLiteral("10")) << "clamped into the range";
    mwtest::Click(Arrow(Qt::UpArrow));
    EXPECT_EQ(edit->text(), QStringLiteral("10"));
    mwtest::Click(Arrow(Qt::DownArrow));
    EXPECT_EQ(edit->text(), QStringLiteral("9"));

    edit->setFocus();
    mwtest::PressKey(&window, Qt::Key_Up);
    EXPECT_EQ(spin->GetPos(), 10);
    spin->SetPos(0);
    mwtest::PressKey(&window, Qt::Key_Down);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
}

TEST_F(SpinTest, ThePositionFollowsTheBuddysNumberOnlyWhileItIsInRange)
{
    spin->SetPos(4);
    edit->setText(QStringLiteral("7"));
    EXPECT_EQ(spin->GetPos(), 7);
    edit->setText(QStringLiteral("25"));
    EXPECT_EQ(spin->GetPos(), 4) << "never more than the range allows";
    edit->setText(QStringLiteral("abc"));
    EXPECT_EQ(spin->GetPos(), 4);
    edit->clear();
    EXPECT_EQ(spin->GetPos(), 0) << "an empty buddy reads as 0";
    edit->setText(QStringLiteral("abc"));
    mwtest::Click(Arrow(Qt::UpArrow));
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
}

}  // namespace
