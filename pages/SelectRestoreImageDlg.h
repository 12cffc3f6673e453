// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSelectRestoreImageDlg: the image restore page (dialog 130). The user types or browses the
// image file first; then the destination list opens and the file's size shows. Next
// ("&Start") checks, in this order, the image's volume, the image on the destination drive,
// the system disk, the file's open and size, the destination's size, then the image as the
// destination's backing file and the destination in use; then it asks for confirmation and
// hands the job to the progress page. An image on a volume that lies on no listed drive is
// restored all the same: its record is made from the volume.
//
//   CSelectRestoreImageDlg page(mainWindow, options);
//   page.DoModal();  // IDCANCEL after Back; IDOK after the exit question or the job
#include "pages/SetupPage.h"

class CSelectRestoreImageDlg : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int IDD = 130;
    static constexpr int kPathGroupId = 3092;
    static constexpr int kPathId = 1040;
    static constexpr int kBrowseId = 1038;
    static constexpr int kImageSizeLabelId = 1085;
    static constexpr int kImageSizeId = 1084;
    static constexpr int kDestinationGroupId = 3026;
    static constexpr int kDestinationListId = 1039;
    static constexpr int kHelpId = 1005;

    explicit CSelectRestoreImageDlg(QWidget* parent = nullptr, SetupPageOptions options = {});

    int SourceIndex = -1;
    int DestinationIndex = -1;
    int DestinationDriveNumber = -1;
    PHYSIACALMEDIA SourceJobRecord;
    PHYSIACALMEDIA DestinationJobRecord;

    CXTMyListCtrl* DestinationList() const;

protected:
    void OnInitDialog() override;
    void ReloadDrives() override;

private:
    void EvaluateImagePath();
    void OnDestinationChanged(int row, bool wasTicked, bool isTicked);
    void OnDestinationDoubleClicked(int row);
    void OnBrowse();
    void OnNext();
    bool CheckRestoreSource(const std::string& path);
};
