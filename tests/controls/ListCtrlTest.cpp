// SPDX-License-Identifier: GPL-3.0-or-later
// The report list and its header, driven as a user: rows striped by position, tick boxes
// with their notifications, double clicks, right clicks on the header, column alignment and
// the small icons of the job log.
#include "controls/Colors.h"
#include "controls/XTMYDiaolg.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "resources/Resources.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;

constexpr int kListId = 1011;
const QColor kWarmWhite(255, 251, 248);  // row positions 0, 2, 4, ...
const QColor kLightBlue(240, 245, 255);  // row positions 1, 3, 5, ...

const DialogTemplate kListWindow{
    .id = 103, .caption = "Drives", .width = 300, .height = 160,
    .controls = {{.id = kListId, .kind = ControlKind::ListView, .rect = DluRect{7, 7, 286, 140}}}};

class ListTest : public ::testing::Test {
protected:
    ListTest() : m_window(kListWindow), m_list(m_window.FindControl<CXTMyListCtrl>(kListId))
    {
        m_list->InsertColumn(0, QStringLiteral("Drive"), ColumnAlign::Left, 100);
        m_list->InsertColumn(1, QStringLiteral("Model"), ColumnAlign::Left, 100);
        m_list->InsertColumn(2, QStringLiteral("Size"), ColumnAlign::Left, 100);
        mwtest::ShowActive(&m_window);
    }

    // The background of a row, taken in its last column, which holds no text here.
    QColor RowBackground(int row)
    {
        const QImage picture = mwtest::Grab(m_list->viewport());
        const QRect r = m_list->RowRect(row);
        return mwtest::PixelAt(picture, 280, r.center().y());
    }

    void FillAtTop(int rows)
    {
        for (int i = 0; i < rows; ++i)
            m_list->InsertRow(0, QStringLiteral("Drive #  %1").arg(i));
    }

    CXTMYDiaolg m_window;
    CXTMyListCtrl* m_list;
};

TEST_F(ListTest, RowsInsertedAtTheTopAreStripedByPositionAndStaySoWhenRowsGo)
{
    FillAtTop(5);
    ASSERT_EQ(m_list->GetItemCount(), 5);
    EXPECT_EQ(m_list->GetItemText(0, 0), QStringLiteral("Drive #  4")) << "the last one went in on top";
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(RowBackground(row), row % 2 == 0 ? kWarmWhite : kLightBlue) << "row " << row;

    // Colours belong to positions: after the top row goes, the rows below move up and take
    // the colours of their new positions.
    m_list->DeleteItem(0);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(RowBackground(row), row % 2 == 0 ? kWarmWhite : kLightBlue) << "row " << row;

    // Text is black on both stripes.
    const QImage picture = mwtest::Grab(m_list->viewport());
    for (int row = 0; row < 2; ++row) {
        const QRect text = m_list->RowRect(row).intersected(QRect(0, 0, 100, 10000));
        const QRect ink = mwtest::InkBounds(picture, text, RowBackground(row));
        ASSERT_FALSE(ink.isEmpty()) << "row " << row;
        int darkest = 255;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                darkest = std::min(darkest, qGray(picture.pixel(x, y)));
        EXPECT_LT(darkest, 60) << "row " << row;
    }
    mwtest::SaveForReview(&m_window, QStringLiteral("striped"));
}

TEST_F(ListTest, TheListBackgroundShowsBelowTheRowsAndAFailedInsertStillColoursItsPosition)
{
    m_list->SetBkColor(controls::ColorFromColorref(0x00FEFAF6));
    FillAtTop(1);
    EXPECT_EQ(m_list->InsertRow(-1, QStringLiteral("refused")), -1);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    const QImage picture = mwtest::Grab(m_list->viewport());
    EXPECT_EQ(mwtest::PixelAt(picture, 280, m_list->viewport()->height() - 3), QColor(246, 250, 254));
    // Row position 1 got its colour; the next row to land there shows it.
    m_list->InsertRow(1, QStringLiteral("second"));
    EXPECT_EQ(RowBackground(1), kLightBlue);
}

