// SPDX-License-Identifier: GPL-3.0-or-later
// The clone's set-up page: source and destination lists, the size filter and the checks
// before the confirmation.
#include "pages/SelectDriveDlg.h"

#include <utility>

#include "controls/UiStrings.h"
#include "controls/XTMyListCtrl.h"
#include "pages/CloningConfirmation.h"
#include "inventory/JobChecks.h"
#include "pages/PageStrings.h"
#include "platform/MessageBox.h"

#include <QAbstractButton>

#include <vector>

using controls::ControlKind;
using controls::DluRect;

namespace {

using Page = CSelectDriveDlg;

// Runs the choice of the two drives for a clone. A tick in the source list refills the destination
// list and filters out the source and smaller drives; a tick there enables Next. Double clicks end
// in the same ticks, so OnSourceChanged and OnDestinationChanged carry the rules for both ways of
// choosing. The selection is held as indices into m_drives, with -1 for none, and ReloadDrives
// resets it along with the list. OnNext checks the pair and the rights, asks for confirmation and
// hands over copies of the two records.
constexpr int kSeparatorOffset = 46;
constexpr int kShowAgainDelayMs = 1000;

controls::DialogTemplate CloneTemplate()
{
    return SetupPageTemplate(Page::IDD, {
        {.id = Page::kSourceGroupId, .kind = ControlKind::GroupBox, .text = "Source Drive(s)",
         .rect = DluRect{148, 52, 342, 108}},
        {.id = Page::kSourceListId, .kind = ControlKind::ListView, .rect = DluRect{152, 64, 334, 92}},
        {.id = Page::kDestinationGroupId, .kind = ControlKind::GroupBox, .text = "Destination Drive(s)",
         .rect = DluRect{148, 164, 342, 110}},
        {.id = Page::kDestinationListId, .kind = ControlKind::ListView, .rect = DluRect{152, 176, 334, 94},
         .style = controls::kDisabled},
    });
}

bool AnyTicked(const CXTMyListCtrl& list)
{
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (list.GetCheck(row))
            return true;
    }
    return false;
}

// Pass -1 as the row to keep to clear every tick, since no row has that number. Each tick removed
// sends its own change notification, so the page's handlers run again inside this loop.
void UntickAllBut(CXTMyListCtrl& list, int keep)
{
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (row != keep && list.GetCheck(row))
            list.SetCheck(row, false);
    }
}

}  // namespace

CSelectDriveDlg::CSelectDriveDlg(QWidget* parent, SetupPageOptions options)
    : CSetupPage(CloneTemplate(), parent, std::move(options), controls::StepJob::Clone,
                 CLoadAllDrives::kKindClonePage, kShowAgainDelayMs, kSeparatorOffset)
{
    connect(SourceList(), &CXTMyListCtrl::ItemChanged, this, &Page::OnSourceChanged);
    connect(DestinationList(), &CXTMyListCtrl::ItemChanged, this, &Page::OnDestinationChanged);
    connect(SourceList(), &CXTMyListCtrl::DoubleClicked, this, &Page::OnSourceDoubleClicked);
    connect(DestinationList(), &CXTMyListCtrl::DoubleClicked, this, &Page::OnDestinationDoubleClicked);
    connect(FindControl<QAbstractButton>(kNextId), &QAbstractButton::clicked, this, &Page::OnNext);
}

CXTMyListCtrl* CSelectDriveDlg::SourceList() const
{
    return FindControl<CXTMyListCtrl>(kSourceListId);
}

CXTMyListCtrl* CSelectDriveDlg::DestinationList() const
{
    return FindControl<CXTMyListCtrl>(kDestinationListId);
}

void CSelectDriveDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    InitPageWindow();
    const QFont caption = CaptionFont();
    GetDlgItem(kSourceGroupId)->setFont(caption);
    GetDlgItem(kDestinationGroupId)->setFont(caption);
    InitDriveList(*SourceList());
    InitDriveList(*DestinationList());
    SetDlgItemText(kSourceGroupId, controls::LoadUiString(PageString::kSourceDrives));
    SetDlgItemText(kDestinationGroupId, controls::LoadUiString(PageString::kDestinationDrives));
    InitBanner();
    ShowStep(1);
    InitButtons();
    ReloadDrives();
    HideParent();
    // Comes last, when the lists, the buttons and the first load are in place for a reload to work
    // on.
    WatchDeviceChanges();
}

