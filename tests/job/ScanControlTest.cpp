// SPDX-License-Identifier: GPL-3.0-or-later
// The sector map: grid geometry, colours, what progress and bad cells paint, and the
// blinking current cell with its thread (pause, stop, hidden map, never started).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <functional>
#include <memory>
#include <set>

#include "inventory/PhysicalMedia.h"
#include "job/ScanControl.h"

namespace {

uint32_t ToColorRef(QRgb rgb)
{
    return static_cast<uint32_t>(qRed(rgb)) | (static_cast<uint32_t>(qGreen(rgb)) << 8) |
           (static_cast<uint32_t>(qBlue(rgb)) << 16);
}

// Runs the event loop until <done> holds or <timeoutMs> passed; returns <done>().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// Pumps events for <ms> milliseconds, sampling <sample> after each round.
void PumpFor(int ms, const std::function<void()>& sample)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sample();
        QThread::msleep(2);
    }
}

class ScanControlTest : public ::testing::Test {
protected:
    // A laid-out map of the page's size, 505 x 95 pixels with its border.
    void SetUp() override
    {
        m_map = std::make_unique<CScanControl>();
        m_map->resize(505, 95);
        m_map->LayoutCells(kJobClone, CScanControl::kSourceMap);
        m_map->PaintEnabled = 1;
    }

    // The COLORREF shown in the middle of cell <n>, taken from a grab of the control.
    uint32_t ShownColor(int n) const
    {
        const QImage image = m_map->grab().toImage();
        const QPoint centre = m_map->CellRect(n).center() + CScanControl::ClientOrigin();
        return ToColorRef(image.pixel(centre));
    }
    // Every pixel of cell <n> has the same colour <colorRef>.
    bool CellFilled(const QImage& image, int n, uint32_t colorRef) const
    {
        const QRect cell = m_map->CellRect(n).translated(CScanControl::ClientOrigin());
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (ToColorRef(image.pixel(x, y)) != colorRef)
                    return false;
        return true;
    }

    std::unique_ptr<CScanControl> m_map;
};

TEST(ScanControlGeometry, GridFollowsTheWindowSize)
{
    struct Case {
        int width, height, rows, columns;
    };
    // The window includes its one-pixel border; the grid area is the client area less
    // two pixels on every side; every started 10 pixels make a row or a column.
    const Case cases[] = {
        {505, 95, 9, 50},  // the page's maps: client 503 x 93, 450 cells
        {14, 14, 1, 1},    // client 12 x 12, grid 8 x 8
        {16, 26, 3, 2},    // grid 10 x 20: an exact step counts one more
    };
    for (const Case& c : cases) {
        CScanControl map;
        map.resize(c.width, c.height);
        EXPECT_EQ(map.LayoutCells(kJobSurfaceScan, CScanControl::kSourceMap), c.rows * c.columns)
            << c.width << " x " << c.height;
        EXPECT_EQ(map.Rows(), c.rows);
        EXPECT_EQ(map.Columns(), c.columns);
        EXPECT_EQ(map.ClientArea().size(), QSize(c.width - 2, c.height - 2));
    }
    CScanControl map;
    map.resize(505, 95);
    map.LayoutCells(kJobClone, CScanControl::kSourceMap);
    // Cell n covers 9 x 9 pixels at x = 2 + 10 * column, y = 2 + 10 * row (client area).
    EXPECT_EQ(map.CellRect(0), QRect(2, 2, 9, 9));
    EXPECT_EQ(map.CellRect(51), QRect(12, 12, 9, 9));
    EXPECT_EQ(map.CellRect(449), QRect(492, 82, 9, 9));
}

TEST(ScanControlGeometry, ColoursPerModeAndMap)
{
    struct Case {
        int mode, whichMap;
        uint32_t bad, badBlink, background;
    };
    const Case cases[] = {
        {kJobClone, CScanControl::kSourceMap, 0x006964FF, 0x00696969, 0x00C0C0C0},
        {kJobClone, CScanControl::kDestinationMap, 0x006964FF, 0x00696969, 0x00C0C0C0},
        {kJobCreateImage, CScanControl::kSourceMap, 0x006969FF, 0x0069FF69, 0x00C0C8C0},
        {kJobCreateImage, CScanControl::kDestinationMap, 0x006969FF, 0x0069FF69, 0x00C0C8C0},
        {kJobRestoreImage, CScanControl::kSourceMap, 0x006969FF, 0x0069FF69, 0x00C0C8C0},
        {kJobRestoreImage, CScanControl::kDestinationMap, 0x00696969, 0x00696969, 0x00C0C0C0},
        {kJobSurfaceScan, CScanControl::kSourceMap, 0x006969FF, 0x0069FF69, 0x00C0C8C0},
        {kJobSurfaceScan, CScanControl::kDestinationMap, 0x006969FF, 0x0069FF69, 0x00C0C8C0},
    };
    for (const Case& c : cases) {
        CScanControl map;
        map.resize(505, 95);
        map.LayoutCells(c.mode, c.whichMap);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " map " << c.whichMap);
        EXPECT_EQ(map.UnreadColor(), 0x00F0A04Bu);
        EXPECT_EQ(map.ReadColor(), 0x0000FF06u);
        EXPECT_EQ(map.FrameColor(), 0x00FAE6E6u);
        EXPECT_EQ(map.BadColor(), c.bad);
        EXPECT_EQ(map.BadBlinkColor(), c.badBlink);
        EXPECT_EQ(map.BackgroundColor(), c.background);
    }
}

