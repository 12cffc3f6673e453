// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSelectDriveDlg: the clone's set-up page (dialog 103). The user ticks one source drive in
// the upper list and one destination in the lower list, which offers only the other drives at
// least as large as the source. Next ("&Start") checks the destination, asks for confirmation
// and hands the job to the progress page.
//
//   CSelectDriveDlg page(mainWindow, options);
//   page.DoModal();  // IDCANCEL after Back; IDOK after the exit question or the job
#include "pages/SetupPage.h"

class CSelectDriveDlg : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int IDD = 103;
    static constexpr int kSourceGroupId = 1066;
    static constexpr int kSourceListId = 1011;
    static constexpr int kDestinationGroupId = 1069;
    static constexpr int kDestinationListId = 1012;

    explicit CSelectDriveDlg(QWidget* parent = nullptr, SetupPageOptions options = {});

    int SourceIndex = -1;
    int DestinationIndex = -1;
    int SourceDriveNumber = -1;
    int DestinationDriveNumber = -1;
    PHYSIACALMEDIA SourceJobRecord;
    PHYSIACALMEDIA DestinationJobRecord;

    CXTMyListCtrl* SourceList() const;
    CXTMyListCtrl* DestinationList() const;

protected:
    void OnInitDialog() override;
    void ReloadDrives() override;

private:
    void OnSourceChanged(int row, bool wasTicked, bool isTicked);
    void OnDestinationChanged(int row, bool wasTicked, bool isTicked);
    void OnSourceDoubleClicked(int row);
    void OnDestinationDoubleClicked(int row);
    void RefillDestinations();
    void ApplySizeFilter(int sourceRow);
    void UpdateStepIndicator();
    void OnNext();
    bool CheckDestination();
};