// Rows, drive numbers and indices taken from the old list mean nothing after LoadDriveList, so all
// of them are reset together and the user starts again at step 1.
void CSelectDriveDlg::ReloadDrives()
{
    LoadDriveList();
    SourceList()->DeleteAllItems();
    DestinationList()->DeleteAllItems();
    FillDriveList(*SourceList());
    FillDriveList(*DestinationList());
    EnableItem(kDestinationListId, false);
    EnableItem(kNextId, false);
    SourceDriveNumber = -1;
    DestinationDriveNumber = -1;
    SourceIndex = -1;
    DestinationIndex = -1;
    UpdateStepIndicator();
}

void CSelectDriveDlg::RefillDestinations()
{
    DestinationList()->DeleteAllItems();
    FillDriveList(*DestinationList());
}

// Needs a freshly filled destination list, in which a drive stands at the same row as in the
// source list; that is how the source itself is found. With sizes 500, 250 and 1000 and source row
// 0, row 0 is marked as the source and row 1 as too small, and the drive of 1000 remains. A drive
// of equal size stays.
void CSelectDriveDlg::ApplySizeFilter(int sourceRow)
{
    CXTMyListCtrl* destinations = DestinationList();
    const int64_t sourceSize = FindDriveSize(m_drives, RowDriveNumber(*SourceList(), sourceRow));
    // Judge every row first, then delete the marked ones from the last to the first.
    std::vector<int> marked;
    for (int row = 0; row < destinations->GetItemCount(); ++row) {
        const int64_t size = FindDriveSize(m_drives, RowDriveNumber(*destinations, row));
        if (size < sourceSize || row == sourceRow)
            marked.push_back(row);
    }
    // Deleting from the end keeps the smaller row numbers valid. In the example above, deleting
    // row 0 first would move the drive of 1000 to row 1, and it would be deleted next.
    for (auto it = marked.rbegin(); it != marked.rend(); ++it)
        destinations->DeleteItem(*it);
}

void CSelectDriveDlg::OnSourceChanged(int row, bool /*wasTicked*/, bool isTicked)
{
    CXTMyListCtrl* sources = SourceList();
    // The row's present state is read as well as the notified one, so a tick that has been taken
    // back meanwhile does not select the drive.
    if (isTicked && sources->GetCheck(row)) {
        UntickAllBut(*sources, row);
        EnableItem(kDestinationListId, true);
        // The list may still be filtered for an earlier source. After a change from a drive of
        // 1000 to one of 250, the drives in between have to come back before the new filter runs.
        RefillDestinations();
        SourceDriveNumber = RowDriveNumber(*sources, row);
        DestinationDriveNumber = -1;
        DestinationIndex = -1;
        EnableItem(kNextId, false);
        SourceIndex = IndexOfDrive(SourceDriveNumber);
        ApplySizeFilter(row);
    } else if (AnyTicked(*sources)) {
        // Reached when UntickAllBut clears the previous source while the new one is already
        // ticked. The selection must stay as it is here, because the outer call is still setting
        // it.
        EnableItem(kDestinationListId, true);
    } else {
        EnableItem(kDestinationListId, false);
        RefillDestinations();
        // OnNext goes by the indices, so -1 is what marks the selection as gone.
        SourceIndex = -1;
        DestinationIndex = -1;
        EnableItem(kNextId, false);
    }
    UpdateStepIndicator();
}

void CSelectDriveDlg::OnDestinationChanged(int row, bool /*wasTicked*/, bool /*isTicked*/)
{
    CXTMyListCtrl* destinations = DestinationList();
    if (row >= 0 && row < destinations->GetItemCount() && destinations->GetCheck(row)) {
        UntickAllBut(*destinations, row);
        EnableItem(kNextId, true);
        DestinationDriveNumber = RowDriveNumber(*destinations, row);
        // The filter has removed rows, so a destination row is no longer a position in m_drives.
        // The drive number links the two.
        DestinationIndex = IndexOfDrive(DestinationDriveNumber);
    } else if (AnyTicked(*destinations)) {
        EnableItem(kNextId, true);
    } else {
        EnableItem(kNextId, false);
        DestinationIndex = -1;
    }
    UpdateStepIndicator();
}

