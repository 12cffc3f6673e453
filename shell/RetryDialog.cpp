// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: retry count and end-of-job power option.
#include "shell/RetryDialog.h"

#include "controls/SpinButton.h"
#include "controls/UiStrings.h"
#include "platform/ProfileSettings.h"
#include "resources/Resources.h"
#include "shell/MirrorwellApp.h"
#include "shell/ShellStrings.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstdint>

using controls::ControlKind;
using controls::DluRect;
using controls::LoadUiString;

namespace {

// The separator above the button row: two lines, 35 and 37 pixels above the bottom.
constexpr int kDarkLineFromBottom = 35;
constexpr int kLightLineFromBottom = 37;
const QColor kDarkLineColor(101, 147, 207);
const QColor kLightLineColor(176, 203, 239);

// The texts here serve until OnInitDialog loads the string-table ones over the caption, both
// labels, OK and Cancel. "&Default" is not among those it replaces. The spin arrows' rectangle (x
// 166 to 177) lies over the right end of the edit's (118 to 176).
controls::DialogTemplate SettingsTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = CRetryDialog::IDD;
    dialog.caption = "Settings";
    dialog.width = 181;
    dialog.height = 77;
    dialog.controls = {
        {.id = CRetryDialog::kRetryLabelId, .kind = ControlKind::Label,
         .text = "Number of read retries :", .rect = DluRect{4, 15, 78, 8}},
        {.id = CRetryDialog::kRetryFieldId, .kind = ControlKind::Edit, .rect = DluRect{118, 11, 58, 14}},
        {.id = CRetryDialog::kRetrySpinId, .kind = ControlKind::UpDown, .rect = DluRect{166, 11, 11, 12}},
        {.id = CRetryDialog::kActionLabelId, .kind = ControlKind::Label,
         .text = "Action after process completetion :", .rect = DluRect{4, 36, 113, 8}},
        {.id = CRetryDialog::kActionListId, .kind = ControlKind::DropDownList, .rect = DluRect{118, 34, 59, 47}},
        {.id = CRetryDialog::kOkId, .kind = ControlKind::DefaultPushButton, .text = "OK",
         .rect = DluRect{14, 60, 50, 14}},
        {.id = CRetryDialog::kCancelId, .kind = ControlKind::PushButton, .text = "Cancel",
         .rect = DluRect{66, 60, 50, 14}},
        {.id = CRetryDialog::kDefaultId, .kind = ControlKind::PushButton, .text = "&Default",
         .rect = DluRect{118, 60, 50, 14}},
    };
    return dialog;
}

// Accepts only the characters 0 to 9, so a minus sign, a space or another script's digits fail.
// Empty text passes, which lets the user clear the field before typing a new number.
bool IsAllDigits(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

int DecimalValue(const QString& text)
{
    return platform::DecimalTextToInt(text.toStdString());
}

}  // namespace

// Keeps a reference to the application object, which must outlive the dialog. The connections are
// made before OnInitDialog fills the controls, so the text handlers test m_initialized first.
CRetryDialog::CRetryDialog(CMirrorwellApp& app, QWidget* parent)
    : CXTMYDiaolg(SettingsTemplate(), parent), m_app(app)
{
    if (auto* ok = FindControl<QPushButton>(kOkId))
        connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    if (auto* cancel = FindControl<QPushButton>(kCancelId))
        connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    if (auto* reset = FindControl<QPushButton>(kDefaultId))
        connect(reset, &QPushButton::clicked, this, [this] { OnDefault(); });
    if (QLineEdit* field = RetryField()) {
        connect(field, &QLineEdit::textChanged, this, [this] { OnRetryTextChanged(); });
        // The dialog learns that the field lost the focus through this filter; see eventFilter.
        field->installEventFilter(this);
    }
}

QLineEdit* CRetryDialog::RetryField() const
{
    return FindControl<QLineEdit>(kRetryFieldId);
}

CSpinButton* CRetryDialog::RetrySpin() const
{
    return FindControl<CSpinButton>(kRetrySpinId);
}

QComboBox* CRetryDialog::ActionList() const
{
    return FindControl<QComboBox>(kActionListId);
}

