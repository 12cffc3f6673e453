// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: image buttons, description panel, pages and settings.
#include "shell/MainDlg.h"

#include "controls/CustomButton.h"
#include "controls/markup/MarkupHelpLink.h"
#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupTexts.h"
#include "controls/UiStrings.h"
#include "resources/Resources.h"
#include "shell/MirrorwellApp.h"
#include "shell/RetryDialog.h"
#include "shell/ShellStrings.h"
#include "shell/SplashScreen.h"

#include <QTimer>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

using controls::ControlKind;
using controls::DescriptionCard;
using controls::DluRect;
using controls::LoadUiString;

// UpdateDescriptionPanel and OnOK search these for the focused button. The focus sink is left out
// on purpose: while it has the focus, the panel shows the home text and Enter does nothing.
const int CMainDlg::kOperationButtons[5] = {kCloneDriveId, kImageDriveId, kRestoreImageId, kSurfaceScanId,
                                            kSettingsId};

namespace {

// The drawn label: one line in the button's rectangle, moved right of the face's picture.
constexpr int kLabelLeft = 98;
constexpr int kLabelTop = 20;
constexpr int kLabelFontHeight = 28;
constexpr int kLabelFontWeight = 500;
constexpr int kLabelPitchAndFamily = 0x50;
const QColor kLightBlue(192, 219, 255);

struct ButtonSetup {
    int id;
    int label;       // string of the drawn label
    int windowText;  // string of the window text (its '&' gives the mnemonic); 0: not set
    int normalBitmap;
    int focusedBitmap;
    bool lightBlue;
    DescriptionCard card;
};

// The constructor and OnInitDialog both walk this table. A new operation button needs a row here,
// a control in MainTemplate, a case in OnCommand and an entry in kOperationButtons. The last row
// is the focus sink, which borrows the settings label and picture but has no window text.
const ButtonSetup kButtonSetups[] = {
    {CMainDlg::kCloneDriveId, shellstr::kCloneDriveLabel, shellstr::kCloneDriveText,
     ResourceId::kBitmapCloneDrive, ResourceId::kBitmapCloneDriveFocused, true, DescriptionCard::CloneDrive},
    {CMainDlg::kImageDriveId, shellstr::kImageDriveLabel, shellstr::kImageDriveText,
     ResourceId::kBitmapImageDrive, ResourceId::kBitmapImageDriveFocused, true, DescriptionCard::ImageDrive},
    {CMainDlg::kRestoreImageId, shellstr::kRestoreImageLabel, shellstr::kRestoreImageText,
     ResourceId::kBitmapRestoreImage, ResourceId::kBitmapRestoreImageFocused, true, DescriptionCard::RestoreImage},
    {CMainDlg::kSurfaceScanId, shellstr::kSurfaceScanLabel, shellstr::kSurfaceScanText,
     ResourceId::kBitmapSurfaceScan, ResourceId::kBitmapSurfaceScanFocused, true, DescriptionCard::SurfaceScan},
    {CMainDlg::kSettingsId, shellstr::kSettingsLabel, shellstr::kSettingsText, ResourceId::kBitmapSettings,
     ResourceId::kBitmapSettingsFocused, true, DescriptionCard::Settings},
    {CMainDlg::kFocusSinkId, shellstr::kSettingsLabel, 0, ResourceId::kBitmapSettings,
     ResourceId::kBitmapSettings, false, DescriptionCard::Home},
};

controls::DialogTemplate MainTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = CMainDlg::IDD;
    dialog.caption = "Mirrorwell";
    dialog.width = 494;
    dialog.height = 306;
    dialog.frame = controls::kFrameCaption | controls::kFrameMinimizeBox;
    auto button = [](int id, DluRect rect) {
        // The text is only a placeholder: SetUpButton replaces it with the string from the table.
        return controls::ControlTemplate{.id = id, .kind = ControlKind::ImageButton, .text = "Button1", .rect = rect};
    };
    dialog.controls = {
        {.id = CMainDlg::kBannerId, .kind = ControlKind::MarkupStatic, .text = "Static", .rect = DluRect{0, 0, 494, 48}},
        {.id = CMainDlg::kDescriptionId, .kind = ControlKind::MarkupStatic, .text = "Static",
         .rect = DluRect{280, 62, 214, 229}},
        button(CMainDlg::kCloneDriveId, DluRect{13, 62, 229, 42}),
        button(CMainDlg::kImageDriveId, DluRect{13, 109, 229, 42}),
        button(CMainDlg::kRestoreImageId, DluRect{12, 157, 229, 42}),
        button(CMainDlg::kSurfaceScanId, DluRect{12, 205, 229, 42}),
        button(CMainDlg::kSettingsId, DluRect{12, 252, 229, 42}),
        {.id = CMainDlg::kFocusSinkId, .kind = ControlKind::ImageButton, .rect = DluRect{225, 300, 6, 6}},
    };
    return dialog;
}

}  // namespace

