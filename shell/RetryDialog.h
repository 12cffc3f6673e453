// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CRetryDialog: the "Settings" dialog of the main window. Edits the number of read retries
// (0..10, in an edit with spin arrows) and the computer power option after process
// completion (no action, restart, shut down). Reads both from the application object when it
// opens and stores them only on OK. The retry field is made numeric while typing (anything
// but digits is replaced by the number it starts with, a negative one by 0) and clamped into
// 0..10 when it loses the focus.
#include "controls/XTMYDiaolg.h"

class CMirrorwellApp;
class CSpinButton;
class QComboBox;
class QLineEdit;

class CRetryDialog : public CXTMYDiaolg {
    Q_OBJECT
public:
    static constexpr int IDD = 135;
    static constexpr int kRetryLabelId = 1087;
    static constexpr int kRetryFieldId = 1062;
    static constexpr int kRetrySpinId = 1063;
    static constexpr int kActionLabelId = 1065;
    static constexpr int kActionListId = 1051;
    static constexpr int kOkId = 3078;
    static constexpr int kCancelId = 3079;
    static constexpr int kDefaultId = 1052;
    static constexpr int kMinRetries = 0;
    static constexpr int kMaxRetries = 10;

    CRetryDialog(CMirrorwellApp& app, QWidget* parent);

    QLineEdit* RetryField() const;
    CSpinButton* RetrySpin() const;
    QComboBox* ActionList() const;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnRetryTextChanged();
    void OnRetryFocusLeft();
    void OnDefault();

    CMirrorwellApp& m_app;
    bool m_initialized = false;
};
