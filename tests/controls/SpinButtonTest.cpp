// SPDX-License-Identifier: GPL-3.0-or-later
// The spin arrows of the retry field: they step the buddy's number by one within the range,
// and the position stays the last valid one while the buddy holds no number in range.
#include "controls/SpinButton.h"
#include "tests/support/gui/GuiTest.h"

#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Drives a spin control and the line edit that is its buddy inside one shown window. Clicks on the
// arrows, keys in the edit and SetPos change the number, while text set directly in the edit tests
// how GetPos reads it back. The window is the parent of both widgets and deletes them, so the
// fixture's pointers need no cleanup.
class SpinTest : public ::testing::Test {
protected:
    SpinTest()
    {
        m_window.resize(200, 60);
        m_edit = new QLineEdit(&m_window);
        m_edit->setGeometry(10, 10, 90, 22);
        m_spin = new CSpinButton(&m_window);
        m_spin->resize(16, 22);
        m_spin->SetBuddy(m_edit);
        m_spin->SetRange(0, 10);
        mwtest::ShowActive(&m_window);
    }
    // Finds an arrow by its direction among the spin control's child buttons; null if there is
    // none.
    QToolButton* Arrow(Qt::ArrowType type) const
    {
        for (QToolButton* arrow : m_spin->findChildren<QToolButton*>())
            if (arrow->arrowType() == type)
                return arrow;
        return nullptr;
    }

    QWidget m_window;
    QLineEdit* m_edit = nullptr;
    CSpinButton* m_spin = nullptr;
};

TEST_F(SpinTest, ArrowsAndKeysStepTheBuddyByOneAndStopAtTheRangesEnds)
{
    // SetPos returns the position before the call, here the initial 0, not the clamped 10.
    EXPECT_EQ(m_spin->SetPos(25), 0);
    EXPECT_EQ(m_edit->text(), QStringLiteral("10")) << "clamped into the range";
    mwtest::Click(Arrow(Qt::UpArrow));
    EXPECT_EQ(m_edit->text(), QStringLiteral("10"));
    mwtest::Click(Arrow(Qt::DownArrow));
    EXPECT_EQ(m_edit->text(), QStringLiteral("9"));

    // The keys step the number while the edit has the focus: Up takes 9 to 10.
    m_edit->setFocus();
    mwtest::PressKey(&m_window, Qt::Key_Up);
    EXPECT_EQ(m_spin->GetPos(), 10);
    m_spin->SetPos(0);
    mwtest::PressKey(&m_window, Qt::Key_Down);
    EXPECT_EQ(m_edit->text(), QStringLiteral("0"));
}

TEST_F(SpinTest, ThePositionFollowsTheBuddysNumberOnlyWhileItIsInRange)
{
    m_spin->SetPos(4);
    m_edit->setText(QStringLiteral("7"));
    EXPECT_EQ(m_spin->GetPos(), 7);
    m_edit->setText(QStringLiteral("25"));
    // The fallback is 4, the position set through SetPos; the 7 that GetPos read from the text was
    // not kept.
    EXPECT_EQ(m_spin->GetPos(), 4) << "never more than the range allows";
    m_edit->setText(QStringLiteral("abc"));
    EXPECT_EQ(m_spin->GetPos(), 4);
    m_edit->clear();
    EXPECT_EQ(m_spin->GetPos(), 0) << "an empty buddy reads as 0";
    m_edit->setText(QStringLiteral("abc"));
    // With no number in the buddy, the step starts from the kept position: 4 + 1 = 5.
    mwtest::Click(Arrow(Qt::UpArrow));
    EXPECT_EQ(m_edit->text(), QStringLiteral("5"));
}

}  // namespace
