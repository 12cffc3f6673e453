// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/ScanControl.h"

#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>

#include "inventory/PhysicalMedia.h"
#include "job/UiThreadPost.h"

namespace {

// Colours shared by every mode (COLORREF).
constexpr uint32_t kUnreadColor = 0x00F0A04B;  // red 75, green 160, blue 240
constexpr uint32_t kFrameColor = 0x00FAE6E6;   // red 230, green 230, blue 250
constexpr uint32_t kReadColor = 0x0000FF06;    // red 6, green 255, blue 0

// The colours that differ by job. A bad current cell alternates between bad and badBlink; where
// the two are equal, as in kRestoreTargetColors, its colour stays the same in both phases.
struct ModeColors {
    uint32_t bad;
    uint32_t badBlink;
    uint32_t background;
};
// Clone, both maps.
constexpr ModeColors kCloneColors{0x006964FF, 0x00696969, 0x00C0C0C0};
// Image creation and surface scan, both maps; restore, source map.
constexpr ModeColors kReadingColors{0x006969FF, 0x0069FF69, 0x00C0C8C0};
// Restore, destination map.
constexpr ModeColors kRestoreTargetColors{0x00696969, 0x00696969, 0x00C0C0C0};

// The window border, as the system draws a one-pixel border.
const QColor kBorderColor(0, 0, 0);

// Red sits in the lowest byte of these values, the reverse of Qt's own packed colours, so the
// bytes are picked out one by one: 0x006964FF becomes red 255, green 100, blue 105.
QColor FromColorRef(uint32_t colorRef)
{
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

}  // namespace

CScanControl::CScanControl(QWidget* parent) : QWidget(parent)
{
    // Started in the body, when the mutexes, the gate and the flags already exist, because
    // BlinkLoop locks m_gateMutex at once.
    m_blinkThread = std::thread([this] { BlinkLoop(); });
}

CScanControl::~CScanControl()
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_quitting = true;
    }
    m_gate.notify_all();
    // The join has to come before the members go, since the loop uses them to its end. It cannot
    // deadlock: the loop only posts to this thread and never waits for it.
    m_blinkThread.join();
}

// Neither the current cell nor the bad cells are reset here, so a new layout redraws the progress
// made so far.
int CScanControl::LayoutCells(int jobMode, int whichMap)
{
    const ModeColors* colors = nullptr;
    switch (jobMode) {
    case kJobClone:
        colors = &kCloneColors;
        break;
    case kJobCreateImage:
    case kJobSurfaceScan:
        colors = &kReadingColors;
        break;
    case kJobRestoreImage:
        colors = whichMap == kSourceMap ? &kReadingColors : &kRestoreTargetColors;
        break;
    default:
        break;  // no such job: the colours stay as they are
    }
    if (colors) {
        m_unreadColor = kUnreadColor;
        m_frameColor = kFrameColor;
        m_readColor = kReadColor;
        m_badColor = colors->bad;
        m_badBlinkColor = colors->badBlink;
        m_backgroundColor = colors->background;
    }

    // A 202 x 102 widget gives a 200 x 100 client area and a 196 x 96 grid area, hence 96 / 10 + 1
    // = 10 rows, 196 / 10 + 1 = 20 columns and 200 cells. The + 1 may add a row or column that the
    // image clips. It also leaves a collapsed widget one cell, because -4 / 10 truncates to 0.
    m_clientArea = QRect(0, 0, std::max(0, width() - 2 * kBorder), std::max(0, height() - 2 * kBorder));
    m_gridArea = m_clientArea.adjusted(2, 2, -2, -2);
    m_rows = m_gridArea.height() / (CellHeight + GapY) + 1;
    m_columns = m_gridArea.width() / (CellWidth + GapX) + 1;
    m_cellCount = m_rows * m_columns;
    InvalidateAll();
    return m_cellCount;
}

int CScanControl::CurrentCell() const
{
    std::lock_guard<std::mutex> lock(m_cellsMutex);
    return m_currentCell;
}

std::vector<int> CScanControl::BadCells() const
{
    std::lock_guard<std::mutex> lock(m_cellsMutex);
    return m_badCells;
}

bool CScanControl::IsBad(int cell) const
{
    // Only the UI thread writes the list, so reading it here needs no lock.
    return std::find(m_badCells.begin(), m_badCells.end(), cell) != m_badCells.end();
}

// Cells run row by row. With 20 columns, cell 23 is row 1, column 3, so left is 2 + 3 * 10 = 32
// and top is 2 + 10 = 12. Before the first layout there are no columns, and the early return
// avoids dividing by zero.
QRect CScanControl::CellRect(int n) const
{
    if (m_columns <= 0)
        return QRect();
    const int row = n / m_columns;
    const int column = n % m_columns;
    const int left = GapX + 1 + column * (CellWidth + GapX);
    const int top = GapY + 1 + row * (CellHeight + GapY);
    return QRect(left, top, CellWidth, CellHeight);
}

