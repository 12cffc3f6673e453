// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CBitmapStatic: a static that paints the bitmap resource its owner chose, unscaled at its top
// left corner (the plugged and unplugged pictures). With the id -1 it is an ordinary static
// showing its text; an id without a resource leaves the area unpainted.
#include <QLabel>

class CBitmapStatic : public QLabel {
    Q_OBJECT
public:
    static constexpr int kNoBitmap = -1;

    explicit CBitmapStatic(QWidget* parent = nullptr);

    // Chooses the bitmap (kNoBitmap for none) and repaints.
    void SetBitmapId(int bitmapId);
    int BitmapId() const { return m_bitmapId; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_bitmapId = kNoBitmap;
};
