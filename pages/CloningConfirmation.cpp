// SPDX-License-Identifier: GPL-3.0-or-later
// The confirmation before a job that writes: the records of both sides and the question.
#include "pages/CloningConfirmation.h"

#include "controls/Colors.h"
#include "controls/DisplayChanges.h"
#include "controls/UiStrings.h"
#include "controls/XTMyListCtrl.h"
#include "controls/XTXheader.h"
#include "inventory/SizeText.h"
#include "pages/PageStrings.h"
#include "resources/Resources.h"

#include <QAbstractButton>

using controls::ControlKind;
using controls::DluRect;
using controls::LoadUiString;

namespace {

using Dialog = CloningConfirmation;

// Red is the lowest byte: red 246, green 250, blue 254.
constexpr uint32_t kListBackground = 0x00FEFAF6;
constexpr unsigned kListStyle = 0x121;
constexpr int kTypeWidth = 196;
constexpr int kInformationWidth = 198;
constexpr int kUiFontSize = 11;
constexpr int kUiFontWeight = 700;

// Describes the dialog with its starting texts, most of which OnInitDialog replaces through
// LoadUiString. The kinds matter: the constructor and the list accessors look controls up by id
// and expect the matching class. Each rectangle is x, y, width and height, so Yes covers 150 to
// 210 and No begins at 216.
controls::DialogTemplate ConfirmationTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = Dialog::IDD;
    dialog.caption = " ";
    dialog.width = 282;
    dialog.height = 221;
    dialog.controls = {
        {.id = Dialog::kSourceGroupId, .kind = ControlKind::GroupBox, .text = "Source Information",
         .rect = DluRect{5, 4, 272, 80}},
        {.id = Dialog::kSourceListId, .kind = ControlKind::ListView, .rect = DluRect{8, 15, 266, 66}},
        {.id = Dialog::kDestinationGroupId, .kind = ControlKind::GroupBox, .text = "Destination Information",
         .rect = DluRect{5, 88, 272, 80}},
        {.id = Dialog::kDestinationListId, .kind = ControlKind::ListView, .rect = DluRect{8, 99, 266, 66}},
        {.id = Dialog::kWarningId, .kind = ControlKind::Label, .text = "", .rect = DluRect{8, 172, 266, 18}},
        {.id = Dialog::kQuestionId, .kind = ControlKind::Label, .text = "", .rect = DluRect{8, 192, 266, 10},
         .style = controls::kNoWordWrap},
        {.id = Dialog::kYesId, .kind = ControlKind::DefaultPushButton, .text = "&Yes",
         .rect = DluRect{150, 204, 60, 14}},
        {.id = Dialog::kNoId, .kind = ControlKind::PushButton, .text = "&No", .rect = DluRect{216, 204, 60, 14}},
    };
    return dialog;
}

}  // namespace

// The records are taken by pointer and read only in OnInitDialog, so they must stay alive until it
// has run. Either may be null.
CloningConfirmation::CloningConfirmation(QWidget* parent, const PHYSIACALMEDIA* source,
                                         const PHYSIACALMEDIA* destination, controls::UiFontService uiFont)
    : CXTMYDiaolg(ConfirmationTemplate(), parent),
      m_source(source),
      m_destination(destination),
      m_uiFont(std::move(uiFont))
{
    setWindowIcon(ResourceIcon(ResourceId::kIconApplication));
    // The base class has to have built the controls from the template by now, since they are
    // looked up here. The answers leave the dialog as IDOK for Yes and IDCANCEL for No.
    connect(FindControl<QAbstractButton>(kYesId), &QAbstractButton::clicked, this,
            [this] { EndDialog(controls::IDOK); });
    connect(FindControl<QAbstractButton>(kNoId), &QAbstractButton::clicked, this,
            [this] { EndDialog(controls::IDCANCEL); });
    controls::WatchDisplayChanges(this, [this] { OnDisplayChange(); });
}

CXTMyListCtrl* CloningConfirmation::SourceList() const
{
    return FindControl<CXTMyListCtrl>(kSourceListId);
}

CXTMyListCtrl* CloningConfirmation::DestinationList() const
{
    return FindControl<CXTMyListCtrl>(kDestinationListId);
}