TEST_F(ListTest, ARightClickOnTheHeaderDoesNothingWhileLeftClicksAndTheListBodyWork)
{
    FillAtTop(2);
    CXTXheader* header = m_list->GetHeaderCtrl();
    int menus = 0;
    int sectionClicks = 0;
    m_window.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&m_window, &QWidget::customContextMenuRequested, [&] { ++menus; });
    QObject::connect(header, &QHeaderView::sectionClicked, [&] { ++sectionClicks; });
    const QPoint onSection(header->sectionViewportPosition(1) + 30, header->height() / 2);
    ASSERT_TRUE(header->sectionsClickable());

    mwtest::Click(header->viewport(), onSection, Qt::RightButton);
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(sectionClicks, 0);

    // The same clicks elsewhere do reach their targets, so the test would see them.
    mwtest::Click(m_list->viewport(), m_list->RowRect(0).center(), Qt::RightButton);
    EXPECT_EQ(menus, 1);
    mwtest::Click(header->viewport(), onSection, Qt::LeftButton);
    EXPECT_EQ(sectionClicks, 1);
}

class TickTest : public ListTest {
protected:
    TickTest()
    {
        m_list->SetExtendedStyle(0x121);
        m_list->ModifyExtendedStyle(0, 0x25);
        FillAtTop(3);
        QObject::connect(m_list, &CXTMyListCtrl::ItemChanged, [this](int row, bool was, bool is) {
            m_changes.emplace_back(row, was, is);
        });
        QObject::connect(m_list, &CXTMyListCtrl::DoubleClicked, [this](int row) { m_doubleClicks.push_back(row); });
    }
    using Change = std::tuple<int, bool, bool>;
    std::vector<Change> m_changes;
    std::vector<int> m_doubleClicks;
};

TEST_F(TickTest, TickingABoxNotifiesTheOldAndTheNewStateWhoeverChangedIt)
{
    ASSERT_EQ(m_list->GetExtendedStyle(), 0x125u);
    const QRect box = m_list->CheckBoxRect(1);
    ASSERT_TRUE(box.isValid());

    mwtest::Click(m_list->viewport(), box.center());
    EXPECT_TRUE(m_list->GetCheck(1));
    mwtest::Click(m_list->viewport(), box.center());
    EXPECT_FALSE(m_list->GetCheck(1));
    // The pages untick rows themselves; that is a change like any other, and setting the
    // state a row already has is none.
    EXPECT_TRUE(m_list->SetCheck(2, true));
    EXPECT_TRUE(m_list->SetCheck(2, true));
    EXPECT_TRUE(m_list->SetCheck(2, false));
    // A click on the row's text selects it without ticking it.
    mwtest::Click(m_list->viewport(), QPoint(150, m_list->RowRect(0).center().y()));
    EXPECT_FALSE(m_list->GetCheck(0));
    EXPECT_EQ(m_list->GetSelectedRow(), 0);

    const std::vector<Change> expected{
        {1, false, true}, {1, true, false}, {2, false, true}, {2, true, false}};
    EXPECT_EQ(m_changes, expected);
    mwtest::SaveForReview(&m_window, QStringLiteral("ticks"));
}

TEST_F(TickTest, ADoubleClickNamesTheRowHitOrNoneAndTicksNothingByItself)
{
    mwtest::DoubleClick(m_list->viewport(), QPoint(150, m_list->RowRect(2).center().y()));
    mwtest::DoubleClick(m_list->viewport(), QPoint(150, m_list->RowRect(2).bottom() + 30));
    EXPECT_EQ(m_doubleClicks, (std::vector<int>{2, -1}));
    EXPECT_TRUE(m_changes.empty());
}

