// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CMarkupStatic: a panel that shows one markup text. The text is parsed when it is set,
// laid out to the panel's size and painted over the window background colour. Hyperlinks
// show the hand cursor and raise HyperlinkClicked when clicked.
#include "controls/markup/MarkupNode.h"
#include "controls/markup/MarkupParser.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace controls {

class MarkupHyperlink;

// The hyperlink click event: the link that was clicked and whether a handler took care of it.
class MarkupClickEvent {
public:
    explicit MarkupClickEvent(const MarkupNode& source) : m_source(source) {}

    // The element the click came from (a hyperlink, for the clicks the panel raises).
    const MarkupNode& Source() const { return m_source; }
    void SetHandled() { m_handled = true; }
    bool Handled() const { return m_handled; }

private:
    const MarkupNode& m_source;
    bool m_handled = false;
};

class CMarkupStatic : public QWidget {
    Q_OBJECT

public:
    explicit CMarkupStatic(QWidget* parent = nullptr);
    ~CMarkupStatic() override;

    // Parses <text> (always, even when it is the text shown now) and shows it; a text that
    // cannot be parsed leaves the panel empty.
    void SetMarkupText(const QString& text);

    // The parsed tree; none when the text could not be parsed or none was set.
    const MarkupElement* Root() const { return m_root.get(); }
    // Why the last text could not be parsed; empty when it could.
    const QString& ParseError() const { return m_parseError; }
    // The tree laid out to the panel's current size; none without a tree.
    const MarkupElement* LaidOutRoot();
    // The node under <point> of the laid-out tree; none over empty space.
    const MarkupNode* NodeAt(QPoint point);

    // Where "res://..." pictures come from; the program's own pictures unless replaced.
    // Takes effect at the next SetMarkupText.
    void SetPictureSource(MarkupPictureSource pictures);

signals:
    // A hyperlink was clicked. Handlers run at once, in connection order; one that deals
    // with the click marks the event handled.
    void HyperlinkClicked(controls::MarkupClickEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const MarkupHyperlink* LinkAt(QPoint point);
    // Shows the hand over hyperlinks and hand-cursor elements; true where it does.
    bool UpdateCursor(QPoint point);

    MarkupPictureSource m_pictures;
    std::unique_ptr<MarkupElement> m_root;
    QString m_parseError;
    std::optional<QSize> m_laidOutFor;
    const MarkupHyperlink* m_pressedLink = nullptr;
};

// Reads a picture of the program's resources by its markup name ("res://HELP_PNG").
MarkupPictureSource ProgramPictureSource();

}  // namespace controls