TEST_F(ScanControlTest, PaintsFrameBackgroundAndUnreadCells)
{
    const QImage image = m_map->grab().toImage();
    const QPoint client = CScanControl::ClientOrigin();
    EXPECT_EQ(ToColorRef(image.pixel(client)), m_map->FrameColor());
    EXPECT_EQ(ToColorRef(image.pixel(client + QPoint(1, 1))), m_map->BackgroundColor());
    // Between two cells the background shows.
    EXPECT_EQ(ToColorRef(image.pixel(client + QPoint(11, 5))), m_map->BackgroundColor());
    // Cell 0 is the current cell (read); everything after it is unread.
    EXPECT_TRUE(CellFilled(image, 0, m_map->ReadColor()));
    EXPECT_TRUE(CellFilled(image, 1, m_map->UnreadColor()));
    EXPECT_TRUE(CellFilled(image, 449, m_map->UnreadColor()));
}

TEST_F(ScanControlTest, DrawsNothingBeforeTheJobStarts)
{
    m_map->PaintEnabled = 0;
    const QImage image = m_map->grab().toImage();
    for (int n : {0, 1, 449}) {
        const uint32_t shown = ToColorRef(image.pixel(m_map->CellRect(n).center() + CScanControl::ClientOrigin()));
        EXPECT_NE(shown, m_map->UnreadColor());
        EXPECT_NE(shown, m_map->ReadColor());
    }
}

TEST_F(ScanControlTest, ProgressAndBadCellsPaintTheirColours)
{
    m_map->AdvanceToCell(3);
    QImage image = m_map->grab().toImage();
    for (int n = 0; n <= 3; ++n)
        EXPECT_TRUE(CellFilled(image, n, m_map->ReadColor())) << n;
    EXPECT_TRUE(CellFilled(image, 4, m_map->UnreadColor()));

    EXPECT_EQ(m_map->MarkCellBad(), 1);
    EXPECT_EQ(m_map->MarkCellBad(-1), 0) << "a cell is bad once";
    EXPECT_EQ(m_map->BadCells(), std::vector<int>{3});
    EXPECT_EQ(ShownColor(3), m_map->BadColor());

    // Passing a bad cell again keeps it bad; the cells after it turn read.
    m_map->AdvanceToCell(10);
    image = m_map->grab().toImage();
    EXPECT_TRUE(CellFilled(image, 3, m_map->BadColor()));
    for (int n = 4; n <= 10; ++n)
        EXPECT_TRUE(CellFilled(image, n, m_map->ReadColor())) << n;
    EXPECT_EQ(m_map->CurrentCell(), 10);
}

TEST_F(ScanControlTest, AdvancingBackOrPastTheEnd)
{
    m_map->AdvanceToCell(10);
    // Back to cell 5: nothing is painted, so cells 6 to 10 still show read until the next
    // full repaint, which shows them unread.
    m_map->AdvanceToCell(5);
    EXPECT_EQ(m_map->CurrentCell(), 5);
    EXPECT_EQ(ShownColor(8), m_map->ReadColor());
    m_map->MarkCellBad(2);
    QImage image = m_map->grab().toImage();
    EXPECT_TRUE(CellFilled(image, 2, m_map->BadColor()));
    EXPECT_TRUE(CellFilled(image, 5, m_map->ReadColor()));
    EXPECT_TRUE(CellFilled(image, 6, m_map->UnreadColor()));
    EXPECT_TRUE(CellFilled(image, 10, m_map->UnreadColor()));

    // An index beyond the grid (a drive's last sectors) fills it to its end and keeps the
    // current cell.
    m_map->AdvanceToCell(460);
    image = m_map->grab().toImage();
    EXPECT_TRUE(CellFilled(image, 449, m_map->ReadColor()));
    EXPECT_TRUE(CellFilled(image, 300, m_map->ReadColor()));
    EXPECT_EQ(m_map->CurrentCell(), 5);
}