void CScanControl::AdvanceToCell(int cell)
{
    // Starts at the old current cell, not the one after it, because blinking may have left that
    // cell in its other colour. Going from 5 to 8 paints 5, 6, 7 and 8.
    for (int i = m_currentCell; i <= cell && i < m_cellCount; ++i)
        PaintCell(i, IsBad(i) ? Shade::Bad : Shade::Read);
    if (cell < m_cellCount) {
        std::lock_guard<std::mutex> lock(m_cellsMutex);
        m_currentCell = cell;
    }
}

int CScanControl::MarkCellBad(int cell)
{
    if (cell == -1)
        cell = m_currentCell;
    // Keeps each cell in the list once; a repeated report changes nothing and causes no repaint.
    if (IsBad(cell))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_cellsMutex);
        m_badCells.push_back(cell);
    }
    InvalidateAll();
    return 1;
}

uint32_t CScanControl::ColorOf(Shade shade) const
{
    switch (shade) {
    case Shade::Unread:
        return m_unreadColor;
    case Shade::Read:
        return m_readColor;
    case Shade::Bad:
        return m_badColor;
    case Shade::BadBlink:
        return m_badBlinkColor;
    }
    return m_unreadColor;
}

// Draws into m_screen and requests an update of this cell's area only; paintEvent later copies the
// image to the widget.
void CScanControl::PaintCell(int cell, Shade shade)
{
    if (!PaintEnabled.load() || cell < 0 || cell >= m_cellCount)
        return;
    // A pending full render must come first: run later, it would draw over this shade, and until
    // then m_screen may be null or have an old size.
    EnsureRendered();
    const QRect area = CellRect(cell);
    {
        QPainter painter(&m_screen);
        painter.fillRect(area, FromColorRef(ColorOf(shade)));
    }
    update(area.translated(ClientOrigin()));
}

// Only marks the image as outdated, so several calls before the next paint cost a single
// RenderAll.
void CScanControl::InvalidateAll()
{
    m_renderPending = true;
    update();
}

void CScanControl::EnsureRendered()
{
    if (m_renderPending)
        RenderAll();
}

void CScanControl::RenderAll()
{
    // Before LayoutCells has run m_clientArea is empty, and the size is taken from the widget
    // itself.
    const QSize size = m_clientArea.isEmpty() ? QSize(std::max(0, width() - 2 * kBorder),
                                                     std::max(0, height() - 2 * kBorder))
                                             : m_clientArea.size();
    if (m_screen.size() != size)
        m_screen = QImage(size, QImage::Format_RGB32);
    m_renderPending = false;
    if (m_screen.isNull())
        return;

    QPainter painter(&m_screen);
    const QRect whole(QPoint(0, 0), size);
    // The frame around the client area (drawn with the default white brush inside it),
    // then the background inside the frame.
    painter.fillRect(whole, Qt::white);
    painter.setPen(FromColorRef(m_frameColor));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws its right and bottom lines just outside the given rectangle, so it is
    // shrunk by one to keep them in the image.
    painter.drawRect(whole.adjusted(0, 0, -1, -1));
    painter.fillRect(whole.adjusted(1, 1, -1, -1), FromColorRef(m_backgroundColor));

    const int current = m_currentCell;
    for (int i = 0; i < m_cellCount; ++i) {
        // Cells past the current one are drawn unread even if listed as bad. With current cell 4
        // and bad cells 2 and 7, cell 2 shows bad and cell 7 stays unread until progress reaches
        // it.
        const Shade shade = i <= current ? (IsBad(i) ? Shade::Bad : Shade::Read) : Shade::Unread;
        painter.fillRect(CellRect(i), FromColorRef(ColorOf(shade)));
    }
}

void CScanControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(kBorderColor);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!PaintEnabled.load())
        return;
    EnsureRendered();
    painter.drawImage(ClientOrigin(), m_screen);
}

void CScanControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden widget receives its first resize late; what is drawn stays valid if the
    // client area keeps its size.
    const QSize client(std::max(0, width() - 2 * kBorder), std::max(0, height() - 2 * kBorder));
    // m_screen is null, with size 0 x 0, until the first render, so a first resize to a usable
    // size triggers one.
    if (client != m_screen.size())
        InvalidateAll();
}

// --- Blinking -------------------------------------------------------------------------