// The options are moved into the member, so the body has to read m_options and not the emptied
// parameter.
CMainDlg::CMainDlg(CMirrorwellApp& app, Options options, QWidget* parent)
    : CXTMYDiaolg(MainTemplate(), parent), m_app(app), m_options(std::move(options))
{
    for (const ButtonSetup& setup : kButtonSetups) {
        // The lambda holds a copy of the id, and a click then takes the same way through OnCommand
        // as a menu or keyboard command.
        if (CCustomButton* button = Button(setup.id))
            connect(button, &CCustomButton::clicked, this, [this, id = setup.id] { OnCommand(id); });
    }
    // The splash screen runs before the window exists for the user.
    if (m_options.splashMs > 0) {
        // A splashMs of zero or less skips the splash. Otherwise the constructor does not return
        // before DoModal does.
        CSplashScreen splash(nullptr, m_options.splashMs);
        splash.DoModal();
    }
}

CCustomButton* CMainDlg::Button(int id) const
{
    return FindControl<CCustomButton>(id);
}

controls::CMarkupStatic* CMainDlg::DescriptionPanel() const
{
    return FindControl<controls::CMarkupStatic>(kDescriptionId);
}

void CMainDlg::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    setWindowIcon(ResourceIcon(ResourceId::kIconApplication));
    CenterWindow();

    auto* banner = FindControl<controls::CMarkupStatic>(kBannerId);
    if (banner)
        banner->SetMarkupText(controls::BannerMarkupText());
    if (controls::CMarkupStatic* panel = DescriptionPanel())
        panel->SetMarkupText(controls::StartupCardMarkupText());
    // Null matches no button, so the first timer tick in an active window counts as a change and
    // puts the focused button's text, or the home text, in place of the startup card.
    m_shownButton = nullptr;
    m_panelTextsSet = 0;

    for (const ButtonSetup& setup : kButtonSetups)
        SetUpButton(setup.id);
    if (banner)
        controls::ConnectHelpLink(*banner);
    SetResize(kBannerId, 0, 0, 1, 0);
    SetResize(kDescriptionId, 0, 0, 1, 0);
    setWindowTitle(LoadUiString(shellstr::kApplicationTitle));

    // Comes before the timer starts, so that no operation button has the focus at first and the
    // panel settles on the home text.
    FocusSink();
    SetTimer(kPanelTimer, kPanelPeriodMs);
    // Once the window shows, and only at the first start of the window.
    if (!m_rightsChecked)
        QTimer::singleShot(0, this, &CMainDlg::CheckDriveRights);
}

void CMainDlg::CheckDriveRights()
{
    // The call is queued, so by the time it runs the window may be closed already, or an earlier
    // queued call may have done the check.
    if (m_rightsChecked || !IsStillOpen())
        return;
    // Set before the user is told anything, so a further call that arrives while the message is
    // open returns at once.
    m_rightsChecked = true;
    if (m_options.rights.MayOpenDrives())
        return;
    if (TellMissingDriveRights(m_options.rights) == DriveRightsChoice::Restart) {
        // The request is stored before the dialog ends, so it is already there for whoever reads
        // it afterwards.
        m_app.RestartRequested = 1;
        EndDialog(controls::IDOK);
    }
}

void CMainDlg::SetUpButton(int id)
{
    CCustomButton* button = Button(id);
    const auto setup = std::find_if(std::begin(kButtonSetups), std::end(kButtonSetups),
                                    [id](const ButtonSetup& s) { return s.id == id; });
    CCustomButton* first = Button(kCloneDriveId);
    if (!button || !first || setup == std::end(kButtonSetups))
        return;

    // All labels use the first button's rectangle, so they line up on each face. rect() starts at
    // (0, 0) in the button's own coordinates; only left and top move in, so a 340 by 70 face
    // leaves a label area of 242 by 50.
    const QRect labelRect = first->rect().adjusted(kLabelLeft, kLabelTop, 0, 0);
    auto label = std::make_unique<CCustomTextObject>(LoadUiString(setup->label), labelRect);
    label->font.height = kLabelFontHeight;
    label->font.weight = kLabelFontWeight;
    label->font.pitchAndFamily = kLabelPitchAndFamily;
    label->textColor = Qt::black;
    // Ownership passes to the button here and label is null afterwards, so font and colour must be
    // set before.
    button->AddObject(std::move(label));

    button->SetBitmapIds(setup->normalBitmap, setup->focusedBitmap);
    if (setup->lightBlue)
        button->SetBackgroundColor(kLightBlue);
    const QString home = controls::DescriptionCardMarkupText(DescriptionCard::Home);
    // Every button carries the home text along with its own card; the panel update reads it from
    // the settings button. The sink gets an empty card.
    button->SetDescriptions(home, id == kFocusSinkId ? QString() : controls::DescriptionCardMarkupText(setup->card));
    button->SetRoundRegion(kRoundCorner, kRoundCorner);
    button->setText(setup->windowText != 0 ? LoadUiString(setup->windowText) : QString());
}

