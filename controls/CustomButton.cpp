// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/CustomButton.h"

#include "controls/Colors.h"
#include "resources/Resources.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

namespace {

// How long the mouse must rest on a button before it takes the focus.
constexpr int kHoverTimeMs = 1;

}  // namespace

CCustomTextObject::CCustomTextObject(const QString& text, const QRect& rect)
    : CCustomObject(kText, rect), textColor(controls::SystemButtonTextColor()), text(text)
{
}

CCustomButton::CCustomButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // The face covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CCustomButton::~CCustomButton()
{
    // Objects go from the last to the first, as they were stacked.
    while (!m_objects.empty())
        m_objects.pop_back();
}

void CCustomButton::AddObject(std::unique_ptr<CCustomObject> object)
{
    if (object)
        m_objects.push_back(std::move(object));
    update();
}

void CCustomButton::SetBitmapIds(int normalId, int focusedId)
{
    m_normalBitmapId = normalId;
    m_focusedBitmapId = focusedId;
    update();
}

void CCustomButton::SetDescriptions(const QString& homeText, const QString& ownText)
{
    m_homeDescription = homeText;
    m_description = ownText;
}

void CCustomButton::SetBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void CCustomButton::SetHandCursor(bool on)
{
    m_handCursor = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CCustomButton::SetRoundRegion(int ellipseWidth, int ellipseHeight)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), ellipseWidth / 2.0, ellipseHeight / 2.0);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool CCustomButton::hitButton(const QPoint& pos) const
{
    return mask().isEmpty() ? rect().contains(pos) : mask().contains(pos);
}

void CCustomButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, m_backgroundColor);

    // Loaded on every paint; a bitmap larger than the button is cut at its right and bottom.
    const QImage face = ResourceBitmap(hasFocus() ? m_focusedBitmapId : m_normalBitmapId);
    if (!face.isNull())
        painter.drawImage(QPoint(0, 0), face, face.rect().intersected(client));

    for (const auto& object : m_objects) {
        if (object->kind == CCustomObject::kText)
            DrawTextObject(painter, static_cast<const CCustomTextObject&>(*object));
    }
}

void CCustomButton::DrawTextObject(QPainter& painter, const CCustomTextObject& object) const
{
    const QFont font = controls::FontFromRecord(object.font);
    const QFontMetrics metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(object.textColor);
    painter.setClipRect(object.rect);
    // No mnemonic flag: an ampersand is drawn as itself. Each line ends in an ellipsis when
    // it is wider than the rectangle; nothing wraps.
    QRect lineRect = object.rect;
    const QStringList lines = object.text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString shown = metrics.elidedText(line, Qt::ElideRight, object.rect.width());
        painter.drawText(lineRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        lineRect.translate(0, metrics.lineSpacing());
    }
    painter.restore();
}

void CCustomButton::TrackHover()
{
    if (m_tracking)
        return;
    m_tracking = true;
    m_hoverTimer.start(kHoverTimeMs, this);
}

void CCustomButton::enterEvent(QEnterEvent* event)
{
    TrackHover();
    QAbstractButton::enterEvent(event);
}

void CCustomButton::mouseMoveEvent(QMouseEvent* event)
{
    TrackHover();
    QAbstractButton::mouseMoveEvent(event);
}

void CCustomButton::leaveEvent(QEvent* event)
{
    m_hoverTimer.stop();
    m_tracking = false;
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CCustomButton::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_hoverTimer.timerId()) {
        QAbstractButton::timerEvent(event);
        return;
    }
    m_hoverTimer.stop();
    // A button hidden since the mouse came to rest (its window gave way to a page), or whose
    // window a modal window now blocks, takes no focus: the focus its window gave away stays
    // where it was put.
    const QWidget* modal = QApplication::activeModalWidget();
    if (!isVisible() || (modal && modal != window())) {
        m_tracking = false;
        return;
    }
    m_hovering = true;
    setFocus(Qt::MouseFocusReason);
    update();
}