void CRetryDialog::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    // Stays false until the controls are filled, so that text changes made during the set-up pass
    // OnRetryTextChanged by.
    m_initialized = false;
    setWindowIcon(ResourceIcon(ResourceId::kIconSettings));

    setWindowTitle(LoadUiString(shellstr::kSettingsCaption));
    SetDlgItemText(kOkId, LoadUiString(shellstr::kOkButton));
    SetDlgItemText(kCancelId, LoadUiString(shellstr::kCancelButton));
    SetDlgItemText(kActionLabelId, LoadUiString(shellstr::kPowerOptions));
    SetDlgItemText(kRetryLabelId, LoadUiString(shellstr::kReadRetries));

    if (QComboBox* list = ActionList()) {
        list->clear();
        // The order must match kNoAction (0), kActionRestart (1) and kActionShutDown (2): the
        // index is set from EndOfJobAction below and stored back as it is in OnOK.
        for (int id : {shellstr::kNoAction, shellstr::kRestart, shellstr::kShutDown})
            list->addItem(LoadUiString(id));
        list->setCurrentIndex(m_app.EndOfJobAction);
    }
    if (CSpinButton* spin = RetrySpin()) {
        // The range comes before the position, which is clamped into it: a RetryCount of 25
        // becomes 10.
        spin->SetRange(kMinRetries, kMaxRetries);
        // The spin control takes a 16-bit position, and clamps it into its range.
        spin->SetPos(static_cast<std::int16_t>(m_app.RetryCount & 0xFFFF));
    }
    m_initialized = true;
}

// Corrects only text that is not all digits: "12a" becomes "12" and "-3" becomes "0". A number
// that is too large, such as "25", may stand until the focus leaves, so typing is not interrupted.
void CRetryDialog::OnRetryTextChanged()
{
    QLineEdit* field = RetryField();
    if (!m_initialized || !field)
        return;
    const QString text = field->text();
    if (IsAllDigits(text))
        return;
    // Setting the text comes back here once more, then with digits only.
    field->setText(QString::number(std::max(DecimalValue(text), 0)));
}

// Writes the field only when something must change: "25" becomes "10", while "7" is left
// untouched.
void CRetryDialog::OnRetryFocusLeft()
{
    QLineEdit* field = RetryField();
    if (!m_initialized || !field)
        return;
    const QString text = field->text();
    const int value = DecimalValue(text);
    const int clamped = std::clamp(value, kMinRetries, kMaxRetries);
    if (!IsAllDigits(text) || clamped != value)
        field->setText(QString::number(clamped));
}

// Changes the controls only; the application's values stay as they were until OnOK.
void CRetryDialog::OnDefault()
{
    if (QLineEdit* field = RetryField())
        field->setText(QStringLiteral("0"));
    if (QComboBox* list = ActionList())
        list->setCurrentIndex(0);
}

// The one place where the dialog writes to the application object. InitInstance saves RetryCount
// to the settings file after the main window has ended, and acts on EndOfJobAction only if
// EndActionConfirmed is set.
void CRetryDialog::OnOK()
{
    // The spin control's position: the field's number when it is within 0..10, otherwise
    // the last position it held (a field left uncorrected, as when Enter is pressed in it).
    if (CSpinButton* spin = RetrySpin())
        m_app.RetryCount = spin->GetPos();
    // A list without a selection has index -1, which is stored as 0, no action.
    if (QComboBox* list = ActionList())
        m_app.EndOfJobAction = std::max(list->currentIndex(), 0);
    EndDialog(controls::IDOK);
}

// Only looks on: the event still goes to the base class, so the field's own handling of the focus
// change is not cut off here.
bool CRetryDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RetryField() && event->type() == QEvent::FocusOut)
        OnRetryFocusLeft();
    return CXTMYDiaolg::eventFilter(watched, event);
}

void CRetryDialog::paintEvent(QPaintEvent* event)
{
    // The base class paints first, otherwise its painting could cover the lines.
    CXTMYDiaolg::paintEvent(event);
    QPainter painter(this);
    const int height = this->height();
    // Measured from the bottom edge: in a window 200 pixels high the lines fall on rows 165 and
    // 163, with one row free between them.
    painter.fillRect(0, height - kDarkLineFromBottom, width(), 1, kDarkLineColor);
    painter.fillRect(0, height - kLightLineFromBottom, width(), 1, kLightLineColor);
}
