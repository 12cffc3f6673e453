// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/markup/MarkupTexts.h"

#include <algorithm>

namespace controls {
namespace {

// Builds the markup strings for the banner, the step lists of the jobs and the description and
// start-up cards. The fixed wording sits in static tables that the two TextsOf functions pick by
// enum value; the builders then fill it into templates with QString::arg. Titles, picture names,
// steps and body lines pass through Escaped exactly once, while finished markup such as rows and
// card content goes in unescaped. Escaped also turns apostrophes into entities, because the
// templates quote attributes with them, and does so last so that the new ampersand is not escaped
// again.
QString Escaped(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"));
}

// The wording of one job. The setup and progress lists are kept apart because they differ in more
// than length: each progress list has one step more, and restoring says "Select Source Path" in
// one and "Select Image File" in the other.
struct StepJobTexts {
    const char* picture;
    const char* title;
    QStringList setupSteps;
    QStringList progressSteps;
};

// All four tables are built on the first call and live until the program ends, so callers may keep
// the returned reference. The initialisers go by position: picture, title, setup steps, progress
// steps.
const StepJobTexts& TextsOf(StepJob job)
{
    static const StepJobTexts clone{
        "res://4_png", "Cloning",
        {"Select Source Drive", "Select Destination Drive", "Start Cloning"},
        {"Select Source Drive", "Select Destination Drive", "Start Cloning", "Cloning in Progress.."}};
    static const StepJobTexts createImage{
        "res://2_png", "Create Image",
        {"Select Source Drive", "Select Destination Path", "Start Imaging"},
        {"Select Source Drive", "Select Destination Path", "Start Imaging", "Imaging in Progress.."}};
    static const StepJobTexts restoreImage{
        "res://3_png", "Restore Image",
        {"Select Source Path", "Select Destination Drive", "Start Restoring Imaging"},
        {"Select Image File", "Select Destination Drive", "Start Restoring Image", "Restoring Image.."}};
    // The progress page's surface scan steps carry their own spacing.
    static const StepJobTexts surfaceScan{
        "res://1_png", "Surface Scan",
        {"Select Drive", "Start Surface Scan"},
        {" Select Drive ", " Start Surface Scan", " Surface Scanning "}};
    // There is no default label, so compilers that check enum switches can point out a job added
    // later. Surface scan leaves the switch and shares the final return, which also answers for a
    // value outside the enum.
    switch (job) {
    case StepJob::Clone:
        return clone;
    case StepJob::CreateImage:
        return createImage;
    case StepJob::RestoreImage:
        return restoreImage;
    case StepJob::SurfaceScan:
        break;
    }
    return surfaceScan;
}

// Row heights of the step list: the title row, then one row for each step. Four steps take 27 + 4
// * 20 = 107.
constexpr int kStepTitleRowHeight = 27;
constexpr int kStepRowHeight = 20;

// Makes one line of the step list. The row is a grid row and counts from 1, as row 0 holds the
// title. The current step is bold with an arrow before it; its text starts at 14 + 16 + 9 = 39,
// next to the 40 of the plain steps.
QString StepRow(int row, const QString& text, bool current)
{
    const QString escaped = Escaped(text);
    if (!current) {
        // The two arg calls run in turn, and the second would also replace markers brought in by
        // the first. The number therefore goes in first and the step text last, so a percent sign
        // in the text stays as it is.
        return QStringLiteral(
                   "      <Border Grid.Row='%1' VerticalAlignment='Center'>"
                   "<TextBlock Foreground='Black' Padding='40,0,0,0' VerticalAlignment='Center'>"
                   "<Run FontWeight='Normal' FontSize='13' FontFamily='Tahoma'>%2</Run></TextBlock></Border>\n")
            .arg(row)
            .arg(escaped);
    }
    return QStringLiteral(
               "      <Border Grid.Row='%1' VerticalAlignment='Center'>"
               "<StackPanel Orientation='Horizontal'>"
               "<Image Source='res://ARROW_PNG' Margin='14,0,0,0' Width='16' Height='16'/>"
               "<TextBlock Foreground='Black' Padding='9,0,0,0' VerticalAlignment='Center'>"
               "<Run FontWeight='Bold' FontSize='13' FontFamily='Tahoma'>%2</Run></TextBlock>"
               "</StackPanel></Border>\n")
        .arg(row)
        .arg(escaped);
}

// The wording of one description card. Each body entry is one line on the card, broken by hand to
// suit the card's width, so a longer sentence has to be split over several entries.
struct CardTexts {
    const char* title;
    const char* picture;
    QStringList body;
};

// Works like the job lookup above: static tables, a reference that stays valid, and the last card,
// Settings, as the answer for values that match no case.
const CardTexts& TextsOf(DescriptionCard card)
{
    static const CardTexts home{
        "Mirrorwell", "res://main_bk_i_png",
        {"Halvorstrand Mirrorwell helps to duplicate ", "upgrade or create a back up disk image of your ",
         "hard drive. "}};
    static const CardTexts cloneDrive{
        "Clone Drive", "res://Clone_Drive_1_png",
        {"Clone Drive creates a replica of your hard drive. ", "Where by, you will be able to create an exact copy ",
         "of your hard drive. To clone a drive to another, ", "please ensure the destination drive must be equal ",
         "or bigger in capacity. You may use disk cloning to ", "upgrade your old hard drive to a new hard drive,",
         "or to create a comprehensive backup of operating", "system and installed software."}};
    static const CardTexts imageDrive{
        "Image Drive", "res://CreateImage_1_png",
        {"Image drive creates a image file containing ", "complete data of a drive. It creates sector-by-sector",
         "copy of your physical drive to generate a single ", "image file. To create image file you should have",
         "sufficient freedisk space in your destination drive."}};
    static const CardTexts restoreImage{
        "Restore Image", "res://Restore_image_1_png",
        {"Restore Image reads image file and restores it to a ", "destination drive. To restore image file to the ",
         "desired drive, the drive must be equal or bigger in ", "capacity than the image file. This option is useful ",
         "when you need to restore the previous state of your ", "drive."}};
    static const CardTexts surfaceScan{
        "Surface Scan", "res://Surface_Scan_1_png",
        {"Surface Scan is a process of finding bad sectors on ", "a hard drive. This option is extremely useful in ",
         " avoiding data loss, which may occur due to increase ", "in the number of bad sectors."}};
    // The entry with a single space takes a line of its own and so sets the list apart from its
    // heading.
    static const CardTexts settings{
        "Settings", "res://set_1_png",
        {"Use Settings to", " ", "- Set number of read retries.", "- Computer power options."}};
    switch (card) {
    case DescriptionCard::Home:
        return home;
    case DescriptionCard::CloneDrive:
        return cloneDrive;
    case DescriptionCard::ImageDrive:
        return imageDrive;
    case DescriptionCard::RestoreImage:
        return restoreImage;
    case DescriptionCard::SurfaceScan:
        return surfaceScan;
    case DescriptionCard::Settings:
        break;
    }
    return settings;
}

// The card frame shared by the description cards and the start-up card: a vertical
// gradient from <topColor> to <bottomColor>, <picture> in the bottom right corner and
// <content> over it, at the top left.
QString CardFrame(const QString& topColor, const QString& bottomColor, const QString& picture, const QString& content)
{
    // The picture and the content share one grid cell, and the content comes later in the markup.
    // All four values go in with a single arg call, which does not look for markers inside
    // inserted text, so a percent sign in the content does no harm. The content is markup already
    // and must not be escaped here; callers have to escape the plain text in it.
    return QStringLiteral(
               "<Grid>\n"
               "  <Grid.ColumnDefinitions><ColumnDefinition MinWidth='Auto'/><ColumnDefinition Width='6'/></Grid.ColumnDefinitions>\n"
               "  <Grid.RowDefinitions><RowDefinition MinHeight='65'/></Grid.RowDefinitions>\n"
               "  <Grid.Background>\n"
               "    <LinearGradientBrush StartPoint='0,0' EndPoint='0,1'>\n"
               "      <GradientStop Color='%1' Offset='0'/>\n"
               "      <GradientStop Color='%2' Offset='1'/>\n"
               "    </LinearGradientBrush>\n"
               "  </Grid.Background>\n"
               "  <Border Grid.Row='0' Grid.Column='0'>\n"
               "    <Grid>\n"
               "      <Grid.ColumnDefinitions><ColumnDefinition MinWidth='Auto'/><ColumnDefinition Width='6'/></Grid.ColumnDefinitions>\n"
               "      <Grid.RowDefinitions><RowDefinition MinHeight='65'/></Grid.RowDefinitions>\n"
               "      <StackPanel HorizontalAlignment='Right' VerticalAlignment='Bottom'>\n"
               "        <Image Source='%3' Width='228' Height='202'/>\n"
               "      </StackPanel>\n"
               "      <Border Grid.Row='0' Grid.Column='0'>\n"
               "        <Grid>\n"
               "          <Grid VerticalAlignment='Top'>\n"
               "            <Grid.ColumnDefinitions><ColumnDefinition MinWidth='300'/></Grid.ColumnDefinitions>\n"
               "            <Grid.RowDefinitions><RowDefinition MinHeight='65'/></Grid.RowDefinitions>\n"
               "            <Border Padding='5,0,0,0'>\n"
               "%4"
               "            </Border>\n"
               "          </Grid>\n"
               "        </Grid>\n"
               "      </Border>\n"
               "    </Grid>\n"
               "  </Border>\n"
               "</Grid>\n")
        .arg(topColor, bottomColor, Escaped(picture), content);
}

}  // namespace

// The banner picture and the texts lie in the same grid cell, with a fixed column of 150 at the
// right for the help link. The help picture sits inside the Hyperlink, so a click on it is traced
// up through its parents to the link, whose Tag is "Help".
QString BannerMarkupText()
{
    return QStringLiteral(
        "<Grid VerticalAlignment='Center'>\n"
        "  <Grid.ColumnDefinitions><ColumnDefinition MinWidth='Auto'/></Grid.ColumnDefinitions>\n"
        "  <Grid.RowDefinitions><RowDefinition MinHeight='50'/></Grid.RowDefinitions>\n"
        "  <Border><Image Source='res://mainimage_png'/></Border>\n"
        "  <Border Grid.Row='0' Grid.Column='0'>\n"
        "    <Grid>\n"
        "      <Grid.ColumnDefinitions><ColumnDefinition MinWidth='Auto'/><ColumnDefinition Width='150'/></Grid.ColumnDefinitions>\n"
        "      <Grid.RowDefinitions><RowDefinition MinHeight='50'/></Grid.RowDefinitions>\n"
        "      <StackPanel Grid.Column='0' Orientation='Vertical' Margin='6,17,0,7'>\n"
        "        <TextBlock FontSize='15' Foreground='Black' FontFamily='Tahoma'><Run/><Run FontSize='12' BaselineAlignment='Top'/></TextBlock>\n"
        "        <TextBlock Margin='5,19,0,0' FontSize='30' Foreground='Black' FontFamily='Tahoma'><Bold/></TextBlock>\n"
        "      </StackPanel>\n"
        "      <StackPanel Grid.Column='1' Margin='0,10,10,0' HorizontalAlignment='Right'>\n"
        "        <TextBlock FontFamily='Tahoma'><Hyperlink Tag='Help' Foreground='#c0dcff'>"
        "<Image Source='res://HELP_PNG' Width='16' Height='16' Cursor='Hand'/></Hyperlink></TextBlock>\n"
        "      </StackPanel>\n"
        "    </Grid>\n"
        "  </Border>\n"
        "</Grid>\n");
}

// The plain step texts, not escaped for markup; step n of SetupStepMarkupText is entry n - 1 here.
QStringList SetupStepTexts(StepJob job)
{
    return TextsOf(job).setupSteps;
}

// currentStep counts from 1. A number outside the list is not an error: StepIndicatorMarkupText
// moves it to the nearest step.
QString SetupStepMarkupText(StepJob job, int currentStep)
{
    const StepJobTexts& texts = TextsOf(job);
    return StepIndicatorMarkupText(QString::fromLatin1(texts.picture), QString::fromLatin1(texts.title),
                                   texts.setupSteps, currentStep);
}

// Plain texts as they stand in the table, so the surface scan entries keep their leading and
// trailing spaces.
QStringList ProgressStepTexts(StepJob job)
{
    return TextsOf(job).progressSteps;
}

// The last entry names the running work, so the step count itself serves as the current step. For
// cloning that is 4, which marks "Cloning in Progress.." and leaves the three steps before it
// plain.
QString ProgressStepMarkupText(StepJob job)
{
    const StepJobTexts& texts = TextsOf(job);
    return StepIndicatorMarkupText(QString::fromLatin1(texts.picture), QString::fromLatin1(texts.title),
                                   texts.progressSteps, static_cast<int>(texts.progressSteps.size()));
}

QString StepIndicatorMarkupText(const QString& picture, const QString& title, const QStringList& steps,
                                int currentStep)
{
    // Of three steps, 0 becomes 1 and 9 becomes 3. The inner max keeps the upper bound at 1 for an
    // empty list, since std::clamp is undefined when the upper bound is below the lower one.
    const int current = std::clamp(currentStep, 1, std::max(1, static_cast<int>(steps.size())));
    // The title's row definition has to come first, as the title is placed in row 0.
    QString rowDefinitions = QStringLiteral("<RowDefinition Height='%1'/>").arg(kStepTitleRowHeight);
    QString rows;
    // Adds a row definition and a row together, so the two always match in number. Index 0 goes to
    // grid row 1, and the same i + 1 is compared with the current step.
    for (int i = 0; i < steps.size(); ++i) {
        rowDefinitions += QStringLiteral("<RowDefinition Height='%1'/>").arg(kStepRowHeight);
        rows += StepRow(i + 1, steps[i], i + 1 == current);
    }
    // The picture lies behind the list in the same cell. Picture and title are escaped here; the
    // row definitions and rows are markup by now, and their step texts were escaped in StepRow.
    return QStringLiteral(
               "<Grid VerticalAlignment='Top' HorizontalAlignment='Left'>\n"
               "  <Grid.ColumnDefinitions><ColumnDefinition MinWidth='Auto'/></Grid.ColumnDefinitions>\n"
               "  <Grid.RowDefinitions><RowDefinition MinHeight='10'/></Grid.RowDefinitions>\n"
               "  <Border><Image Source='%1' Width='215' Height='417'/></Border>\n"
               "  <Border Grid.Row='0' Grid.Column='0'>\n"
               "    <Grid>\n"
               "      <Grid.ColumnDefinitions><ColumnDefinition Width='15'/><ColumnDefinition MinWidth='10'/></Grid.ColumnDefinitions>\n"
               "      <Grid.RowDefinitions>%2</Grid.RowDefinitions>\n"
               "      <Border Grid.Row='0' Padding='8,0,0,0'>"
               "<TextBlock Foreground='Black' FontWeight='Bold' FontSize='15' VerticalAlignment='Center' FontFamily='Tahoma'>"
               "<Underline>%3</Underline></TextBlock></Border>\n"
               "%4"
               "    </Grid>\n"
               "  </Border>\n"
               "</Grid>\n")
        .arg(Escaped(picture), rowDefinitions, Escaped(title), rows);
}

// Looks up a card's wording and hands it on as plain text; the escaping is left to the template
// functions.
QString DescriptionCardMarkupText(DescriptionCard card)
{
    const CardTexts& texts = TextsOf(card);
    return DescriptionCardTemplate(QString::fromLatin1(texts.title), QString::fromLatin1(texts.picture), texts.body);
}

// Fills the card template with a title and any number of body lines. All arguments are plain text;
// an empty list gives a card with only its title and picture.
QString DescriptionCardTemplate(const QString& title, const QString& picture, const QStringList& bodyLines)
{
    QString body;
    // The line is escaped before the tag is appended, otherwise the tag itself would show as text.
    // The last line gets a break too, so the body block ends with an empty line.
    for (const QString& line : bodyLines)
        body += Escaped(line) + QStringLiteral("<LineBreak/>");
    const QString content = QStringLiteral(
                                "              <StackPanel Orientation='Vertical'>\n"
                                "                <TextBlock Padding='5,10,0,0' Foreground='Black' FontWeight='Bold' FontSize='15' "
                                "VerticalAlignment='Top' HorizontalAlignment='Left' FontFamily='Tahoma'>%1<Run FontSize='11'/></TextBlock>\n"
                                "                <TextBlock Padding='5,5,0,0' Foreground='Black' FontWeight='Normal' FontSize='13' "
                                "VerticalAlignment='Top' HorizontalAlignment='Left' FontFamily='Tahoma'>%2</TextBlock>\n"
                                "              </StackPanel>\n")
                                .arg(Escaped(title), body);
    // The picture goes on unescaped because CardFrame escapes it; doing it here as well would
    // spoil a name with an ampersand. The background runs from white at the top to light blue at
    // the bottom.
    return CardFrame(QStringLiteral("#ffffff"), QStringLiteral("#BFDbff"), picture, content);
}

QString StartupCardMarkupText()
{
    // This text is written as markup and is never escaped, so special characters in the caption
    // have to be typed as entities. The LineBreak puts the caption on the block's second line, at
    // size 11 instead of the block's 15.
    const QString content = QStringLiteral(
        "              <StackPanel Orientation='Horizontal'>\n"
        "                <Image Source='res://BACKUP_PNG' Margin='3,0,0,0' Width='80' Height='80'/>\n"
        "                <TextBlock Padding='5,0,0,0' Foreground='Black' FontWeight='Bold' FontSize='15' "
        "VerticalAlignment='Center' FontFamily='Tahoma'><LineBreak/><Run FontSize='11'>(Take backup of all or selected items) </Run></TextBlock>\n"
        "              </StackPanel>\n");
    // Both gradient ends are the same colour, which gives a plain background from the shared
    // frame.
    return CardFrame(QStringLiteral("#BFDBFF"), QStringLiteral("#BFDBFF"), QStringLiteral("res://main_bk_i_png"), content);
}

}  // namespace controls
