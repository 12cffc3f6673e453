// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/SpinButton.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

CSpinButton::CSpinButton(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    for (QToolButton* arrow : {m_up, m_down}) {
        arrow->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus in the buddy, so typing and the Up and Down
        // keys go on working there.
        arrow->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CSpinButton::SetBuddy(QLineEdit* buddy, bool attachRight)
{
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (!m_buddy)
        return;
    m_buddy->installEventFilter(this);
    // The two geometries share one coordinate system only when both widgets have the same parent;
    // otherwise neither is moved.
    if (attachRight && m_buddy->parentWidget() == parentWidget()) {
        const QRect edit = m_buddy->geometry();
        // The arrows take at most half of the edit. An edit at x = 10, 60 wide, with arrows 16
        // wide becomes 44 wide, and the arrows start at x = 54.
        const int arrowsWidth = std::min(width(), edit.width() / 2);
        m_buddy->setGeometry(edit.x(), edit.y(), edit.width() - arrowsWidth, edit.height());
        setGeometry(edit.x() + edit.width() - arrowsWidth, edit.y(), arrowsWidth, edit.height());
    }
}

void CSpinButton::SetRange(int lower, int upper)
{
    // Swapped bounds are put in order, which std::clamp requires. The buddy's text is not
    // rewritten here; if it now lies outside the range, GetPos falls back to the clamped position.
    m_lower = std::min(lower, upper);
    m_upper = std::max(lower, upper);
    m_position = Clamp(m_position);
}

int CSpinButton::Clamp(int value) const
{
    return std::clamp(value, m_lower, m_upper);
}

bool CSpinButton::ReadBuddy(int* value) const
{
    if (!m_buddy)
        return false;
    const QString text = m_buddy->text().trimmed();
    bool ok = text.isEmpty();
    // An empty buddy reads as 0: a number of no digits.
    const int read = ok ? 0 : text.toInt(&ok, 10);
    // An empty text must pass the range check too: with a range of 1 to 10 its 0 is refused. On
    // failure the caller's value stays untouched.
    if (!ok || read < m_lower || read > m_upper)
        return false;
    *value = read;
    return true;
}

int CSpinButton::GetPos() const
{
    int value = 0;
    return ReadBuddy(&value) ? value : m_position;
}

int CSpinButton::SetPos(int position)
{
    // Read before the buddy's text is overwritten, because a number typed there counts as the
    // previous position.
    const int previous = GetPos();
    m_position = Clamp(position);
    if (m_buddy)
        m_buddy->setText(QString::number(m_position));
    return previous;
}

void CSpinButton::Step(int delta)
{
    // Starts from the typed text, not the stored position: after typing 7, Up gives 8. At the end
    // of the range the value stays, yet the signal is still emitted.
    SetPos(GetPos() + delta);
    emit PositionChanged(m_position);
}

bool CSpinButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            // Consumes the key, so the edit does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSpinButton::resizeEvent(QResizeEvent* /*event*/)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    // The lower arrow takes the odd pixel: a height of 21 splits into 10 and 11.
    m_down->setGeometry(0, half, width(), height() - half);
}