void CSelectDriveDlg::OnSourceDoubleClicked(int row)
{
    CXTMyListCtrl* sources = SourceList();
    if (row < 0 || row >= sources->GetItemCount())
        return;
    RefillDestinations();
    if (sources->GetCheck(row)) {
        SourceIndex = -1;
        EnableItem(kNextId, false);
        sources->SetCheck(row, false);
        EnableItem(kDestinationListId, false);
    } else {
        SourceDriveNumber = RowDriveNumber(*sources, row);
        DestinationDriveNumber = -1;
        EnableItem(kNextId, false);
        SourceIndex = IndexOfDrive(SourceDriveNumber);
        EnableItem(kDestinationListId, true);
        // Clearing another source's tick runs the branch for no source, which drops SourceIndex
        // and disables the destination list. The new tick has to follow, as its notification sets
        // both again.
        UntickAllBut(*sources, -1);
        // The tick's own notification refills and filters the destinations; filtering the
        // filtered list again would drop the drive that now stands at the source's position.
        sources->SetCheck(row, true);
    }
}

void CSelectDriveDlg::OnDestinationDoubleClicked(int row)
{
    CXTMyListCtrl* destinations = DestinationList();
    if (row < 0 || row >= destinations->GetItemCount())
        return;
    if (!destinations->GetCheck(row)) {
        EnableItem(kNextId, true);
        // The same order matters here: clearing an old tick disables Next, and the tick set after
        // it enables Next again.
        UntickAllBut(*destinations, -1);
        destinations->SetCheck(row, true);
        DestinationDriveNumber = RowDriveNumber(*destinations, row);
        DestinationIndex = IndexOfDrive(DestinationDriveNumber);
    } else {
        EnableItem(kNextId, false);
        DestinationIndex = -1;
        destinations->SetCheck(row, false);
    }
}

// The step is read from the enabled controls, so callers must set those first. A ticked source
// without a destination leaves the list enabled and Next disabled, which gives step 2.
void CSelectDriveDlg::UpdateStepIndicator()
{
    if (IsItemEnabled(kNextId))
        ShowStep(3);
    else if (IsItemEnabled(kDestinationListId))
        ShowStep(2);
    else
        ShowStep(1);
}

void CSelectDriveDlg::OnNext()
{
    const int count = static_cast<int>(m_drives.size());
    // Both indices are tested before anything uses them; CheckDestination relies on this and reads
    // m_drives without a test of its own.
    if (SourceIndex < 0 || SourceIndex >= count || DestinationIndex < 0 || DestinationIndex >= count)
        return;
    if (!CheckDestination())
        return;
    // The flag tells whether the job writes to the drive: false for the source, true for the
    // destination.
    if (!CheckDriveRights({{m_drives[static_cast<size_t>(SourceIndex)]->DriveNumber, false},
                           {m_drives[static_cast<size_t>(DestinationIndex)]->DriveNumber, true}}))
        return;
    // The drives are copied before the question: a drive arriving or leaving while it is
    // open reloads the list, which frees the drives shown and drops the selection. Yes then
    // hands over the two drives the user saw and confirmed.
    PHYSIACALMEDIA source = CopyJobFields(*m_drives[static_cast<size_t>(SourceIndex)], kJobClone);
    PHYSIACALMEDIA destination = CopyJobFields(*m_drives[static_cast<size_t>(DestinationIndex)], kJobClone);
    // The dialog keeps pointers to these two local copies, which is sound because DoModal returns
    // before they go out of scope.
    CloningConfirmation confirm(this, &source, &destination, m_options.uiFont);
    confirm.FullModel = [this](const PHYSIACALMEDIA& drive) { return FullModelOf(drive); };
    confirm.ConfirmationMode = CloningConfirmation::kModeClone;
    if (confirm.DoModal() != controls::IDOK)
        return;
    // The job records change after a Yes and not before, so a No leaves the page's earlier records
    // and its selection alone.
    SourceJobRecord = std::move(source);
    DestinationJobRecord = std::move(destination);
    HandOver(SourceJobRecord, &DestinationJobRecord);
}

bool CSelectDriveDlg::CheckDestination()
{
    // The system disk (string 122, "Warning"), then what the lists cannot rule out: drives
    // stacked on each other, a destination that is mounted, held by another program or
    // read-only.
    const CheckResult result = CheckClone(Checks(), *m_drives[static_cast<size_t>(SourceIndex)],
                                          *m_drives[static_cast<size_t>(DestinationIndex)]);
    if (result.Go())
        return true;
    // The selection is kept after the message, so the user can pick another destination and press
    // Next again.
    platform::MessageBoxService().Show(MessageFor(result));
    return false;
}
