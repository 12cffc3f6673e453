// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CXTXheader: the header of the program's report lists. It swallows right clicks (press,
// release, double click and the context menu they would open); left clicks keep the normal
// behaviour (column sizing, section clicks).
#include <QHeaderView>

class CXTXheader : public QHeaderView {
    Q_OBJECT
public:
    explicit CXTXheader(QWidget* parent = nullptr);

protected:
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    static bool IsRightClick(const QEvent* event);
};
