// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/ControlFactory.h"

#include "controls/BitmapStatic.h"
#include "controls/ColorStatic.h"
#include "controls/CustomButton.h"
#include "controls/DialogUnits.h"
#include "controls/SpinButton.h"
#include "controls/XTMyListCtrl.h"
#include "controls/markup/MarkupStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace controls {
namespace {

// Turns one control template into a configured Qt widget. CreateControl converts the text from
// UTF-8 and has MakeWidget choose the class by kind; it then applies what does not depend on the
// class: object name, geometry, enabled and hidden state. The Make helpers handle the style bits
// that matter to their own kind, so a text alignment bit on an edit has no effect. A parent that
// is not null owns the widget through Qt. In LabelAlignment centre wins when both the centre and
// right bits are set.
Qt::Alignment LabelAlignment(unsigned style)
{
    const Qt::Alignment across = (style & kTextCenter)  ? Qt::AlignHCenter
                                 : (style & kTextRight) ? Qt::AlignRight
                                                        : Qt::AlignLeft;
    return across | Qt::AlignTop;
}

QWidget* MakeLabel(const QString& text, unsigned style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Texts are shown as they stand, never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(LabelAlignment(style));
    label->setWordWrap(!(style & kNoWordWrap));
    return label;
}

QWidget* MakeEdit(const QString& text, unsigned style, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    if (style & kReadOnly) {
        edit->setReadOnly(true);
        // A read-only edit looks like the dialog behind it, as users know it.
        QPalette colors = edit->palette();
        colors.setColor(QPalette::Base, colors.color(QPalette::Window));
        edit->setPalette(colors);
    }
    return edit;
}

QWidget* MakePushButton(const QString& text, bool isDefault, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // In a dialog, an auto-default button that has the focus is the one Enter presses; the button
    // marked as default gets that role back when the focus moves to a control that is no such
    // button.
    button->setAutoDefault(true);
    button->setDefault(isDefault);
    return button;
}

QWidget* MakeWidget(const ControlTemplate& control, const QString& text, QWidget* parent)
{
    switch (control.kind) {
    case ControlKind::Label:
        return MakeLabel(text, control.style, parent);
    case ControlKind::Frame:
        return new QWidget(parent);
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, parent);
        // A frame drawn around other controls: clicks go through to what lies in it.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    case ControlKind::PushButton:
        return MakePushButton(text, false, parent);
    case ControlKind::DefaultPushButton:
        return MakePushButton(text, true, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::RadioButton:
        return new QRadioButton(text, parent);
    case ControlKind::Edit:
        return MakeEdit(text, control.style, parent);
    case ControlKind::DropDownList: {
        auto* list = new QComboBox(parent);
        list->setEditable(false);
        return list;
    }
    case ControlKind::UpDown:
        return new CSpinButton(parent);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::ListView:
        return new CXTMyListCtrl(parent);
    case ControlKind::ImageButton: {
        auto* button = new CCustomButton(parent);
        button->setText(text);  // the window text: its '&' gives the mnemonic
        return button;
    }
    case ControlKind::ColorStatic:
        return new CColorStatic(parent);
    case ControlKind::BitmapStatic: {
        auto* picture = new CBitmapStatic(parent);
        picture->setText(text);
        // A template that leaves resource at -1 passes kNoBitmap here, and the control then paints
        // the text set above instead of a picture.
        picture->SetBitmapId(control.resource);
        return picture;
    }
    case ControlKind::MarkupStatic:
        return new CMarkupStatic(parent);
    case ControlKind::Animation: {
        auto* animation = new QLabel(parent);
        animation->setAlignment(Qt::AlignCenter);
        return animation;
    }
    }
    // Reached only by a value outside the enumerators, since each case above returns;
    // CreateControl can therefore use the result without a null check.
    return new QWidget(parent);
}

}  // namespace

QString ControlObjectName(int id)
{
    // Number 1087 becomes "1087"; an unnumbered control gets an empty name, so that several of
    // them do not share "-1".
    return id == kNoControlId ? QString() : QString::number(id);
}

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent, QWidget* previous)
{
    const QString text = QString::fromStdString(control.text);
    QWidget* widget = MakeWidget(control, text, parent);
    widget->setObjectName(ControlObjectName(control.id));

    if (control.rect) {
        QRect geometry = DluToPixels(*control.rect);
        // A drop-down list's template height includes its open list; the closed box has the
        // height of its font.
        if (control.kind == ControlKind::DropDownList)
            geometry.setHeight(widget->sizeHint().height());
        widget->setGeometry(geometry);
    } else {
        // Without a rectangle the widget is only sized, not moved, so it stays at the parent's top
        // left corner until its window lays it out.
        widget->resize(widget->sizeHint());
    }
    if (control.kind == ControlKind::UpDown) {
        // The cast gives null for a null previous or one that is not a line edit, and the arrows
        // then stay without a buddy. A template must therefore list the edit directly before its
        // up-down.
        if (auto* buddy = qobject_cast<QLineEdit*>(previous))
            static_cast<CSpinButton*>(widget)->SetBuddy(buddy, true);
    }
    widget->setEnabled(!(control.style & kDisabled));
    // Qt shows children together with their parent unless they were hidden explicitly, so this
    // call keeps the control out of sight when its window opens.
    if (control.style & kHidden)
        widget->hide();
    return widget;
}

}  // namespace controls
