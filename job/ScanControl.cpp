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

QColor FromColorRef(uint32_t colorRef)
{
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

}  // namespace

CScanControl::CScanControl(QWidget* parent) : QWidget(parent)
{
    blinkThread_ = std::thread([this] { BlinkLoop(); });
}

CScanControl::~CScanControl()
{
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        quitting_ = true;
    }
    gate_.notify_all();
    blinkThread_.join();
}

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
        unreadColor_ = kUnreadColor;
        frameColor_ = kFrameColor;
        readColor_ = kReadColor;
        badColor_ = colors->bad;
        badBlinkColor_ = colors->badBlink;
        backgroundColor_ = colors->background;
    }

    clientArea_ = QRect(0, 0, std::max(0, width() - 2 * kBorder), std::max(0, height() - 2 * kBorder));
    gridArea_ = clientArea_.adjusted(2, 2, -2, -2);
    rows_ = gridArea_.height() / (CellHeight + GapY) + 1;
    columns_ = gridArea_.width() / (CellWidth + GapX) + 1;
    cellCount_ = rows_ * columns_;
    InvalidateAll();
    return cellCount_;
}

int CScanControl::CurrentCell() const
{
    std::lock_guard<std::mutex> lock(cellsMutex_);
    return currentCell_;
}

std::vector<int> CScanControl::BadCells() const
{
    std::lock_guard<std::mutex> lock(cellsMutex_);
    return badCells_;
}

bool CScanControl::IsBad(int cell) const
{
    // Only the UI thread writes the list, so reading it here needs no lock.
    return std::find(badCells_.begin(), badCells_.end(), cell) != badCells_.end();
}

QRect CScanControl::CellRect(int n) const
{
    if (columns_ <= 0)
        return QRect();
    const int row = n / columns_;
    const int column = n % columns_;
    const int left = GapX + 1 + column * (CellWidth + GapX);
    const int top = GapY + 1 + row * (CellHeight + GapY);
    return QRect(left, top, CellWidth, CellHeight);
}

void CScanControl::AdvanceToCell(int cell)
{
    for (int i = currentCell_; i <= cell && i < cellCount_; ++i)
        PaintCell(i, IsBad(i) ? Shade::Bad : Shade::Read);
    if (cell < cellCount_) {
        std::lock_guard<std::mutex> lock(cellsMutex_);
        currentCell_ = cell;
    }
}

int CScanControl::MarkCellBad(int cell)
{
    if (cell == -1)
        cell = currentCell_;
    if (IsBad(cell))
        return 0;
    {
        std::lock_guard<std::mutex> lock(cellsMutex_);
        badCells_.push_back(cell);
    }
    InvalidateAll();
    return 1;
}

uint32_t CScanControl::ColorOf(Shade shade) const
{
    switch (shade) {
    case Shade::Unread:
        return unreadColor_;
    case Shade::Read:
        return readColor_;
    case Shade::Bad:
        return badColor_;
    case Shade::BadBlink:
        return badBlinkColor_;
    }
    return unreadColor_;
}

void CScanControl::PaintCell(int cell, Shade shade)
{
    if (!PaintEnabled.load() || cell < 0 || cell >= cellCount_)
        return;
    EnsureRendered();
    const QRect area = CellRect(cell);
    {
        QPainter painter(&screen_);
        painter.fillRect(area, FromColorRef(ColorOf(shade)));
    }
    update(area.translated(ClientOrigin()));
}

void CScanControl::InvalidateAll()
{
    renderPending_ = true;
    update();
}

void CScanControl::EnsureRendered()
{
    if (renderPending_)
        RenderAll();
}

