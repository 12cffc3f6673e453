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
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    int CellCount() const { return cellCount_; }
    QRect ClientArea() const { return clientArea_; }
    QRect GridArea() const { return gridArea_; }
    uint32_t UnreadColor() const { return unreadColor_; }
    uint32_t ReadColor() const { return readColor_; }
    uint32_t BadColor() const { return badColor_; }
    uint32_t BadBlinkColor() const { return badBlinkColor_; }
    uint32_t BackgroundColor() const { return backgroundColor_; }
    uint32_t FrameColor() const { return frameColor_; }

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
    int rows_ = 0;
    int columns_ = 0;
    int cellCount_ = 0;
    QRect clientArea_;
    QRect gridArea_;
    uint32_t unreadColor_ = 0;
    uint32_t readColor_ = 0;
    uint32_t badColor_ = 0;
    uint32_t badBlinkColor_ = 0;
    uint32_t backgroundColor_ = 0;
    uint32_t frameColor_ = 0;

    // What is on screen (client area), redrawn from the state when renderPending_ is set.
    QImage screen_;
    bool renderPending_ = true;
    bool blinkPaused_ = false;  // UI thread: blink paints arriving now are not shown

    // Written by the UI thread under cellsMutex_, read by the blink thread under it.
    mutable std::mutex cellsMutex_;
    int currentCell_ = 0;
    std::vector<int> badCells_;

    // The blink thread's gate: it waits here before it starts and while paused.
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool started_ = false;         // guarded by gateMutex_
    bool pauseRequested_ = false;  // guarded by gateMutex_
    bool quitting_ = false;        // guarded by gateMutex_; the control is being destroyed

    std::thread blinkThread_;
};
