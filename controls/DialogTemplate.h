// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dialog templates: what a window is built from. A template is plain data, written next to
// its window or under resources/, for example
//
//   const controls::DialogTemplate kSettingsTemplate{
//       .id = 135, .caption = "Settings", .width = 181, .height = 77,
//       .controls = {
//           {.id = 1087, .kind = ControlKind::Label, .text = "Number of read retries :",
//            .rect = DluRect{4, 15, 78, 8}},
//           {.id = 3078, .kind = ControlKind::DefaultPushButton, .text = "OK",
//            .rect = DluRect{14, 60, 50, 14}},
//       }};
//
// Sizes and positions are dialog units (DialogUnits.h). A control without a rectangle is
// created at the top left corner with its natural size; its window lays it out.
#include <optional>
#include <string>
#include <vector>

namespace controls {

// Dialog results and the command numbers of OK and Cancel.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// A control without a number (the templates' "none").
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    Label,              // static text, word-wrapped, top left aligned (see kTextCenter...)
    Frame,              // plain static without text (a placeholder the window paints on)
    GroupBox,           // frame with a title; never takes mouse clicks
    PushButton,
    DefaultPushButton,  // the button Enter presses when no other push button has the focus
    CheckBox,
    RadioButton,
    Edit,               // single-line edit (kReadOnly)
    DropDownList,       // combo box whose text cannot be edited
    UpDown,             // spin arrows with the previous control as buddy (CSpinButton)
    ProgressBar,
    ListView,           // CXTMyListCtrl
    ImageButton,        // CCustomButton
    ColorStatic,        // CColorStatic
    BitmapStatic,       // CBitmapStatic; `resource` is the bitmap number
    MarkupStatic,       // CMarkupStatic
    Animation,          // animation control; its window plays the frames
};

// Style bits of a control template.
enum ControlStyle : unsigned {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kTextCenter = 1u << 2,    // text centred (labels)
    kTextRight = 1u << 3,     // text right aligned (labels)
    kNoWordWrap = 1u << 4,    // label on one line
    kReadOnly = 1u << 5,      // edit that cannot be typed into
    kSmooth = 1u << 6,        // progress bar
};

struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    int id = kNoControlId;
    ControlKind kind = ControlKind::Label;
    std::string text;              // UTF-8; '&' marks a mnemonic on buttons
    std::optional<DluRect> rect;   // none: the window lays the control out
    unsigned style = 0;            // ControlStyle bits
    int resource = -1;             // bitmap number of a BitmapStatic
};

// One control of a template, for tables of controls written in call form.
inline ControlTemplate ControlAt(int id, ControlKind kind, const char* text, DluRect rect, unsigned style = 0,
                                 int resource = -1)
{
    ControlTemplate control;
    control.id = id;
    control.kind = kind;
    control.text = text;
    control.rect = rect;
    control.style = style;
    control.resource = resource;
    return control;
}

// Frame bits of a dialog template.
enum DialogFrame : unsigned {
    kFrameCaption = 1u << 0,      // title bar (without it: a pop-up without caption or border)
    kFrameMinimizeBox = 1u << 1,
    kFrameResizable = 1u << 2,    // without it the window keeps the template's size
};

struct DialogFont {
    std::string family = "MS Shell Dlg";
    int pointSize = 8;
};

struct DialogTemplate {
    int id = 0;
    std::string caption;           // UTF-8
    int width = 0;                 // client area, dialog units
    int height = 0;
    DialogFont font;
    unsigned frame = kFrameCaption;
    std::vector<ControlTemplate> controls;
};

// The template of control `id`, or nullptr.
const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int id);

}  // namespace controls
