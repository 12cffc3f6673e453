// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of the kit's controls, set up as the program's windows set them up.
#include "tools/gallery/Gallery.h"

#include "controls/BitmapStatic.h"
#include "controls/ColorStatic.h"
#include "controls/Colors.h"
#include "controls/CustomButton.h"
#include "controls/SpinButton.h"
#include "controls/XTMYDiaolg.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "resources/Resources.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QThread>

#include <memory>

using controls::ControlKind;
using controls::DialogTemplate;
using controls::DluRect;

namespace {

// Lets a shown window paint, take the focus and settle.
void Settle(QWidget* window)
{
    window->show();
    // Qt gives a widget the keyboard focus only while its window is active, so the focused shots
    // depend on this.
    window->activateWindow();
    // Handling one event can post others, such as a repaint after a focus change, so the queue is
    // run ten times with 5 ms pauses, about 50 ms in all.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

QImage Picture(QWidget* widget)
{
    // grab() renders the widget and its children into a pixmap of its own, so other windows lying
    // over it on the screen don't get into the picture.
    return widget->grab().toImage();
}

// --- image buttons, as the main window sets them up -------------------------------------
const DialogTemplate kButtonWindow{
    .id = 102, .caption = "Buttons", .width = 255, .height = 110,
    .controls = {
        {.id = 1052, .kind = ControlKind::ImageButton, .text = "&Clone Drive", .rect = DluRect{13, 6, 229, 42}},
        {.id = 1055, .kind = ControlKind::ImageButton, .text = "S&ettings", .rect = DluRect{13, 56, 229, 42}},
    }};

// Builds the window from the template and then dresses both buttons in code, since the template
// gives only their captions and places. The window comes back unshown, so a caller can still
// change it before Settle paints it.
std::unique_ptr<CXTMYDiaolg> ButtonWindow()
{
    auto window = std::make_unique<CXTMYDiaolg>(kButtonWindow);
    // Each row ties a control id of kButtonWindow to its label and its two bitmaps. An id that is
    // missing from the template would leave the loop without a button to work on.
    const struct {
        int id;
        const char* label;
        int normal;
        int focused;
    } buttons[] = {{1052, "Clone Drive", 173, 174}, {1055, "Settings & more", 181, 182}};
    for (const auto& b : buttons) {
        auto* button = window->FindControl<CCustomButton>(b.id);
        // adjusted() moves only the left edge by 98 and the top by 20; the right and bottom edges
        // stay on the button's own, so the label has the rest of the face.
        auto label = std::make_unique<CCustomTextObject>(QString::fromLatin1(b.label),
                                                         button->rect().adjusted(98, 20, 0, 0));
        label->font.height = 28;
        label->font.weight = 500;
        label->font.pitchAndFamily = 0x50;
        label->textColor = Qt::black;
        // The label is handed over here and `label` is empty afterwards, so its font and colour
        // have to be set first.
        button->AddObject(std::move(label));
        button->SetBitmapIds(b.normal, b.focused);
        // A COLORREF holds blue in the high byte and red in the low one, so this is red 192, green
        // 219, blue 255.
        button->SetBackgroundColor(controls::ColorFromColorref(0x00FFDBC0));
        button->SetRoundRegion(35, 35);
    }
    return window;
}

// Takes one button alone, in the state asked for. Focus is set only after Settle, because showing
// and activating the window can move it.
QImage ButtonShot(int id, bool focused)
{
    auto window = ButtonWindow();
    Settle(window.get());
    auto* button = window->FindControl<CCustomButton>(id);
    if (focused)
        button->setFocus();
    else
        window->setFocus();
    // Lets the repaint caused by the focus change happen before the picture is taken.
    QApplication::processEvents();
    return Picture(button);
}

// Adds a second, overlong label to the Clone Drive button, under the one from ButtonWindow: its
// top is at 42 where the first starts at 20. The whole window is taken, so text running outside
// the button would show.
QImage LongLabelShot()
{
    auto window = ButtonWindow();
    auto* button = window->FindControl<CCustomButton>(1052);
    auto label = std::make_unique<CCustomTextObject>(
        QStringLiteral("A label far too long for its button & its face"), button->rect().adjusted(98, 42, 0, 0));
    // Negative here, where ButtonWindow uses a positive 28, so the shots cover both signs of the
    // height.
    label->font.height = -20;
    button->AddObject(std::move(label));
    Settle(window.get());
    return Picture(window.get());
}

// --- lists --------------------------------------------------------------------------------
const DialogTemplate kListWindow{
    .id = 103, .caption = "Drives", .width = 360, .height = 110,
    .controls = {{.id = 1011, .kind = ControlKind::ListView, .rect = DluRect{7, 7, 346, 96}}}};

// Fills the list with made-up drives. It shares kListWindow with LogListShot, but each shot makes
// its own window from it, so styles and rows don't carry over.
QImage DriveListShot()
{
    CXTMYDiaolg window(kListWindow);
    auto* list = window.FindControl<CXTMyListCtrl>(1011);
    list->SetBkColor(controls::ColorFromColorref(0x00FEFAF6));
    list->SetTextColor(Qt::black);
    // Starts from the list's own font, so the header differs from the rows only in weight.
    QFont bold = list->font();
    bold.setBold(true);
    list->GetHeaderCtrl()->setFont(bold);
    list->SetExtendedStyle(0x121);
    list->ModifyExtendedStyle(0, 0x25);
    const char* headings[] = {"Drive", "Model", "Size", "Serial No", "Total Sectors"};
    // The bound must match the number of headings, and the row code below fills columns 1 to 4 by
    // the same order.
    for (int c = 0; c < 5; ++c)
        list->InsertColumn(c, QString::fromLatin1(headings[c]), ColumnAlign::Left, 100);
    const struct {
        const char* model;
        const char* size;
        const char* serial;
        const char* sectors;
    } drives[] = {{"QEMU HARDDISK", "20.00 GB", "QM00001", "41942880"},
                  {"SanDisk Ultra", "14.91 GB", "4C530001", "31266816"},
                  {"WDC WD10EZEX", "931.51 GB", "WD-WCC6Y", "1953520065"},
                  {"Generic Flash", "960.00 MB", "0000000123", "1966080"}};
    int number = 0;
    for (const auto& d : drives) {
        // Each drive goes in at row 0 and pushes the earlier ones down, which is why the texts
        // below are also set on row 0. From top to bottom the list ends as drives 3, 2, 1, 0.
        list->InsertRow(0, QStringLiteral("Drive #  %1").arg(number++));
        list->SetItemText(0, 1, QString::fromLatin1(d.model));
        list->SetItemText(0, 2, QString::fromLatin1(d.size));
        list->SetItemText(0, 3, QString::fromLatin1(d.serial));
        list->SetItemText(0, 4, QString::fromLatin1(d.sectors));
    }
    // Row 1 is counted after all the insertions, so the ticked drive is number 2, the WDC one.
    list->SetCheck(1, true);
    Settle(&window);
    return Picture(&window);
}

// Shows a job log with an icon per row, a right-aligned number column and one selected row.
QImage LogListShot()
{
    CXTMYDiaolg window(kListWindow);
    auto* list = window.FindControl<CXTMyListCtrl>(1011);
    list->SetExtendedStyle(ListStyle::kFullRowSelect);
    CImageList icons;
    // The order matters: `kind` in the rows below is a position in this list, so 0 means bitmap
    // 2022, 1 means 2023 and 2 means 2024.
    for (int id : {2022, 2023, 2024})
        icons.Add(ResourceBitmap(id), Qt::white);
    list->SetImageList(icons);
    list->InsertColumn(0, QStringLiteral("Process Name"), ColumnAlign::Left, 100);
    list->InsertColumn(1, QStringLiteral("Sector number"), ColumnAlign::Right, 223);
    list->InsertColumn(2, QStringLiteral("Log Time"), ColumnAlign::Left, 170);
    const struct {
        const char* event;
        const char* sector;
        int kind;
    } rows[] = {{"Started", "0", 0}, {"Read error @", "1953", 1}, {"Paused", "20480", 0},
                {"Resumed", "20480", 0}, {"Completed", "41942880", 2}};
    for (const auto& r : rows) {
        // Inserting at the current count appends, so the log reads downwards in the order of the
        // table, unlike the drive list. The returned row is used for the other columns.
        const int row = list->InsertRowWithImage(list->GetItemCount(), QString::fromLatin1(r.event), r.kind);
        list->SetItemText(row, 1, QString::fromLatin1(r.sector));
        // The seconds run from 10 to 14, always two digits, so the time needs no padding.
        list->SetItemText(row, 2, QStringLiteral("18/12/2026 16:04:%1").arg(10 + row));
    }
    // Selects the Paused row, with unselected rows above and below it for comparison.
    list->SelectRow(2);
    Settle(&window);
    return Picture(&window);
}

// --- painted statics ------------------------------------------------------------------------
QImage SwatchesShot()
{
    // Draws a grid with one column per size and one row per colour, from a 3 pixel square up to 70
    // by 30.
    QWidget board;
    board.resize(240, 130);
    board.setAutoFillBackground(true);
    // COLORREF values with red in the low byte: 255 is pure red, 65280 pure green, and 15769675 is
    // red 75, green 160, blue 240.
    const std::uint32_t colors[] = {255, 65280, 15769675};
    const QSize sizes[] = {{3, 3}, {8, 8}, {13, 13}, {40, 16}, {70, 30}};
    int x = 6;
    for (const QSize size : sizes) {
        int y = 4;
        for (std::uint32_t color : colors) {
            // The board is the parent and deletes the swatches when it goes out of scope.
            auto* swatch = new CColorStatic(&board);
            swatch->SetColor(controls::ColorFromColorref(color));
            swatch->setGeometry(x, y, size.width(), size.height());
            // Small swatches are spaced as if 8 pixels high, so the 3 pixel ones step by 16. The
            // tallest step by 38, to y 4, 42 and 80, and end at 110, inside the board's 130.
            y += std::max(size.height(), 8) + 8;
        }
        // Puts the columns at x 6, 21, 41, 66 and 118. The last one ends at 188 of 240, so a
        // larger size added to the table needs a look at the board's width too.
        x += size.width() + 12;
    }
    Settle(&board);
    return Picture(&board);
}

// Serves three shots: two with a bitmap id and one with kNoBitmap. The text is set in all of them,
// so the control has something to show when it has no bitmap.
QImage BitmapStaticShot(int bitmapId)
{
    QWidget board;
    board.resize(120, 90);
    board.setAutoFillBackground(true);
    auto* picture = new CBitmapStatic(&board);
    picture->setGeometry(8, 8, 104, 74);
    picture->setText(QStringLiteral("No bitmap: an ordinary static"));
    // The text is likely wider than the 104 pixels of the control, so it may break over several
    // lines.
    picture->setWordWrap(true);
    picture->SetBitmapId(bitmapId);
    Settle(&board);
    return Picture(&board);
}

// --- a template dialog with the common kinds -------------------------------------------------
const DialogTemplate kSettingsLike{
    .id = 135, .caption = "Settings", .width = 181, .height = 77,
    .controls = {
        {.id = 1087, .kind = ControlKind::Label, .text = "Read Retries", .rect = DluRect{4, 15, 78, 8}},
        {.id = 1062, .kind = ControlKind::Edit, .text = "1", .rect = DluRect{118, 11, 58, 14}},
        {.id = 1063, .kind = ControlKind::UpDown, .rect = DluRect{166, 11, 11, 12}},
        {.id = 1065, .kind = ControlKind::Label, .text = "Computer power options", .rect = DluRect{4, 36, 113, 8}},
        {.id = 1051, .kind = ControlKind::DropDownList, .rect = DluRect{118, 34, 59, 47}},
        {.id = 3078, .kind = ControlKind::DefaultPushButton, .text = "&Ok", .rect = DluRect{14, 60, 50, 14}},
        {.id = 3079, .kind = ControlKind::PushButton, .text = "&Cancel", .rect = DluRect{66, 60, 50, 14}},
        {.id = 1052, .kind = ControlKind::PushButton, .text = "&Default", .rect = DluRect{118, 60, 50, 14}},
    }};

// Shows a dialog built from the template alone, apart from the list entries and the spin position,
// which the template has no values for.
QImage TemplateDialogShot()
{
    CXTMYDiaolg dialog(kSettingsLike);
    auto* actions = dialog.FindControl<QComboBox>(1051);
    // Adding to an empty combo box makes the first entry current, so the picture shows No Action.
    actions->addItems({QStringLiteral("No Action"), QStringLiteral("Restart"), QStringLiteral("Shut Down")});
    auto* spin = dialog.FindControl<CSpinButton>(1063);
    // The range is set before the position, so that 3 already lies within the limits when it is
    // set.
    spin->SetRange(0, 10);
    spin->SetPos(3);
    Settle(&dialog);
    return Picture(&dialog);
}

}  // namespace

// Pairs each picture's name with the function that makes it. No widget is created here, only when
// an entry is called, so a QApplication must exist by then. Every entry builds its own window, so
// they can run in any order or singly.
std::vector<GalleryShot> ControlGalleryShots()
{
    return {
        {QStringLiteral("button-clone-normal"), [] { return ButtonShot(1052, false); }},
        {QStringLiteral("button-clone-focused"), [] { return ButtonShot(1052, true); }},
        {QStringLiteral("button-settings-focused"), [] { return ButtonShot(1055, true); }},
        {QStringLiteral("buttons-long-label"), LongLabelShot},
        {QStringLiteral("list-drives-striped"), DriveListShot},
        {QStringLiteral("list-job-log"), LogListShot},
        {QStringLiteral("swatches"), SwatchesShot},
        {QStringLiteral("bitmap-static-plugged"), [] { return BitmapStaticShot(199); }},
        {QStringLiteral("bitmap-static-unplugged"), [] { return BitmapStaticShot(198); }},
        {QStringLiteral("bitmap-static-none"), [] { return BitmapStaticShot(CBitmapStatic::kNoBitmap); }},
        {QStringLiteral("dialog-template-settings"), TemplateDialogShot},
    };
}
