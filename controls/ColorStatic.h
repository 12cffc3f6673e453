// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CColorStatic: a colour swatch, the control's colour inside a black one-pixel frame, at any
// size (the sector map's legend).
#include <QColor>
#include <QWidget>

class CColorStatic : public QWidget {
    Q_OBJECT
public:
    explicit CColorStatic(QWidget* parent = nullptr);

    // Sets the colour and repaints.
    void SetColor(const QColor& color);
    QColor Color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