void CScanControl::RenderAll()
{
    const QSize size = clientArea_.isEmpty() ? QSize(std::max(0, width() - 2 * kBorder),
                                                     std::max(0, height() - 2 * kBorder))
                                             : clientArea_.size();
    if (screen_.size() != size)
        screen_ = QImage(size, QImage::Format_RGB32);
    renderPending_ = false;
    if (screen_.isNull())
        return;

    QPainter painter(&screen_);
    const QRect whole(QPoint(0, 0), size);
    // The frame around the client area (drawn with the default white brush inside it),
    // then the background inside the frame.
    painter.fillRect(whole, Qt::white);
    painter.setPen(FromColorRef(frameColor_));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(whole.adjusted(0, 0, -1, -1));
    painter.fillRect(whole.adjusted(1, 1, -1, -1), FromColorRef(backgroundColor_));

    const int current = currentCell_;
    for (int i = 0; i < cellCount_; ++i) {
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
    painter.drawImage(ClientOrigin(), screen_);
}

void CScanControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden widget receives its first resize late; what is drawn stays valid if the
    // client area keeps its size.
    const QSize client(std::max(0, width() - 2 * kBorder), std::max(0, height() - 2 * kBorder));
    if (client != screen_.size())
        InvalidateAll();
}

// --- Blinking -------------------------------------------------------------------------

void CScanControl::StartBlinking()
{
    if (BlinkThreadRunning.load())
        return;
    blinkPaused_ = false;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        started_ = true;
        pauseRequested_ = false;
    }
    gate_.notify_all();
    BlinkThreadRunning = 1;
}

void CScanControl::ResumeBlinking()
{
    StartBlinking();
}

void CScanControl::PauseBlinking()
{
    blinkPaused_ = true;
    PaintCell(currentCell_, Shade::Read);
    if (BlinkThreadRunning.load()) {
        BlinkThreadRunning = 0;
        std::lock_guard<std::mutex> lock(gateMutex_);
        pauseRequested_ = true;
    }
}

void CScanControl::StopBlinking()
{
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        BlinkLoopActive = 0;
    }
    gate_.notify_all();
}

void CScanControl::SetBlinkPeriod(int milliseconds)
{
    BlinkPeriod = milliseconds;
}

int CScanControl::IsBlinkingStopped() const
{
    return BlinkLoopEnded.load();
}

void CScanControl::BlinkLoop()
{
    std::unique_lock<std::mutex> lock(gateMutex_);
    // Created suspended: wait for the first StartBlinking (or for the end).
    gate_.wait(lock, [this] { return started_ || quitting_ || !BlinkLoopActive.load(); });

    while (BlinkLoopActive.load() && !quitting_) {
        const auto period = std::chrono::milliseconds(std::max(0, BlinkPeriod.load()));
        gate_.wait_for(lock, period, [this] { return quitting_ || !BlinkLoopActive.load(); });
        // Paused: stop here, between two steps, until resumed or ended.
        gate_.wait(lock, [this] { return !pauseRequested_ || quitting_ || !BlinkLoopActive.load(); });
        if (quitting_ || !BlinkLoopActive.load())
            break;
        if (MapVisible.load()) {
            lock.unlock();
            BlinkStep();
            lock.lock();
        }
    }
    const bool quitting = quitting_;
    lock.unlock();

    if (!quitting) {
        if (MapVisible.load()) {
            int cell = 0;
            {
                std::lock_guard<std::mutex> cells(cellsMutex_);
                cell = currentCell_;
            }
            PostBlinkPaint(cell, Shade::Unread, true);
        } else {
            BlinkThreadRunning = 0;
        }
    }
    BlinkLoopEnded = 1;
}

void CScanControl::BlinkStep()
{
    int cell = 0;
    bool bad = false;
    {
        std::lock_guard<std::mutex> cells(cellsMutex_);
        cell = currentCell_;
        bad = std::find(badCells_.begin(), badCells_.end(), cell) != badCells_.end();
    }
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

void CScanControl::ShowBlinkPaint(int cell, Shade shade, bool finalPaint)
{
    // A step decided just before a pause, or for a cell the job has left since, is stale.
    if (cell != currentCell_)
        return;
    if (blinkPaused_ && !finalPaint)
        return;
    PaintCell(cell, shade);
}
