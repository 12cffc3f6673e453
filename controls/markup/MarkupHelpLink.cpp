// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupHelpLink.h"

#include "controls/DocumentViewer.h"
#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupText.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"

namespace controls {

namespace {
constexpr char kHelpFileName[] = "hvsv.html";
constexpr char kHelpTag[] = "Help";
}  // namespace

std::string HelpFilePath()
{
    // The help file ships with the program (beside it in a build, in its data folder when
    // installed), so it is looked up there even where the program keeps its settings and
    // logs elsewhere.
    return platform::ProgramDataFile(kHelpFileName);
}

void OnHelpLinkClicked(MarkupClickEvent& event)
{
    const auto* link = dynamic_cast<const MarkupHyperlink*>(&event.Source());
    if (!link || !link->Tag())
        return;
    const QString& tag = *link->Tag();
    if (tag == QLatin1String(kHelpTag))
        ShowDocument(HelpFilePath(), DocumentKind::Html);
    else
        platform::ShowMessage(std::string(), tag.toStdString());
    event.SetHandled();
}

void ConnectHelpLink(CMarkupStatic& banner)
{
    QObject::connect(&banner, &CMarkupStatic::HyperlinkClicked, &banner,
                     [](MarkupClickEvent* event) { OnHelpLinkClicked(*event); });
}

}  // namespace controls
