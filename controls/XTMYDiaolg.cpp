// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/XTMYDiaolg.h"

#include "controls/ControlFactory.h"
#include "controls/DialogUnits.h"
#include "controls/UiFonts.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>

#include <cmath>

using controls::DialogTemplate;
using controls::IDCANCEL;
using controls::IDOK;

namespace {

// CustomizeWindowHint switches off the title bar parts Qt would add by itself, so the window gets
// just the hints chosen here. A frame with kFrameCaption and kFrameMinimizeBox gets title, system
// menu, close and minimize hints; one without kFrameCaption becomes frameless.
Qt::WindowFlags FlagsFor(unsigned frame)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (frame & controls::kFrameCaption)
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    else
        flags |= Qt::FramelessWindowHint;
    if (frame & controls::kFrameMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

// Gives the new place of one edge: its start plus its share of the window's change, rounded to the
// nearest pixel with halves away from zero. For start 10, anchor 0.5 and change 5 this is 10 +
// lround(2.5) = 13.
int Moved(int start, double anchor, int change)
{
    return start + static_cast<int>(std::lround(anchor * change));
}

}  // namespace

CXTMYDiaolg::CXTMYDiaolg(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_templateId(dialogTemplate.id)
{
    setWindowFlags(FlagsFor(dialogTemplate.frame));
    setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    setFont(controls::MakeDialogFont(dialogTemplate.font));
    const QSize client(controls::DluToPixelsX(dialogTemplate.width),
                       controls::DluToPixelsY(dialogTemplate.height));
    resize(client);
    // A template without kFrameResizable gets equal minimum and maximum sizes, so the user cannot
    // drag it to another size.
    if (!(dialogTemplate.frame & controls::kFrameResizable))
        setFixedSize(client);
    BuildControls(dialogTemplate);
}

CXTMYDiaolg::~CXTMYDiaolg()
{
    // A window destroyed in its own run ends the run (DoModal then returns IDCANCEL).
    if (m_modalRun)
        m_modalRun->exit();
}

// Creates the controls in template order, handing each one the widget made before it. The click
// connections reach virtual handlers, so an OnOK or OnCancel overridden in a derived window is the
// one that runs. A control numbered IDOK or IDCANCEL that is no button stays unconnected.
void CXTMYDiaolg::BuildControls(const DialogTemplate& dialogTemplate)
{
    QWidget* previous = nullptr;
    QList<QGroupBox*> groups;
    for (const controls::ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = controls::CreateControl(control, this, previous);
        previous = widget;
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            groups.append(group);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && control.id == IDOK)
            connect(button, &QAbstractButton::clicked, this, &CXTMYDiaolg::OnOK);
        else if (button && control.id == IDCANCEL)
            connect(button, &QAbstractButton::clicked, this, &CXTMYDiaolg::OnCancel);
    }
    // Frames lie behind the controls they frame.
    for (QGroupBox* group : groups)
        group->lower();
}

int CXTMYDiaolg::DoModal()
{
    // Every run starts from fresh flags, so the same object can be run again after it has ended.
    // They are set before OnInitDialog because that handler may already call EndDialog, which
    // m_ending then reports.
    m_open = true;
    m_ending = false;
    setResult(0);
    OnInitDialog();
    if (m_ending)
        return result();
    // QDialog::exec would end its run whenever the window hides; this run ends in done().
    const bool wasShowModal = testAttribute(Qt::WA_ShowModal);
    // Qt reads the modality when the window is shown, so the attribute must be set before show().
    // The former value comes back after the run.
    setAttribute(Qt::WA_ShowModal, true);
    show();
    // Handlers inside the loop may delete this dialog. The QPointer then turns null, and no member
    // may be touched any more, not even to reset m_modalRun.
    QPointer<CXTMYDiaolg> alive(this);
    QEventLoop run;
    m_modalRun = &run;
    // A handler called from show() may already have ended the dialog while m_modalRun was still
    // null. Entering the loop then would wait for an exit that nobody sends.
    if (!m_ending)
        run.exec(QEventLoop::DialogExec);
    if (!alive)
        return IDCANCEL;
    m_modalRun = nullptr;
    setAttribute(Qt::WA_ShowModal, wasShowModal);
    return result();
}

void CXTMYDiaolg::EndDialog(int result)
{
    done(result);
}

// Every way of ending comes through here: EndDialog calls it directly, and accept() and reject()
// reach it through OnOK and OnCancel. The flags change first, so code that runs while
// QDialog::done hides the window and sends its signals already sees IsStillOpen() as false. The
// loop is told to exit last, when result() is already stored for DoModal to return.
void CXTMYDiaolg::done(int result)
{
    m_open = false;
    m_ending = true;
    // A window that ends gets no more timer calls, as a destroyed window would not.
    KillAllTimers();
    QDialog::done(result);
    if (m_modalRun)
        m_modalRun->exit();
}

void CXTMYDiaolg::accept()
{
    OnOK();
}

void CXTMYDiaolg::reject()
{
    OnCancel();
}

void CXTMYDiaolg::OnInitDialog() {}

void CXTMYDiaolg::OnOK()
{
    EndDialog(IDOK);
}

void CXTMYDiaolg::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CXTMYDiaolg::OnClose()
{
    OnCancel();
}

void CXTMYDiaolg::OnTimer(int /*timerId*/) {}

QWidget* CXTMYDiaolg::GetDlgItem(int id) const
{
    if (id == controls::kNoControlId)
        return nullptr;
    // Controls are found by the object name made from their number. Only direct children count, so
    // a widget nested deeper with the same name is not picked up.
    return findChild<QWidget*>(controls::ControlObjectName(id), Qt::FindDirectChildrenOnly);
}

QWidget* CXTMYDiaolg::ReplaceControlWidget(int id, QWidget* replacement)
{
    QWidget* old = GetDlgItem(id);
    if (!old || !replacement) {
        delete replacement;
        return nullptr;
    }
    // The parent comes first: stackUnder and the tab order need both widgets in the same window,
    // and a geometry is relative to the parent. Reparenting also hides a widget, which is why the
    // visibility is set again below.
    replacement->setParent(this);
    replacement->setObjectName(old->objectName());
    replacement->setGeometry(old->geometry());
    replacement->setEnabled(old->isEnabled());
    replacement->stackUnder(old);
    QWidget::setTabOrder(old, replacement);
    // The control's own hidden state is copied, not isVisible(), which is false for every child as
    // long as the dialog itself is not shown.
    replacement->setVisible(!old->isHidden());
    const auto anchored = m_anchored.find(id);
    // The anchor entry keeps its start rectangle and only changes its widget. Left alone, its
    // pointer would turn null with the old widget and resizeEvent would skip the control.
    if (anchored != m_anchored.end())
        anchored->second.control = replacement;
    delete old;
    return replacement;
}

// The kind of widget decides what its text is. For a drop-down list the entry with exactly this
// text is selected; when there is none, findText gives -1 and the selection is cleared. An unknown
// number or another kind of widget changes nothing.
void CXTMYDiaolg::SetDlgItemText(int id, const QString& text)
{
    QWidget* control = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* list = qobject_cast<QComboBox*>(control))
        list->setCurrentIndex(list->findText(text));
}

