// SPDX-License-Identifier: GPL-3.0-or-later
// The surface scan's set-up page: one drive ticked, then handed to the progress page.
#include "pages/SelectSurfaceScanDlg.h"

#include "controls/UiStrings.h"
#include "controls/XTMyListCtrl.h"
#include "pages/PageStrings.h"

#include <QAbstractButton>

using controls::ControlKind;
using controls::DluRect;

namespace {

using Page = CSelectSurfaceScanDlg;

// Measured in pixels up from the bottom edge: the base class paints the dark separator at height()
// - 50 and the light one two pixels lower.
constexpr int kSeparatorOffset = 50;

controls::DialogTemplate ScanTemplate()
{
    return SetupPageTemplate(Page::IDD, {
        {.id = Page::kGroupId, .kind = ControlKind::GroupBox, .text = "Select drive to perform surface scan",
         .rect = DluRect{148, 52, 342, 222}},
        {.id = Page::kDriveListId, .kind = ControlKind::ListView, .rect = DluRect{152, 64, 334, 206}},
    });
}

}  // namespace

CSelectSurfaceScanDlg::CSelectSurfaceScanDlg(QWidget* parent, SetupPageOptions options)
    : CSetupPage(ScanTemplate(), parent, std::move(options), controls::StepJob::SurfaceScan,
                 CLoadAllDrives::kKindScanPage, 0, kSeparatorOffset)
{
    CXTMyListCtrl* list = DriveListCtrl();
    connect(list, &CXTMyListCtrl::ItemChanged, this, &Page::OnTickChanged);
    connect(list, &CXTMyListCtrl::DoubleClicked, this, &Page::OnDoubleClicked);
    connect(FindControl<QAbstractButton>(kNextId), &QAbstractButton::clicked, this, &Page::OnStart);
}

CXTMyListCtrl* CSelectSurfaceScanDlg::DriveListCtrl() const
{
    return FindControl<CXTMyListCtrl>(kDriveListId);
}

// The list gets its columns before ReloadDrives writes cells into them. Watching for device
// changes starts last, because the first load runs a modal window and an announcement handled
// there could schedule a second reload in the middle of it.
void CSelectSurfaceScanDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    InitPageWindow();
    GetDlgItem(kGroupId)->setFont(CaptionFont());
    InitDriveList(*DriveListCtrl());
    SetDlgItemText(kGroupId, controls::LoadUiString(PageString::kSelectScanDrive));
    InitBanner();
    ShowStep(1);
    InitButtons();
    ReloadDrives();
    HideParent();
    WatchDeviceChanges();
}

// Runs at start-up and again from the reload timer. SourceIndex points into m_drives, which the
// load has just renewed, so an earlier choice is dropped and the user has to tick again.
void CSelectSurfaceScanDlg::ReloadDrives()
{
    LoadDriveList();
    CXTMyListCtrl* list = DriveListCtrl();
    list->DeleteAllItems();
    FillDriveList(*list);
    EnableItem(kNextId, false);
    SourceDriveNumber = -1;
    SourceIndex = -1;
    UpdateStepIndicator();
}

void CSelectSurfaceScanDlg::OnTickChanged(int row, bool /*wasTicked*/, bool isTicked)
{
    CXTMyListCtrl* list = DriveListCtrl();
    // Both the report and the list must say ticked. Any other report goes to the branch below,
    // which withdraws the choice only when no row is ticked at all.
    if (isTicked && list->GetCheck(row)) {
        for (int other = 0; other < list->GetItemCount(); ++other) {
            if (other == row) {
                SourceDriveNumber = RowDriveNumber(*list, row);
                EnableItem(kNextId, true);
                // The index is looked up by drive number because FillDriveList inserts each record
                // at the top: with three drives, row 0 shows m_drives[2].
                SourceIndex = IndexOfDrive(SourceDriveNumber);
            } else if (list->GetCheck(other)) {
                list->SetCheck(other, false);
            }
        }
    } else {
        bool anyTicked = false;
        for (int other = 0; other < list->GetItemCount(); ++other)
            anyTicked = anyTicked || list->GetCheck(other);
        if (!anyTicked) {
            SourceIndex = -1;
            EnableItem(kNextId, false);
        }
    }
    UpdateStepIndicator();
}

void CSelectSurfaceScanDlg::OnDoubleClicked(int row)
{
    CXTMyListCtrl* list = DriveListCtrl();
    if (row < 0 || row >= list->GetItemCount())
        return;
    if (!list->GetCheck(row)) {
        SourceDriveNumber = RowDriveNumber(*list, row);
        // Clears the other ticks first, so that the double-clicked row ends up as the single
        // choice.
        for (int other = 0; other < list->GetItemCount(); ++other)
            list->SetCheck(other, false);
        list->SetCheck(row, true);
        EnableItem(kNextId, true);
        SourceIndex = IndexOfDrive(SourceDriveNumber);
    } else {
        list->SetCheck(row, false);
        EnableItem(kNextId, false);
        SourceIndex = -1;
        SourceDriveNumber = -1;
    }
}

// The step follows from the state of Start, so callers set that button before calling this.
void CSelectSurfaceScanDlg::UpdateStepIndicator()
{
    ShowStep(IsItemEnabled(kNextId) ? 2 : 1);
}

// Needs a SourceIndex inside m_drives; OnStart checks the range before it calls.
void CSelectSurfaceScanDlg::FillJobRecords()
{
    SourceJobRecord = CopyJobFields(*m_drives[static_cast<size_t>(SourceIndex)], kJobSurfaceScan);
}

void CSelectSurfaceScanDlg::OnStart()
{
    if (!IsItemEnabled(kNextId) || SourceIndex < 0 || SourceIndex >= static_cast<int>(m_drives.size()))
        return;
    // The false asks for read access only. On refusal the page may already have ended for a
    // restart, so nothing may follow here.
    if (!CheckDriveRights({{m_drives[static_cast<size_t>(SourceIndex)]->DriveNumber, false}}))
        return;
    FillJobRecords();
    HandOver(SourceJobRecord, nullptr);
}