// A text cut to its column's width shows itself whole in a tooltip when the pointer rests on
// it; a text that fits shows none; a cell's own tooltip wins over both. The widths stay.
TEST_F(ListTest, ACutTextShowsItselfWholeAsTheCellsTooltip)
{
    const QString path = QStringLiteral("/media/user/backup disk/images/faulty.hvim");
    const int row = m_list->InsertRow(0, QStringLiteral("Drive #  1"));
    m_list->SetItemText(row, 1, path);
    m_list->SetItemText(row, 2, QStringLiteral("1.00 GB"));
    EXPECT_EQ(m_list->ToolTipAt(row, 1), path);
    EXPECT_EQ(m_list->ToolTipAt(row, 0), QString()) << "fits its column";
    EXPECT_EQ(m_list->ToolTipAt(row, 2), QString());
    EXPECT_EQ(m_list->header()->sectionSize(1), 100);

    // As the pointer rests on the cell: the tooltip event of the list's body.
    const QRect cell = m_list->visualItemRect(m_list->topLevelItem(row));
    const QPoint inPath(m_list->header()->sectionPosition(1) + 20, cell.center().y());
    QHelpEvent rest(QEvent::ToolTip, inPath, m_list->viewport()->mapToGlobal(inPath));
    QCoreApplication::sendEvent(m_list->viewport(), &rest);
    EXPECT_TRUE(mwtest::WaitUntil([&] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), path);
    QToolTip::hideText();

    m_list->SetItemToolTip(row, 1, QStringLiteral("its own"));
    EXPECT_EQ(m_list->ToolTipAt(row, 1), QStringLiteral("its own"));
    m_list->SetItemToolTip(row, 0, QStringLiteral("row details"));
    EXPECT_EQ(m_list->ToolTipAt(row, 0), QStringLiteral("row details"));
    EXPECT_EQ(m_list->ToolTipAt(5, 1), QString()) << "no such row";
}

TEST_F(ListTest, ARightAlignedColumnPutsItsTextAtTheColumnsRightEdge)
{
    m_list->InsertColumn(3, QStringLiteral("Sector number"), ColumnAlign::Right, 110);
    EXPECT_EQ(m_list->InsertColumn(1, QStringLiteral("in front"), ColumnAlign::Left, 50), -1);
    m_list->InsertRow(0, QStringLiteral("Read error @"));
    m_list->SetItemText(0, 3, QStringLiteral("1234567"));
    const QImage picture = mwtest::Grab(m_list->viewport());
    const int left = m_list->columnViewportPosition(3);
    const QRect column(left, m_list->RowRect(0).top(), 110, m_list->RowRect(0).height());
    ASSERT_LT(column.right(), m_list->viewport()->width()) << "the column must be in view";
    const QRect ink = mwtest::InkBounds(picture, column, kWarmWhite);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.right(), column.right() - 12);
    EXPECT_GT(ink.left(), left + 40);
}

TEST_F(ListTest, LogRowsCarryTheirIndexAndAnIconWhoseWhiteIsSeeThrough)
{
    CImageList icons;
    for (int id : {2022, 2023, 2024})
        icons.Add(ResourceBitmap(id), Qt::white);
    ASSERT_EQ(icons.Count(), 3);
    m_list->SetImageList(icons);
    const QImage errorIcon = ResourceBitmap(2023);
    ASSERT_EQ(QColor(errorIcon.pixel(0, 0)), QColor(Qt::white)) << "the icon's corner is its key colour";

    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(m_list->InsertRowWithImage(m_list->GetItemCount(), QStringLiteral("Started"), row), row);
    EXPECT_EQ(m_list->GetItemData(2), 2);

    // Row 1 (light blue) shows the error icon; its white lets the stripe through, so no
    // pixel at the row's start is white.
    const QImage picture = mwtest::Grab(m_list->viewport());
    const QRect row = m_list->RowRect(1);
    const QRect start(row.left(), row.top(), 24, row.height());
    EXPECT_GT(mwtest::CountInk(picture, start, kLightBlue, 24), 10) << "no icon drawn";
    int white = 0;
    for (int y = start.top(); y <= start.bottom(); ++y)
        for (int x = start.left(); x <= start.right(); ++x)
            white += QColor(picture.pixel(x, y)) == QColor(Qt::white) ? 1 : 0;
    EXPECT_EQ(white, 0);
    mwtest::SaveForReview(&m_window, QStringLiteral("log-icons"));
}

}  // namespace