void CMainDlg::FocusSink()
{
    if (CCustomButton* sink = Button(kFocusSinkId))
        sink->setFocus(Qt::OtherFocusReason);
}

void CMainDlg::OnTimer(int timerId)
{
    if (timerId == kPanelTimer)
        UpdateDescriptionPanel();
    else
        CXTMYDiaolg::OnTimer(timerId);
}

// Polls the focus on each timer tick instead of reacting to focus events, so it does not matter
// how the focus moved.
void CMainDlg::UpdateDescriptionPanel()
{
    // While another window is active the panel keeps its last text, for example when a dialog is
    // open on top.
    if (!isActiveWindow())
        return;
    // Sink and home text are the fallback. If the image button has the focus, key and text become
    // that button and its card; on the next tick key equals m_shownButton and nothing is set
    // again.
    CCustomButton* key = Button(kFocusSinkId);
    CCustomButton* settings = Button(kSettingsId);
    QString text = settings ? settings->HomeDescription() : QString();
    for (int id : kOperationButtons) {
        CCustomButton* button = Button(id);
        if (button && button->hasFocus()) {
            key = button;
            text = button->Description();
            break;
        }
    }
    // Only a change of the focused button parses a text again.
    if (key == m_shownButton)
        return;
    if (controls::CMarkupStatic* panel = DescriptionPanel())
        panel->SetMarkupText(text);
    m_shownButton = key;
    ++m_panelTextsSet;
}

// Button ids and their command ids lead to the same action. Ids without a case, such as a click on
// the focus sink, are ignored.
void CMainDlg::OnCommand(int id)
{
    switch (id) {
    case kCloneDriveId:
    case kCloneCommand:
        OpenPage(kCloneDriveId);
        break;
    case kImageDriveId:
    case kImageCommand:
        OpenPage(kImageDriveId);
        break;
    case kRestoreImageId:
    case kRestoreCommand:
        OpenPage(kRestoreImageId);
        break;
    case kSurfaceScanId:
        OpenPage(kSurfaceScanId);
        break;
    case kSettingsId:
    case kSettingsCommand:
        OpenSettings();
        break;
    case controls::IDOK:
        OnOK();
        break;
    case controls::IDCANCEL:
        OnCancel();
        break;
    default:
        break;
    }
}

void CMainDlg::OpenPage(int buttonId)
{
    FocusSink();
    const auto opener = m_options.pages.find(buttonId);
    // A button without an entry, or with an empty one, does nothing beyond the move of the focus.
    if (opener == m_options.pages.end() || !opener->second)
        return;
    // The page hides this window while it is open.
    opener->second(this);
    // The page may have asked for exit or restart while it was open. This must be tested before
    // show(), or the window would appear again just to close.
    if (m_app.ExitRequested == 1 || m_app.RestartRequested == 1) {
        EndDialog(controls::IDOK);
        return;
    }
    show();
    activateWindow();
}

void CMainDlg::OpenSettings()
{
    FocusSink();
    CRetryDialog dialog(m_app, this);
    dialog.DoModal();
}

// Enter acts as a click on the focused operation button and does not close the window. The ids
// passed on are never IDOK, so OnCommand cannot lead back here.
void CMainDlg::OnOK()
{
    for (int id : kOperationButtons) {
        CCustomButton* button = Button(id);
        if (button && button->hasFocus()) {
            OnCommand(id);
            return;
        }
    }
}

void CMainDlg::OnCancel()
{
    // Esc only drops the focus, which brings back the home text; the window stays open.
    FocusSink();
}

void CMainDlg::OnClose()
{
    // Like Esc first; then the window ends, and with it the program. Nothing is asked.
    OnCancel();
    // Needed because OnCancel above does not end the dialog.
    EndDialog(controls::IDCANCEL);
}
