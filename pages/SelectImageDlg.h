// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSelectImageDlg: the image creation page (dialog 129). The user ticks the drive to image,
// then types or browses the image file's path; the page finds the disk under the folder and
// shows its free space. Next ("&Start") completes the name with ".hvim", checks the target
// (the file system's file-size limit, too little free space, the source's own backing file),
// asks for confirmation and hands the job to the progress page. An image on a volume that lies
// on no listed drive (tmpfs, a network share) is written all the same: its record is made from
// the volume.
//
//   CSelectImageDlg page(mainWindow, options);
//   page.DoModal();  // IDCANCEL after Back; IDOK after the exit question or the job
#include "pages/SetupPage.h"

struct ImageTarget;

class CSelectImageDlg : public CSetupPage {
    Q_OBJECT
public:
    static constexpr int IDD = 129;
    static constexpr int kSourceGroupId = 1066;
    static constexpr int kSourceListId = 1039;
    static constexpr int kPathGroupId = 1069;
    static constexpr int kPathId = 1040;
    static constexpr int kBrowseId = 1038;
    static constexpr int kFreeSpaceLabelId = 1085;
    static constexpr int kFreeSpaceId = 1084;

    explicit CSelectImageDlg(QWidget* parent = nullptr, SetupPageOptions options = {});

    int SourceIndex = -1;
    int DestinationIndex = -1;
    int SourceDriveNumber = -1;
    PHYSIACALMEDIA SourceJobRecord;
    PHYSIACALMEDIA DestinationJobRecord;

    CXTMyListCtrl* SourceList() const;
    // How often the target's volume was probed while the path was typed.
    int ProbeCount() const { return m_probes; }

    // The Browse dialog's default name for <when>: "HV Sectorvault M-D-YYYY-h_m_s".
    static QString DefaultImageName(const QDateTime& when);
    // <path> with ".hvim" appended unless its last four characters are "hvim" in any case.
    static QString WithImageExtension(const QString& path);

protected:
    void OnInitDialog() override;
    void ReloadDrives() override;

private:
    void OnSourceChanged(int row, bool wasTicked, bool isTicked);
    void OnSourceDoubleClicked(int row);
    void OnPathChanged();
    int64_t ProbeDestinationPath(const std::string& path);
    void TakeProbe(const ImageTarget& target);
    void OnBrowse();
    void OnNext();
    bool PrepareDestination(const std::string& imagePath);
    void SetPathUsable(bool usable);
    bool AnySourceTicked() const;

    bool m_onVolumeOnly = false;  // the probed folder lies on no listed drive
    int64_t m_probedFreeBytes = 0;
    int m_probes = 0;
};
