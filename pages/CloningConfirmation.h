// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CloningConfirmation: the last question before a clone, an image creation or a restore
// (dialog 113). Two small lists show what is read and what is written, the question of the
// operation and, where a drive is overwritten, a warning line. Yes (and Enter) answers IDOK,
// No (and Esc, the close box) IDCANCEL. It changes nothing in what it shows.
//
//   CloningConfirmation confirm(this, &sourceRecord, &destinationRecord);
//   confirm.ConfirmationMode = CloningConfirmation::kModeClone;
//   if (confirm.DoModal() == controls::IDOK) ...
#include "controls/UiFonts.h"
#include "controls/XTMYDiaolg.h"
#include "inventory/PhysicalMedia.h"

#include <functional>
#include <string>

class CXTMyListCtrl;

class CloningConfirmation : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 113;
    static constexpr int kSourceGroupId = 3029;
    static constexpr int kSourceListId = 1021;
    static constexpr int kDestinationGroupId = 3030;
    static constexpr int kDestinationListId = 1023;
    static constexpr int kWarningId = 13004;
    static constexpr int kQuestionId = 3054;
    static constexpr int kYesId = 1019;
    static constexpr int kNoId = 1020;

    static constexpr int kModeClone = 1;
    static constexpr int kModeCreateImage = 2;
    static constexpr int kModeRestoreImage = 3;

    static constexpr int kShowAgainTimer = 3;
    static constexpr int kShowAgainDelayMs = 1000;

    // The two records the page has prepared: in mode 2 the destination carries ImagePath and
    // FreeSpace, in mode 3 the source carries ImagePath and ImageSize. They must outlive the
    // dialog.
    // <uiFont> gives the caption font (the kit's Tahoma stand-in when empty).
    CloningConfirmation(QWidget* parent, const PHYSIACALMEDIA* source, const PHYSIACALMEDIA* destination,
                        controls::UiFontService uiFont = {});

    int ConfirmationMode = 0;
    // The model text of a drive uncut (the record keeps its first characters only); the
    // Model row shows it as its tooltip. Set before the modal run; none when empty.
    std::function<std::string(const PHYSIACALMEDIA&)> FullModel;

    CXTMyListCtrl* SourceList() const;
    CXTMyListCtrl* DestinationList() const;

    // The screen changed: hide, and show again one second later.
    void OnDisplayChange();

protected:
    void OnInitDialog() override;
    void OnTimer(int timerId) override;

private:
    void InitList(CXTMyListCtrl& list);
    void AddDriveRows(CXTMyListCtrl& list, const PHYSIACALMEDIA& drive);
    void AddRow(CXTMyListCtrl& list, int label, const QString& value);

    const PHYSIACALMEDIA* m_source;
    const PHYSIACALMEDIA* m_destination;
    controls::UiFontService m_uiFont;
};
