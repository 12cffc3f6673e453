// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSelectSurfaceScanDlg: the surface scan's set-up page (dialog 115). The user ticks one
// drive and presses Start; the page hands the drive to the progress page, which reads it
// whole. There is no confirmation and no destination.
//
//   CSelectSurfaceScanDlg page(mainWindow, options);
//   page.DoModal();  // IDCANCEL after Back; IDOK after the exit question or the job
#include "pages/SetupPage.h"

class CSelectSurfaceScanDlg : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int IDD = 115;
    static constexpr int kDriveListId = 1039;
    static constexpr int kGroupId = 1066;

    explicit CSelectSurfaceScanDlg(QWidget* parent = nullptr, SetupPageOptions options = {});

    int SourceIndex = -1;
    int SourceDriveNumber = -1;
    PHYSIACALMEDIA SourceJobRecord;

    CXTMyListCtrl* DriveListCtrl() const;

protected:
    void OnInitDialog() override;
    void ReloadDrives() override;

private:
    void OnTickChanged(int row, bool wasTicked, bool isTicked);
    void OnDoubleClicked(int row);
    void UpdateStepIndicator();
    void OnStart();
    void FillJobRecords();
};
