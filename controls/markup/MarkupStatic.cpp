// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupStatic.h"

#include "controls/markup/MarkupText.h"
#include "resources/Resources.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace controls {

// A widget that shows a markup text and reports clicks on its links. SetMarkupText parses the text
// into a tree; painting and mouse handling reach that tree through LaidOutRoot, which lays it out
// only when the text or size has changed. A press remembers the link under the mouse, and a
// release on the same link emits HyperlinkClicked. Without a tree only the background is painted.
MarkupPictureSource ProgramPictureSource()
{
    return [](const QString& source) { return ResourcePicture(source); };
}

CMarkupStatic::CMarkupStatic(QWidget* parent) : QWidget(parent), m_pictures(ProgramPictureSource())
{
    // Every paint fills the whole panel, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

CMarkupStatic::~CMarkupStatic() = default;

// Takes effect with the next SetMarkupText; a tree already built keeps its pictures.
void CMarkupStatic::SetPictureSource(MarkupPictureSource pictures)
{
    m_pictures = std::move(pictures);
}

void CMarkupStatic::SetMarkupText(const QString& text)
{
    // Points into the old tree, so it is cleared before that tree is destroyed.
    m_pressedLink = nullptr;
    m_root.reset();
    m_laidOutFor.reset();
    MarkupParseResult parsed = ParseMarkup(text, m_pictures);
    m_root = std::move(parsed.root);
    m_parseError = parsed.error;
    unsetCursor();
    update();
}

const MarkupElement* CMarkupStatic::LaidOutRoot()
{
    if (!m_root)
        return nullptr;
    // Holds no size after a new text or a resize, which makes this comparison unequal and forces a
    // layout.
    if (m_laidOutFor != size()) {
        const QRectF client(QPointF(0, 0), QSizeF(size()));
        m_root->Measure(client.size());
        m_root->Arrange(client);
        m_laidOutFor = size();
    }
    return m_root.get();
}

const MarkupNode* CMarkupStatic::NodeAt(QPoint point)
{
    const MarkupElement* root = LaidOutRoot();
    // Tests the middle of the pixel: (3, 4) becomes (3.5, 4.5).
    return root ? root->HitTest(QPointF(point) + QPointF(0.5, 0.5)) : nullptr;
}

const MarkupHyperlink* CMarkupStatic::LinkAt(QPoint point)
{
    return FindHyperlink(NodeAt(point));
}

void CMarkupStatic::resizeEvent(QResizeEvent* event)
{
    m_laidOutFor.reset();
    QWidget::resizeEvent(event);
}

void CMarkupStatic::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (const MarkupElement* root = LaidOutRoot()) {
        painter.setClipRect(event->rect());
        painter.setRenderHint(QPainter::TextAntialiasing);
        root->Render(painter);
    }
}

bool CMarkupStatic::UpdateCursor(QPoint point)
{
    const bool hand = EffectiveCursor(NodeAt(point)) == MarkupCursor::Hand;
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    return hand;
}

void CMarkupStatic::mouseMoveEvent(QMouseEvent* event)
{
    // The panel deals with a move only where it shows the hand; elsewhere the move goes
    // its normal way.
    if (m_root && UpdateCursor(event->position().toPoint())) {
        event->accept();
        return;
    }
    if (!m_root)
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void CMarkupStatic::mousePressEvent(QMouseEvent* event)
{
    const MarkupHyperlink* link = m_root && event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : nullptr;
    m_pressedLink = link;
    if (!link) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
}

void CMarkupStatic::mouseReleaseEvent(QMouseEvent* event)
{
    const MarkupHyperlink* pressed = m_pressedLink;
    // Cleared on every release, so a press counts for one click at most.
    m_pressedLink = nullptr;
    // Links are compared by address, so dragging from one link to another is no click, even if
    // both look alike.
    if (!pressed || event->button() != Qt::LeftButton || LinkAt(event->position().toPoint()) != pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    MarkupClickEvent click(*pressed);
    emit HyperlinkClicked(&click);
    // A click that no handler marks as handled goes on as an ordinary release.
    if (click.Handled())
        event->accept();
    else
        QWidget::mouseReleaseEvent(event);
}

void CMarkupStatic::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

}  // namespace controls
