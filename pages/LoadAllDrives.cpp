// SPDX-License-Identifier: GPL-3.0-or-later
// The drive loading window: the enumeration on a thread of its own under a modal window that
// shows itself after one second.
#include "pages/LoadAllDrives.h"

#include "controls/UiStrings.h"
#include "inventory/DriveEnumeration.h"
#include "resources/Resources.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <thread>

using controls::ControlKind;
using controls::DluRect;

namespace {

// Runs a drive loader on a worker thread while a local event loop keeps the windows painting. The
// worker fills m_loaded and m_loadResult and then raises an atomic flag; a timer on the window's
// thread polls the flag and ends the loop. DoModal joins the thread before it reads either result
// and moves the records to the caller's list. Until then an application-wide event filter drops
// input to the parent windows, and a delayed timer decides whether the user sees the window.
constexpr int kLabelString = 3038;  // "Please wait loading drives..."
constexpr int kPollIntervalMs = 10;

// Dialog 105: a pop-up without caption, the animation on the left, the text beside it.
controls::DialogTemplate WaitTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = CLoadAllDrives::IDD;
    dialog.width = 208;
    dialog.height = 78;
    dialog.frame = 0;
    dialog.controls = {
        {.id = CLoadAllDrives::kAnimationId, .kind = ControlKind::Animation, .rect = DluRect{8, 14, 48, 50}},
        {.id = CLoadAllDrives::kLabelId, .kind = ControlKind::Label, .text = "Loading...",
         .rect = DluRect{62, 34, 140, 12}, .style = controls::kNoWordWrap},
    };
    return dialog;
}

// Close is in the list so that a window behind cannot be closed under the running loop. Paint and
// timer events fall to the default and pass.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

}  // namespace

CLoadAllDrives::CLoadAllDrives(int kind, QWidget* parent, DriveList& drives, DriveLoader loader)
    : CXTMYDiaolg(WaitTemplate(), parent), m_kind(kind), m_drives(drives), m_loader(std::move(loader))
{
    SetIgnoreEnterAndEsc(true);
    setWindowModality(Qt::ApplicationModal);
    if (!m_loader)
        m_loader = [](DriveList& list) { return LoadDrives(list); };
}

CLoadAllDrives::~CLoadAllDrives() = default;

int CLoadAllDrives::DoModal()
{
    // Kinds 1 to 5 go on; with 0 or 6 the caller's list keeps what it held, although the answer is
    // IDOK.
    if (m_kind < kKindClonePage || m_kind > kKindProgressPage)
        return controls::IDOK;

    SetDlgItemText(kLabelId, controls::LoadUiString(kLabelString));
    StartAnimation();
    CenterWindow();
    if (m_kind != kKindProgressPage)
        SetTimer(kShowTimer, kShowDelayMs);

    // Input meant for the windows behind is dropped while the window runs, shown or not.
    qApp->installEventFilter(this);
    QEventLoop loop;
    // A set m_loop is what turns the input filter on, so it is cleared again once the run is over.
    m_loop = &loop;
    m_ended = false;
    std::atomic<bool> finished{false};
    // The loader runs outside the window's thread and must not touch widgets. The result is stored
    // before the flag, so a raised flag means that both are complete.
    std::thread enumeration([this, &finished] {
        m_loadResult = m_loader(m_loaded);
        finished = true;
    });
    // The window's thread looks for the end of the enumeration between its events; nothing
    // but the flag passes between the threads until the thread has been joined.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [this, &finished] {
        if (finished)
            OnEnumerationEnded();
    });
    poll.start(kPollIntervalMs);
    loop.exec();
    // The loop can also end early, when the application quits. The join then waits for the loader,
    // which still uses this object and the local flag.
    enumeration.join();
    m_loop = nullptr;
    qApp->removeEventFilter(this);
    // An enumeration of 300 ms gets here before the 1000 ms are over, so the window never appears.
    KillTimer(kShowTimer);
    if (m_frameTimer)
        m_frameTimer->stop();
    hide();

    // The old records go even when the loader failed, so pointers into the caller's list do not
    // outlive this call.
    ClearDrives(m_drives);
    m_drives = std::move(m_loaded);
    m_loaded.clear();
    return m_loadResult == 1 ? controls::IDOK : controls::IDCANCEL;
}

void CLoadAllDrives::OnEnumerationEnded()
{
    // If the show timer still fires after this, OnTimer sees the flag and keeps the window hidden.
    m_ended = true;
    if (m_loop)
        m_loop->exit(0);
}

void CLoadAllDrives::OnTimer(int timerId)
{
    if (timerId != kShowTimer)
        return;
    KillTimer(kShowTimer);
    if (m_kind == kKindProgressPage || m_ended)
        hide();
    else
        showNormal();
}

void CLoadAllDrives::StartAnimation()
{
    auto* picture = FindControl<QLabel>(kAnimationId);
    const AnimationResource animation = ResourceAnimation(ResourceId::kAnimationWait);
    if (!picture || animation.frames.isEmpty())
        return;  // no animation: the place stays empty
    picture->setPixmap(QPixmap::fromImage(animation.frames.front()));
    m_frameTimer = new QTimer(this);
    // The lambda holds its own copy of the frames, because the local animation is gone when the
    // timer fires. With 8 frames, index 7 is followed by 0.
    connect(m_frameTimer, &QTimer::timeout, this, [this, picture, frames = animation.frames] {
        m_frame = (m_frame + 1) % static_cast<int>(frames.size());
        picture->setPixmap(QPixmap::fromImage(frames[m_frame]));
    });
    m_frameTimer->start(animation.frameIntervalMs > 0 ? animation.frameIntervalMs : 100);
}

void CLoadAllDrives::paintEvent(QPaintEvent* event)
{
    CXTMYDiaolg::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // without the adjustment they would fall outside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool CLoadAllDrives::IsBlockedWindow(const QWidget* window) const
{
    // The walk starts at the parent, so this window itself is not blocked.
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->window() == window)
            return true;
    }
    return false;
}

bool CLoadAllDrives::eventFilter(QObject* watched, QEvent* event)
{
    if (m_loop && IsUserInput(event->type()) && watched->isWidgetType()) {
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (IsBlockedWindow(window)) {
            // An ignored close event tells Qt that the window refuses to close.
            event->ignore();
            return true;
        }
    }
    return CXTMYDiaolg::eventFilter(watched, event);
}
