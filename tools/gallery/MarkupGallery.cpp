// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/gallery/MarkupGallery.h"

#include "controls/markup/MarkupStatic.h"
#include "controls/markup/MarkupTexts.h"

using namespace controls;

namespace {

// Panel sizes of the windows, in pixels: the banner, the step panels of the set-up and
// progress pages, and the main window's description panel.
constexpr QSize kBannerSize(741, 78);
constexpr QSize kStepPanelSize(215, 417);
constexpr QSize kCardPanelSize(321, 372);

}  // namespace

// Builds the list in a fixed order: banner, then for each job its set-up steps and its progress
// panel, then the cards. The names become part of the shots' file names, so they have to stay
// unique.
std::vector<MarkupGalleryEntry> MarkupGalleryEntries()
{
    std::vector<MarkupGalleryEntry> entries{{QStringLiteral("banner"), BannerMarkupText(), kBannerSize}};
    const std::pair<StepJob, const char*> jobs[] = {{StepJob::Clone, "clone"},
                                                    {StepJob::CreateImage, "create-image"},
                                                    {StepJob::RestoreImage, "restore-image"},
                                                    {StepJob::SurfaceScan, "surface-scan"}};
    for (const auto& [job, name] : jobs) {
        // Steps are numbered from 1, and the upper bound comes from the job's own step texts. A
        // clone with three texts would give step-clone-1 to step-clone-3, followed by
        // step-clone-progress.
        for (int step = 1; step <= SetupStepTexts(job).size(); ++step)
            entries.push_back({QStringLiteral("step-%1-%2").arg(QLatin1String(name)).arg(step),
                               SetupStepMarkupText(job, step), kStepPanelSize});
        entries.push_back({QStringLiteral("step-%1-progress").arg(QLatin1String(name)), ProgressStepMarkupText(job),
                           kStepPanelSize});
    }
    // A new description card needs a row here to get a picture; nothing in the loop below finds it
    // by itself.
    const std::pair<DescriptionCard, const char*> cards[] = {
        {DescriptionCard::Home, "home"},          {DescriptionCard::CloneDrive, "clone-drive"},
        {DescriptionCard::ImageDrive, "image-drive"}, {DescriptionCard::RestoreImage, "restore-image"},
        {DescriptionCard::SurfaceScan, "surface-scan"}, {DescriptionCard::Settings, "settings"}};
    for (const auto& [card, name] : cards)
        entries.push_back({QStringLiteral("card-%1").arg(QLatin1String(name)), DescriptionCardMarkupText(card),
                           kCardPanelSize});
    // The start-up card has a text function of its own instead of a DescriptionCard value, so it
    // is added outside the loop.
    entries.push_back({QStringLiteral("card-startup"), StartupCardMarkupText(), kCardPanelSize});
    return entries;
}

QImage RenderMarkupGalleryEntry(const MarkupGalleryEntry& entry)
{
    // The panel has no parent and is never shown: grab() draws a hidden widget too. With no layout
    // to size it, the entry's size must be set by hand.
    CMarkupStatic panel;
    panel.resize(entry.size);
    panel.SetMarkupText(entry.text);
    return panel.grab().toImage();
}