QString CXTMYDiaolg::GetDlgItemText(int id) const
{
    QWidget* control = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* list = qobject_cast<QComboBox*>(control))
        return list->currentText();
    return QString();
}

void CXTMYDiaolg::SetTimer(int timerId, int periodMs)
{
    // The running Qt timer must go first. Overwriting its map entry would lose its Qt id, and it
    // would go on firing with no way to stop it.
    KillTimer(timerId);
    const int qtTimer = startTimer(periodMs > 0 ? periodMs : 0, Qt::PreciseTimer);
    // startTimer returns 0 when it fails; no entry is made then, and HasTimer stays false.
    if (qtTimer != 0)
        m_timers[timerId] = qtTimer;
}

void CXTMYDiaolg::KillTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return;
    killTimer(found->second);
    m_timers.erase(found);
}

void CXTMYDiaolg::KillAllTimers()
{
    for (const auto& [timerId, qtTimer] : m_timers)
        killTimer(qtTimer);
    m_timers.clear();
}

void CXTMYDiaolg::timerEvent(QTimerEvent* event)
{
    for (const auto& [timerId, qtTimer] : m_timers) {
        if (qtTimer == event->timerId()) {
            // The loop is left right after OnTimer, because the handler may have erased the entry
            // the iterator stands on. Timers that are not in the map go on to QDialog.
            const int id = timerId;  // OnTimer may kill or restart timers
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

void CXTMYDiaolg::SetResize(int id, double left, double top, double right, double bottom)
{
    QWidget* control = GetDlgItem(id);
    if (!control)
        return;
    // Stores the control's rectangle and the window's size as they are now, so call it when both
    // have their design layout. A second call for the same number replaces the entry.
    m_anchored[id] = Anchored{control, control->geometry(), size(), left, top, right, bottom};
}

void CXTMYDiaolg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Every resize is worked out from the stored start, never from the last position, so rounding
    // errors do not add up. A control at left 10 with width 100 and anchors 0 and 1, in a window
    // grown from 400 to 450, gets l = 10 and r = 110 + 50 = 160, hence width 150.
    for (const auto& [id, anchored] : m_anchored) {
        if (!anchored.control)
            continue;
        const int dx = width() - anchored.windowStart.width();
        const int dy = height() - anchored.windowStart.height();
        const QRect& start = anchored.start;
        const int l = Moved(start.left(), anchored.left, dx);
        const int t = Moved(start.top(), anchored.top, dy);
        const int r = Moved(start.left() + start.width(), anchored.right, dx);
        const int b = Moved(start.top() + start.height(), anchored.bottom, dy);
        anchored.control->setGeometry(l, t, r - l, b - t);
    }
}

void CXTMYDiaolg::CenterWindow()
{
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect available = where->availableGeometry();
    move(available.center() - QPoint(width() / 2, height() / 2));
}

void CXTMYDiaolg::PlaceWhere(const QWidget* previous)
{
    if (!previous || previous == this || !previous->windowHandle()) {
        CenterWindow();
        return;
    }
    // A top-level window's pos() and move() both mean its frame's corner.
    move(previous->pos());
}

void CXTMYDiaolg::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    // Enter on the numeric keypad carries KeypadModifier, so it is let through as a plain key.
    // Enter or Esc with Shift, Ctrl or Alt goes to QDialog instead.
    const bool plain = modifiers == Qt::NoModifier ||
                       (modifiers == Qt::KeypadModifier && key == Qt::Key_Enter);
    if (plain && key == Qt::Key_Escape) {
        // The key is accepted even when it is ignored, so that it does not travel on to a parent
        // widget.
        event->accept();
        if (!m_ignoreEnterAndEsc)
            OnCancel();
        return;
    }
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        if (m_ignoreEnterAndEsc)
            return;
        // The default push button takes Enter; without one Enter is the OK command.
        const auto buttons = findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        for (QPushButton* button : buttons) {
            if (button->isDefault() && button->isVisible()) {
                // A disabled default button still uses up the key: nothing is clicked, and OnOK
                // does not run in its place.
                if (button->isEnabled())
                    button->click();
                return;
            }
        }
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CXTMYDiaolg::closeEvent(QCloseEvent* event)
{
    // The close box is a request; the window decides in OnClose whether it ends.
    event->ignore();
    OnClose();
}
