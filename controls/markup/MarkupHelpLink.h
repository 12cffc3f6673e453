// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The banner's Help link, the same on the main window, the set-up pages and the progress
// page: a click on the link tagged "Help" opens the help file with the desktop's viewer;
// a link with any other tag shows its tag in a message box.
#include <string>

namespace controls {

class CMarkupStatic;
class MarkupClickEvent;

// The help file, the user guide "hvsv.html" in the executable's folder.
std::string HelpFilePath();

// The Help-link handler: ignores clicks on anything but a tagged hyperlink, acts on the
// tag and marks the event handled. The guide opens with the desktop's viewer, or in the
// program's own (ShowDocument).
void OnHelpLinkClicked(MarkupClickEvent& event);

// Routes <banner>'s hyperlink clicks to OnHelpLinkClicked.
void ConnectHelpLink(CMarkupStatic& banner);

}  // namespace controls
