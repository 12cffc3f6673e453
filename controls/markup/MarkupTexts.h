// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's stored markup texts: the banner with its Help link, the step indicators of
// the set-up pages and the progress page, the main window's description cards and its
// start-up card. All are fixed texts of the program; the step indicators and the cards are
// filled into one template each.
#include <QString>
#include <QStringList>

namespace controls {

// The banner across the top of the main window, the set-up pages and the progress page:
// the banner picture and the Help link (Tag "Help").
QString BannerMarkupText();

enum class StepJob { Clone, CreateImage, RestoreImage, SurfaceScan };

// The step texts a set-up page shows for <job>, in order.
QStringList SetupStepTexts(StepJob job);
// The step indicator of <job>'s set-up page with step <currentStep> (1-based, clamped to
// the page's steps) current.
QString SetupStepMarkupText(StepJob job, int currentStep);

// The step texts of <job>'s progress page; the last one is the job in progress.
QStringList ProgressStepTexts(StepJob job);
// The step indicator of <job>'s progress page, its last step current.
QString ProgressStepMarkupText(StepJob job);

// The step indicator template: the background <picture> ("res://..."), the underlined
// <title> and <steps>, step <currentStep> (1-based) in bold behind the arrow.
QString StepIndicatorMarkupText(const QString& picture, const QString& title, const QStringList& steps,
                                int currentStep);

enum class DescriptionCard { Home, CloneDrive, ImageDrive, RestoreImage, SurfaceScan, Settings };

// The main window's description of a button (Home: of the program, shown when no button
// has the focus).
QString DescriptionCardMarkupText(DescriptionCard card);
// The description card template: <title>, <picture> ("res://...") in the bottom right
// corner, and <bodyLines>, each followed by a line break.
QString DescriptionCardTemplate(const QString& title, const QString& picture, const QStringList& bodyLines);

// The main window's start-up card, shown until the first description replaces it.
QString StartupCardMarkupText();

}  // namespace controls
