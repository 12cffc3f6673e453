// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSpinButton: up and down arrows that step an integer shown in a buddy edit, within a range
// (the settings dialog's retry count). The buddy's text is the value; arrow clicks (held:
// repeated) and the Up and Down keys in the buddy step it by one and stop at the range's ends.
#include <QWidget>

class QLineEdit;
class QToolButton;

class CSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit CSpinButton(QWidget* parent = nullptr);

    // Takes `buddy` as the edit it writes. With attachRight the arrows move to the buddy's
    // right edge and the buddy gives up that width.
    void SetBuddy(QLineEdit* buddy, bool attachRight = true);
    QLineEdit* GetBuddy() const { return m_buddy; }

    void SetRange(int lower, int upper);
    int GetLower() const { return m_lower; }
    int GetUpper() const { return m_upper; }

    // The position: the buddy's value when its text is a whole number within the range (an
    // empty text reads as 0), otherwise the last position held.
    int GetPos() const;
    // Clamps `position` into the range, writes it into the buddy; returns the previous one.
    int SetPos(int position);

signals:
    void PositionChanged(int position);  // after a step by arrow or key

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);
    int Clamp(int value) const;
    bool ReadBuddy(int* value) const;

    QToolButton* m_up;
    QToolButton* m_down;
    QLineEdit* m_buddy = nullptr;
    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
};