void CScanControl::StartBlinking()
{
    if (BlinkThreadRunning.load())
        return;
    m_blinkPaused = false;
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_started = true;
        m_pauseRequested = false;
    }
    m_gate.notify_all();
    BlinkThreadRunning = 1;
}

void CScanControl::ResumeBlinking()
{
    StartBlinking();
}

void CScanControl::PauseBlinking()
{
    // Set before the cell is painted: blink paints already queued are then dropped in
    // ShowBlinkPaint and cannot cover the read colour.
    m_blinkPaused = true;
    PaintCell(m_currentCell, Shade::Read);
    if (BlinkThreadRunning.load()) {
        BlinkThreadRunning = 0;
        std::lock_guard<std::mutex> lock(m_gateMutex);
        // Needs no notification, as the loop looks at this flag after its timed wait. A step
        // already under way may still post its paint.
        m_pauseRequested = true;
    }
}

void CScanControl::StopBlinking()
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        // Atomic, yet changed under the gate mutex: otherwise the loop could test it, miss the
        // notification and go to sleep on a paused gate.
        BlinkLoopActive = 0;
    }
    m_gate.notify_all();
}

void CScanControl::SetBlinkPeriod(int milliseconds)
{
    // The loop reads the period at the start of each round, so a wait in progress keeps its old
    // length.
    BlinkPeriod = milliseconds;
}

int CScanControl::IsBlinkingStopped() const
{
    return BlinkLoopEnded.load();
}

void CScanControl::BlinkLoop()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Created suspended: wait for the first StartBlinking (or for the end).
    m_gate.wait(lock, [this] { return m_started || m_quitting || !BlinkLoopActive.load(); });

    while (BlinkLoopActive.load() && !m_quitting) {
        const auto period = std::chrono::milliseconds(std::max(0, BlinkPeriod.load()));
        // Serves as a sleep that ending the loop cuts short. At 200 ms the colour changes every
        // 200 ms and a full blink takes 400 ms.
        m_gate.wait_for(lock, period, [this] { return m_quitting || !BlinkLoopActive.load(); });
        // Paused: stop here, between two steps, until resumed or ended.
        m_gate.wait(lock, [this] { return !m_pauseRequested || m_quitting || !BlinkLoopActive.load(); });
        if (m_quitting || !BlinkLoopActive.load())
            break;
        if (MapVisible.load()) {
            // Released during the step so that the UI thread can pause or stop the loop without
            // waiting for the post.
            lock.unlock();
            BlinkStep();
            lock.lock();
        }
    }
    const bool quitting = m_quitting;
    lock.unlock();

    if (!quitting) {
        if (MapVisible.load()) {
            int cell = 0;
            {
                std::lock_guard<std::mutex> cells(m_cellsMutex);
                cell = m_currentCell;
            }
            // Marked final so that it is shown even when the loop was ended while paused.
            PostBlinkPaint(cell, Shade::Unread, true);
        } else {
            BlinkThreadRunning = 0;
        }
    }
    // Comes last, so whoever sees 1 knows that a final paint, if there is one, is already queued.
    BlinkLoopEnded = 1;
}

void CScanControl::BlinkStep()
{
    int cell = 0;
    bool bad = false;
    {
        std::lock_guard<std::mutex> cells(m_cellsMutex);
        cell = m_currentCell;
        // Searched directly under the lock, since IsBad reads without one and is for the UI
        // thread. Taking both values under one lock keeps them matched.
        bad = std::find(m_badCells.begin(), m_badCells.end(), cell) != m_badCells.end();
    }
    // Phase 0 shows the cell's normal colour, read or bad; phase 1 shows unread or badBlink. Each
    // step flips the phase for the next.
    const bool secondPhase = BlinkPhase.load() == 1;
    Shade shade;
    if (bad)
        shade = secondPhase ? Shade::BadBlink : Shade::Bad;
    else
        shade = secondPhase ? Shade::Unread : Shade::Read;
    BlinkPhase = secondPhase ? 0 : 1;
    PostBlinkPaint(cell, shade, false);
}

void CScanControl::PostBlinkPaint(int cell, Shade shade, bool finalPaint)
{
    PostToObjectThread(this, [this, cell, shade, finalPaint] { ShowBlinkPaint(cell, shade, finalPaint); });
}

// Runs on the UI thread, so it compares with the state at arrival, without a lock. If a step chose
// cell 5 and AdvanceToCell(6) ran first, the paint is dropped and 5 keeps its read colour.
void CScanControl::ShowBlinkPaint(int cell, Shade shade, bool finalPaint)
{
    // A step decided just before a pause, or for a cell the job has left since, is stale.
    if (cell != m_currentCell)
        return;
    if (m_blinkPaused && !finalPaint)
        return;
    PaintCell(cell, shade);
}