TEST_F(ScanControlTest, CurrentCellBlinksBetweenItsTwoColours)
{
    m_map->AdvanceToCell(7);
    m_map->SetBlinkPeriod(10);
    m_map->StartBlinking();
    EXPECT_EQ(m_map->BlinkThreadRunning.load(), 1);
    std::set<uint32_t> seen;
    PumpFor(400, [&] { seen.insert(ShownColor(7)); });
    EXPECT_EQ(seen, (std::set<uint32_t>{m_map->ReadColor(), m_map->UnreadColor()}));

    // A bad current cell blinks between the bad colour and the bad blink colour.
    m_map->MarkCellBad();
    PumpFor(50, [] {});
    seen.clear();
    PumpFor(400, [&] { seen.insert(ShownColor(7)); });
    EXPECT_EQ(seen, (std::set<uint32_t>{m_map->BadColor(), m_map->BadBlinkColor()}));

    m_map->StopBlinking();
    EXPECT_TRUE(PumpUntil([&] { return m_map->IsBlinkingStopped() == 1; }));
}

TEST_F(ScanControlTest, PausedMapShowsReadAndDoesNotBlink)
{
    m_map->AdvanceToCell(4);
    m_map->SetBlinkPeriod(10);
    m_map->StartBlinking();
    PumpFor(60, [] {});
    m_map->PauseBlinking();
    EXPECT_EQ(m_map->BlinkThreadRunning.load(), 0);
    std::set<uint32_t> seen;
    PumpFor(300, [&] { seen.insert(ShownColor(4)); });
    EXPECT_EQ(seen, std::set<uint32_t>{m_map->ReadColor()});

    m_map->ResumeBlinking();
    seen.clear();
    PumpFor(300, [&] { seen.insert(ShownColor(4)); });
    EXPECT_EQ(seen, (std::set<uint32_t>{m_map->ReadColor(), m_map->UnreadColor()}));

    // Stopped, the loop ends and leaves the current cell unread on a visible map.
    m_map->StopBlinking();
    ASSERT_TRUE(PumpUntil([&] { return m_map->IsBlinkingStopped() == 1; }));
    PumpFor(30, [] {});
    EXPECT_EQ(ShownColor(4), m_map->UnreadColor());
}

TEST_F(ScanControlTest, HiddenMapNeverBlinksButItsLoopEnds)
{
    m_map->MapVisible = 0;
    m_map->AdvanceToCell(2);
    m_map->SetBlinkPeriod(5);
    m_map->StartBlinking();
    std::set<uint32_t> seen;
    PumpFor(150, [&] { seen.insert(ShownColor(2)); });
    EXPECT_EQ(seen, std::set<uint32_t>{m_map->ReadColor()});

    m_map->StopBlinking();
    ASSERT_TRUE(PumpUntil([&] { return m_map->IsBlinkingStopped() == 1; }));
    EXPECT_EQ(m_map->BlinkThreadRunning.load(), 0);
    PumpFor(30, [] {});
    EXPECT_EQ(ShownColor(2), m_map->ReadColor());
}

TEST_F(ScanControlTest, StopEndsAPausedOrNeverStartedLoop)
{
    // Never started: a page whose job never began can still wait for its maps.
    m_map->StopBlinking();
    EXPECT_TRUE(PumpUntil([&] { return m_map->IsBlinkingStopped() == 1; }));

    CScanControl paused;
    paused.resize(505, 95);
    paused.LayoutCells(kJobClone, CScanControl::kSourceMap);
    paused.PaintEnabled = 1;
    paused.SetBlinkPeriod(5);
    paused.StartBlinking();
    PumpFor(30, [] {});
    paused.PauseBlinking();
    paused.StopBlinking();
    EXPECT_TRUE(PumpUntil([&] { return paused.IsBlinkingStopped() == 1; }));
}

TEST(ScanControlLifetime, DestroyedWithoutEverBlinking)
{
    // The blink thread waits from construction on; destroying the map ends it.
    for (int i = 0; i < 5; ++i) {
        CScanControl map;
        map.resize(505, 95);
        map.LayoutCells(kJobSurfaceScan, CScanControl::kSourceMap);
    }
    // A map destroyed while it blinks, with paints still queued for it.
    auto map = std::make_unique<CScanControl>();
    map->resize(505, 95);
    map->LayoutCells(kJobSurfaceScan, CScanControl::kSourceMap);
    map->PaintEnabled = 1;
    map->SetBlinkPeriod(1);
    map->StartBlinking();
    QThread::msleep(20);
    map.reset();
    QCoreApplication::processEvents();
    SUCCEED();
}

}  // namespace
