// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/XTXheader.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

// Both entry points, viewportEvent for the viewport and event for the header widget itself, ask
// the same filter first and hand QHeaderView only what it turns down.
CXTXheader::CXTXheader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(false);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool CXTXheader::IsRightClick(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // button() names the button behind this one event, so a left press passes even while the
        // right one is held.
        return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu:
        // A menu asked for with the keyboard still gets through.
        return static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse;
    default:
        return false;
    }
}

bool CXTXheader::viewportEvent(QEvent* event)
{
    if (IsRightClick(event)) {
        event->accept();  // handled: it goes nowhere else, not even to the list or the window
        return true;
    }
    return QHeaderView::viewportEvent(event);
}

bool CXTXheader::event(QEvent* event)
{
    if (IsRightClick(event)) {
        event->accept();
        return true;
    }
    return QHeaderView::event(event);
}
