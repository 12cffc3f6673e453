/*
 * Shows parsed markup in a widget and turns clicks on its links into a signal. SetMarkupText
 * builds the element tree, and LaidOutRoot measures and arranges it on demand for the current
 * size. Painting, hit testing and the cursor all go through LaidOutRoot, so they agree on where
 * things are. pressedLink_ points into the tree between a press and its release, so it has to be
 * cleared whenever the tree is replaced.
 */
#include "controls/MarkupStatic.h"

#include "controls/MarkupText.h"
#include "resources/Resources.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace controls {

MarkupPictureSource ProgramPictureSource()
{
    return [](const QString& source) { return ResourcePicture(source); };
}

CMarkupStatic::CMarkupStatic(QWidget* parent) : QWidget(parent), pictures_(ProgramPictureSource())
{
    // Every paint fills the whole panel, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and the hand would not appear on
    // hovering.
    setMouseTracking(true);
}

CMarkupStatic::~CMarkupStatic() = default;

// The source is used while parsing, so a new one takes effect at the next SetMarkupText; the
// present tree keeps its pictures.
void CMarkupStatic::SetPictureSource(MarkupPictureSource pictures)
{
    pictures_ = std::move(pictures);
}

void CMarkupStatic::SetMarkupText(const QString& text)
{
    pressedLink_ = nullptr;
    root_.reset();
    laidOutFor_.reset();
    MarkupParseResult parsed = ParseMarkup(text, pictures_);
    root_ = std::move(parsed.root);
    parseError_ = parsed.error;
    unsetCursor();
    update();
}

const MarkupElement* CMarkupStatic::LaidOutRoot()
{
    if (!root_)
        return nullptr;
    // An empty laidOutFor_ differs from every size, so resetting it forces a new layout. Measure
    // runs before Arrange, and both get the same client size.
    if (laidOutFor_ != size()) {
        const QRectF client(QPointF(0, 0), QSizeF(size()));
        root_->Measure(client.size());
        root_->Arrange(client);
        laidOutFor_ = size();
    }
    return root_.get();
}

const MarkupNode* CMarkupStatic::NodeAt(QPoint point)
{
    const MarkupElement* root = LaidOutRoot();
    // Tests the centre of the pixel rather than its corner: pixel 10 is tested at 10.5, clear of
    // the border with its neighbour.
    return root ? root->HitTest(QPointF(point) + QPointF(0.5, 0.5)) : nullptr;
}

const MarkupHyperlink* CMarkupStatic::LinkAt(QPoint point)
{
    return FindHyperlink(NodeAt(point));
}

void CMarkupStatic::resizeEvent(QResizeEvent* event)
{
    laidOutFor_.reset();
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
    if (root_ && UpdateCursor(event->position().toPoint())) {
        event->accept();
        return;
    }
    if (!root_)
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void CMarkupStatic::mousePressEvent(QMouseEvent* event)
{
    const MarkupHyperlink* link = root_ && event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : nullptr;
    // Stored even when null, so a press beside a link or with another button forgets an earlier
    // one.
    pressedLink_ = link;
    if (!link) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
}

void CMarkupStatic::mouseReleaseEvent(QMouseEvent* event)
{
    const MarkupHyperlink* pressed = pressedLink_;
    pressedLink_ = nullptr;
    // A click needs press and release on the same link; dragging off it before letting go cancels
    // the click.
    if (!pressed || event->button() != Qt::LeftButton || LinkAt(event->position().toPoint()) != pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    MarkupClickEvent click(*pressed);
    emit HyperlinkClicked(&click);
    // A receiver has to mark the click as handled to keep it here; otherwise the release takes the
    // base class's normal way.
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
