// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CCustomButton: the main window's image push button. Its face is a bitmap resource, one for
// the normal and one for the focused state, filled behind with a background colour, with
// text objects (the label) drawn over it. Resting the mouse on it gives it the keyboard focus;
// it shows the hand cursor, can have a rounded shape (clicks outside the rounded corners miss
// it) and sends clicked() on a mouse click and on Space. It also carries two markup texts the
// main window shows in its description panel.
#include "controls/UiFonts.h"

#include <QAbstractButton>
#include <QBasicTimer>
#include <QColor>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

// A drawn object of a CCustomButton. Only text objects (kind kText) are drawn.
struct CCustomObject {
    static constexpr int kText = 1;

    CCustomObject(int kind, const QRect& rect) : kind(kind), rect(rect) {}
    virtual ~CCustomObject() = default;

    int kind;
    QRect rect;  // in the button's client coordinates
};

// A label line: drawn left and top aligned in its rectangle, on one line, '&' drawn as it is,
// a text too long for the rectangle ending in an ellipsis.
struct CCustomTextObject : CCustomObject {
    CCustomTextObject(const QString& text, const QRect& rect);

    QColor textColor;             // initially the system button text colour
    controls::FontRecord font;    // initially all zero; the creator sets it
    QString text;
};

class CCustomButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CCustomButton(QWidget* parent = nullptr);
    ~CCustomButton() override;

    // Appends an object to draw; the button owns it.
    void AddObject(std::unique_ptr<CCustomObject> object);
    const std::vector<std::unique_ptr<CCustomObject>>& Objects() const { return m_objects; }

    // Face bitmaps by resource number; an id without a resource gives a face without picture.
    void SetBitmapIds(int normalId, int focusedId);
    int NormalBitmapId() const { return m_normalBitmapId; }
    int FocusedBitmapId() const { return m_focusedBitmapId; }

    // Markup texts of the description panel: the home card and this button's own card.
    void SetDescriptions(const QString& homeText, const QString& ownText);
    QString HomeDescription() const { return m_homeDescription; }
    QString Description() const { return m_description; }

    // Fills the face before the bitmap is drawn.
    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const { return m_backgroundColor; }

    // Whether the cursor over the button is the hand cursor (on by default).
    void SetHandCursor(bool on);
    bool HandCursor() const { return m_handCursor; }

    // Gives the button its rounded shape: the current client rectangle with corner ellipses
    // of ellipseWidth x ellipseHeight. Points outside it belong to the window behind.
    void SetRoundRegion(int ellipseWidth, int ellipseHeight);

    // The mouse rests on the button (informational; the face depends only on the focus).
    bool IsHovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void TrackHover();
    void DrawTextObject(QPainter& painter, const CCustomTextObject& object) const;

    bool m_handCursor = true;
    QColor m_backgroundColor{246, 246, 246};
    QString m_description;
    QString m_homeDescription;
    bool m_tracking = false;
    bool m_hovering = false;
    int m_normalBitmapId = 0;
    int m_focusedBitmapId = 0;
    QBasicTimer m_hoverTimer;
    std::vector<std::unique_ptr<CCustomObject>> m_objects;
};
