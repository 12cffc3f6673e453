// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/UiLook.h"

#include "controls/DialogTemplate.h"
#include "controls/UiFonts.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace controls {

void ApplyUiLook(QApplication& application)
{
    // Anything that names a Windows font by family (markup texts, fonts made by name) gets the
    // same face as the templates.
    for (const char* family : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Tahoma"})
        QFont::insertSubstitution(QString::fromLatin1(family), QtFamilyFor(QString::fromLatin1(family)));

    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(style);
    application.setPalette(application.style()->standardPalette());
    application.setFont(MakeDialogFont(DialogFont{}));
}

}  // namespace controls
