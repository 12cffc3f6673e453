// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CMainDlg: the program's home window. A banner with the Help link, five image buttons
// (Clone Drive, Image Drive, Restore Image, Surface scan, Settings) and a description panel
// that describes the button with the keyboard focus. An operation button opens its set-up
// page modally (the page hides this window; it shows again when the page returns, or ends
// when the application's ExitRequested is set); Settings opens the settings dialog. Enter acts
// on the focused button, Esc only moves the focus to an invisible focus sink, the close box
// ends the window. Its construction first shows the splash screen.
#include "controls/XTMYDiaolg.h"
#include "pages/DriveRights.h"

#include <functional>
#include <map>

class CCustomButton;
class CMirrorwellApp;

namespace controls {
class CMarkupStatic;
}

class CMainDlg : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 102;
    static constexpr int kCloneDriveId = 1052;
    static constexpr int kImageDriveId = 1054;
    static constexpr int kRestoreImageId = 1053;
    static constexpr int kSurfaceScanId = 1056;
    static constexpr int kSettingsId = 1055;
    static constexpr int kFocusSinkId = 1086;
    static constexpr int kBannerId = 1063;
    static constexpr int kDescriptionId = 1064;
    // Command numbers that name the actions of the buttons.
    static constexpr int kCloneCommand = 32774;
    static constexpr int kImageCommand = 32775;
    static constexpr int kRestoreCommand = 32776;
    static constexpr int kSettingsCommand = 32773;
    static constexpr int kPanelTimer = 1;
    static constexpr int kPanelPeriodMs = 50;
    static constexpr int kRoundCorner = 35;

    // Opens one set-up page modally over <parent> and returns when its modal run has ended.
    using PageOpener = std::function<void(QWidget* parent)>;

    struct Options {
        // The set-up page of each operation button (kCloneDriveId ... kSurfaceScanId); a
        // button without one opens nothing.
        std::map<int, PageOpener> pages;
        // Length of the splash screen shown at construction; 0 shows none.
        int splashMs = 5000;
        // The rights over the drives, asked once when the window has first shown; the
        // message offers to start again with administrator rights.
        DriveRightsService rights;
    };

    CMainDlg(CMirrorwellApp& app, Options options, QWidget* parent = nullptr);

    // The operation buttons, in the order Enter and the panel test them.
    static const int kOperationButtons[5];

    CCustomButton* Button(int id) const;
    controls::CMarkupStatic* DescriptionPanel() const;
    // The button whose description the panel shows (the focus sink for the home text);
    // none until the panel's first update.
    CCustomButton* ShownButton() const { return m_shownButton; }
    // How many times the panel was given a new text since the window opened.
    int PanelTextsSet() const { return m_panelTextsSet; }

    // The command handler: the buttons' and the actions' numbers, IDOK and IDCANCEL.
    void OnCommand(int id);

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    void OnTimer(int timerId) override;

private:
    void SetUpButton(int id);
    void UpdateDescriptionPanel();
    void OpenPage(int buttonId);
    void OpenSettings();
    void FocusSink();
    void CheckDriveRights();

    CMirrorwellApp& m_app;
    Options m_options;
    CCustomButton* m_shownButton = nullptr;
    int m_panelTextsSet = 0;
    bool m_rightsChecked = false;
};
