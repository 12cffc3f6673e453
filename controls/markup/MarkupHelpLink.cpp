#include "controls/markup/MarkupHelpLink.h"

#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupText.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/Shell.h"

namespace controls {

namespace {
constexpr char kHelpFileName[] = "hvsv.html";
constexpr char kHelpTag[] = "Help";
}  // namespace

std::string HelpFilePath()
{
    // The help file ships beside the executable, so it is looked up there even where the
    // program keeps its settings and logs elsewhere.
    const std::string executable = platform::ExecutablePath();
    const auto slash = executable.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
    return folder + "/" + kHelpFileName;
}

void OnHelpLinkClicked(MarkupClickEvent& event)
{
    const auto* link = dynamic_cast<const MarkupHyperlink*>(&event.Source());
    if (!link || !link->Tag())
        return;
    const QString& tag = *link->Tag();
    if (tag == QLatin1String(kHelpTag))
        platform::OpenDocument(HelpFilePath());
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
