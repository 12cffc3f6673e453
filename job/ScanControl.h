// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sector map of the progress page: a grid of 9 x 9 pixel cells, each standing for a run
// of sectors, showing how far a job has come (read cells), where it stands (the blinking
// current cell) and which cells held unreadable sectors (bad cells).
//
// The map knows nothing of sectors; the page passes the engine's cell indices on. What has
// been painted stays on screen until the next full repaint (MarkCellBad, a new layout):
// progress paints only the cells that changed, the blink thread only the current cell.
#include <QImage>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CScanControl : public QWidget {
    Q_OBJECT

public:
    // Which map LayoutCells is laying out.
    static constexpr int kDestinationMap = 0;
    static constexpr int kSourceMap = 1;

    // Fixed cell geometry, pixels.
    static constexpr int CellWidth = 9;
    static constexpr int CellHeight = 9;
    static constexpr int GapX = 1;
    static constexpr int GapY = 1;

    // The blink thread is created here and waits until StartBlinking.
    explicit CScanControl(QWidget* parent = nullptr);
    // Ends the blink thread, also one that was never started, before the window goes.
    ~CScanControl() override;

    // Sets the colours for <jobMode> (1 to 4) and <whichMap>, measures the client area and
    // computes the grid. Returns CellCount.
    int LayoutCells(int jobMode, int whichMap);
    // Paints the cells from the current one to <cell> and makes <cell> current (a smaller
    // index only moves the current cell back; one beyond the grid fills it to its end and
    // keeps the current cell).
    void AdvanceToCell(int cell);
    // Adds <cell> (-1: the current cell) to the bad cells and repaints the whole map.
    // Returns 1 when added, 0 when it already was bad.
    int MarkCellBad(int cell = -1);

    void StartBlinking();
    void ResumeBlinking();
    // Shows the current cell as read and stops the blinking until ResumeBlinking.
    void PauseBlinking();
    // Ends the blink loop; IsBlinkingStopped turns 1 when it has ended. Also ends a loop
    // that is paused or was never started, so a page can always wait for it.
    void StopBlinking();
    void SetBlinkPeriod(int milliseconds);
    int IsBlinkingStopped() const;

    // Set directly by the progress page.
    std::atomic<int> PaintEnabled{0};  // while 0 the map draws nothing
    std::atomic<int> MapVisible{1};    // while 0 the blink thread draws nothing

    // The blink loop's state.
    std::atomic<int> BlinkThreadRunning{0};
    std::atomic<int> BlinkLoopActive{1};
    std::atomic<int> BlinkLoopEnded{0};
    std::atomic<int> BlinkPeriod{200};
    std::atomic<int> BlinkPhase{0};

    // Grid and colours, as LayoutCells set them (COLORREF values, 0x00BBGGRR).
    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }
    int CellCount() const { return m_cellCount; }
    QRect ClientArea() const { return m_clientArea; }
    QRect GridArea() const { return m_gridArea; }
    uint32_t UnreadColor() const { return m_unreadColor; }
    uint32_t ReadColor() const { return m_readColor; }
    uint32_t BadColor() const { return m_badColor; }
    uint32_t BadBlinkColor() const { return m_badBlinkColor; }
    uint32_t BackgroundColor() const { return m_backgroundColor; }
    uint32_t FrameColor() const { return m_frameColor; }

    int CurrentCell() const;
    std::vector<int> BadCells() const;
    // Cell <n> in client coordinates (inside the one-pixel window border).
    QRect CellRect(int n) const;
    // The client area's origin in widget coordinates.
    static QPoint ClientOrigin() { return QPoint(kBorder, kBorder); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a cell is painted as; the blink thread picks one, the UI thread paints it.
    enum class Shade { Unread, Read, Bad, BadBlink };

    static constexpr int kBorder = 1;  // the window border around the client area

    uint32_t ColorOf(Shade shade) const;
    bool IsBad(int cell) const;  // UI thread
    void PaintCell(int cell, Shade shade);
    void EnsureRendered();
    void RenderAll();
    void InvalidateAll();

    // Blink thread side.
    void BlinkLoop();
    void BlinkStep();
    void PostBlinkPaint(int cell, Shade shade, bool finalPaint);
    // UI side of a paint decided by the blink thread.
    void ShowBlinkPaint(int cell, Shade shade, bool finalPaint);

    // Geometry and colours: user-interface thread only.
    int m_rows = 0;
    int m_columns = 0;
    int m_cellCount = 0;
    QRect m_clientArea;
    QRect m_gridArea;
    uint32_t m_unreadColor = 0;
    uint32_t m_readColor = 0;
    uint32_t m_badColor = 0;
    uint32_t m_badBlinkColor = 0;
    uint32_t m_backgroundColor = 0;
    uint32_t m_frameColor = 0;

    // What is on screen (client area), redrawn from the state when m_renderPending is set.
    QImage m_screen;
    bool m_renderPending = true;
    bool m_blinkPaused = false;  // UI thread: blink paints arriving now are not shown

    // Written by the UI thread under m_cellsMutex, read by the blink thread under it.
    mutable std::mutex m_cellsMutex;
    int m_currentCell = 0;
    std::vector<int> m_badCells;

    // The blink thread's gate: it waits here before it starts and while paused.
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_started = false;         // guarded by m_gateMutex
    bool m_pauseRequested = false;  // guarded by m_gateMutex
    bool m_quitting = false;        // guarded by m_gateMutex; the control is being destroyed

    std::thread m_blinkThread;
};