// Sets the texts and the look common to all modes first, then lets the mode replace the question,
// show or hide the warning and fill the lists. ConfirmationMode therefore has to be set before
// this runs.
void CloningConfirmation::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    setWindowTitle(LoadUiString(PageString::kImportantInformation));
    SetDlgItemText(kSourceGroupId, LoadUiString(PageString::kSourceInformation));
    SetDlgItemText(kDestinationGroupId, LoadUiString(PageString::kDestinationInformation));
    SetDlgItemText(kQuestionId, LoadUiString(PageString::kProceedQuestion));
    SetDlgItemText(kWarningId, LoadUiString(PageString::kOverwriteWarning));

    const QFont bold = controls::UiFontFrom(m_uiFont, kUiFontSize, kUiFontWeight);
    for (int id : {kSourceGroupId, kDestinationGroupId, kQuestionId, kWarningId})
        GetDlgItem(id)->setFont(bold);
    SetDlgItemText(kYesId, LoadUiString(PageString::kYes));
    SetDlgItemText(kNoId, LoadUiString(PageString::kNo));
    InitList(*SourceList());
    InitList(*DestinationList());
    SourceList()->GetHeaderCtrl()->setFont(bold);
    DestinationList()->GetHeaderCtrl()->setFont(bold);

    const bool haveRecords = m_source && m_destination;
    // A missing record selects 0 and so the default branch: the lists stay empty and the general
    // question remains. This relies on no mode constant being 0, as the other branches dereference
    // both pointers.
    switch (haveRecords ? ConfirmationMode : 0) {
    case kModeClone:
        SetDlgItemText(kQuestionId, LoadUiString(PageString::kCloneQuestion));
        GetDlgItem(kWarningId)->show();
        AddDriveRows(*SourceList(), *m_source);
        AddDriveRows(*DestinationList(), *m_destination);
        break;
    case kModeCreateImage:
        SetDlgItemText(kQuestionId, LoadUiString(PageString::kCreateImageQuestion));
        // The destination is an image path here, described by its path and free space; the
        // overwrite warning is kept for the two modes whose destination is a drive.
        GetDlgItem(kWarningId)->hide();
        AddDriveRows(*SourceList(), *m_source);
        AddRow(*DestinationList(), PageString::kRowPath, QString::fromStdString(m_destination->ImagePath));
        AddRow(*DestinationList(), PageString::kRowFreeSpace,
               QString::fromStdString(FormatSizeText(m_destination->FreeSpace)));
        break;
    case kModeRestoreImage:
        SetDlgItemText(kQuestionId, LoadUiString(PageString::kRestoreQuestion));
        GetDlgItem(kWarningId)->show();
        // The source is the image, so its path and stored size take the place of the drive rows.
        AddRow(*SourceList(), PageString::kRowPath, QString::fromStdString(m_source->ImagePath));
        AddRow(*SourceList(), PageString::kRowImageSize,
               QString::fromStdString(FormatSizeText(m_source->ImageSize)));
        AddDriveRows(*DestinationList(), *m_destination);
        break;
    default:
        break;
    }
    CenterWindow();
}

// Both columns must exist before rows are added, because AddRow writes its value into column 1.
void CloningConfirmation::InitList(CXTMyListCtrl& list)
{
    list.SetBkColor(controls::ColorFromColorref(kListBackground));
    list.SetTextColor(Qt::black);
    list.SetExtendedStyle(kListStyle);
    list.InsertColumn(0, LoadUiString(PageString::kColumnType), ColumnAlign::Left, kTypeWidth);
    list.InsertColumn(1, LoadUiString(PageString::kInformation), ColumnAlign::Left, kInformationWidth);
}

// Appends at the end: the item count is the next free index, so a list of two rows gets its new
// one at 2. A negative result means that no row was inserted, and the value is then skipped.
void CloningConfirmation::AddRow(CXTMyListCtrl& list, int label, const QString& value)
{
    const int row = list.InsertRow(list.GetItemCount(), LoadUiString(label));
    if (row >= 0)
        list.SetItemText(row, 1, value);
}

void CloningConfirmation::AddDriveRows(CXTMyListCtrl& list, const PHYSIACALMEDIA& drive)
{
    AddRow(list, PageString::kColumnDrive, QString::fromStdString(drive.DriveName));
    AddRow(list, PageString::kColumnModel, QString::fromStdString(drive.Model));
    // FullModel is optional and may be left unset. This step has to directly follow the model row,
    // because the tooltip goes to the last row: after drive and model the count is 2, so index 1.
    // It is added only if the full text is not empty and differs from what the row already shows.
    if (FullModel) {
        const std::string full = FullModel(drive);
        if (!full.empty() && full != drive.Model)
            list.SetItemToolTip(list.GetItemCount() - 1, 1, QString::fromStdString(full));
    }
    // The drive's size is held as decimal text, unlike the image size and free space, so it is
    // parsed before being formatted.
    AddRow(list, PageString::kColumnSize, QString::fromStdString(FormatSizeText(ParseDecimal64(drive.Size))));
    AddRow(list, PageString::kColumnSerialNumber, QString::fromStdString(drive.SerialNumber));
}

void CloningConfirmation::OnDisplayChange()
{
    // A change can be reported after the dialog has been answered; starting the timer then would
    // bring a finished dialog back on screen.
    if (!IsStillOpen())
        return;
    // Hidden, its modal run going on, until the timer shows it again.
    hide();
    SetTimer(kShowAgainTimer, kShowAgainDelayMs);
}

void CloningConfirmation::OnTimer(int timerId)
{
    if (timerId != kShowAgainTimer)
        return;
    // Ended on its first tick, so the dialog is not shown again and again.
    KillTimer(kShowAgainTimer);
    // Also takes the window out of a minimized or maximized state, which show() would keep.
    showNormal();
}
