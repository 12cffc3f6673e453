// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Confirmation.h"

#include "inventory/SizeText.h"
#include "platform/Terminal.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// String ids of the confirmation dialog.
constexpr int kIdsCaption = 12018;              // "Important Information"
constexpr int kIdsSourceInformation = 12074;
constexpr int kIdsDestinationInformation = 12073;
constexpr int kIdsTypeColumn = 3023;
constexpr int kIdsOverwriteWarning = 13004;
constexpr int kIdsQuestionDefault = 3054;
constexpr int kIdsQuestionCreateImage = 13001;
constexpr int kIdsQuestionClone = 13002;
constexpr int kIdsQuestionRestore = 13003;
constexpr int kIdsRowPath = 3088;
constexpr int kIdsRowImageSize = 3089;
constexpr int kIdsRowFreeSpace = 3090;

// The width Cell pads to, which lines up the second column of both groups.
constexpr size_t kTypeColumnWidth = 20;
constexpr const char* kIndent = "  ";
// Must stay in lower case: IsYes lowers the typed letters but not these.
constexpr std::string_view kYes = "yes";
constexpr const char* kPrompt = "Type \"yes\" to proceed: ";
constexpr const char* kReplacesImageFile = " exists already: this image replaces its content.";
constexpr const char* kNoTerminal =
    "Not confirmed: answer on a terminal, or pass --yes to confirm in advance.";

using Rows = std::vector<std::pair<std::string, std::string>>;

// The drive's size is held as decimal text, so it is parsed to a number before it is formatted.
Rows DriveRows(const PHYSIACALMEDIA& drive)
{
    return {{LoadString(StringId::kColumnDrive), drive.DriveName},
            {LoadString(StringId::kColumnModel), drive.Model},
            {LoadString(StringId::kColumnSize), FormatSizeText(ParseDecimal64(drive.Size))},
            {LoadString(StringId::kColumnSerialNumber), drive.SerialNumber}};
}

// The image does not exist yet or is about to be replaced, so the row shows the free space; a
// restore shows the image's size instead.
Rows ImageToCreateRows(const PHYSIACALMEDIA& image)
{
    return {{LoadString(kIdsRowPath), image.ImagePath},
            {LoadString(kIdsRowFreeSpace), FormatSizeText(image.FreeSpace)}};
}

Rows ImageToRestoreRows(const PHYSIACALMEDIA& image)
{
    return {{LoadString(kIdsRowPath), image.ImagePath},
            {LoadString(kIdsRowImageSize), FormatSizeText(image.ImageSize)}};
}

// Pads to kTypeColumnWidth, counted in bytes: a 5-byte label gets 15 blanks. A label of 20 bytes
// or more gets one blank, so it never runs into the information after it.
std::string Cell(const std::string& text)
{
    return text.size() < kTypeColumnWidth ? text + std::string(kTypeColumnWidth - text.size(), ' ') : text + " ";
}

// With no rows, the caption and the column headings are still written.
std::string Group(int captionId, const Rows& rows)
{
    std::string text = LoadString(captionId) + "\n";
    text += kIndent + Cell(LoadString(kIdsTypeColumn)) + LoadString(StringId::kInformation) + "\n";
    for (const auto& [type, information] : rows)
        text += kIndent + Cell(type) + information + "\n";
    return text;
}

// Takes a copy because it trims it. " YES " is a yes; "y" and an empty line are not.
bool IsYes(std::string answer)
{
    // The unsigned char parameter matters: isspace is undefined for the negative values a plain
    // char can hold.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), blank));
    // Searches from the back; base() turns the reverse position into the one just after the last
    // non-blank character.
    answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), blank).base(), answer.end());
    // The size test comes first because std::equal reads as many characters of kYes as the answer
    // has.
    return answer.size() == kYes.size() &&
           std::equal(answer.begin(), answer.end(), kYes.begin(),
                      [](unsigned char a, char b) { return std::tolower(a) == b; });
}

}  // namespace

std::string ConfirmationText(const PreparedJob& job)
{
    Rows sourceRows, destinationRows;
    // Stays in force, with both groups empty, when a side of the job is missing or its mode has no
    // case below.
    int questionId = kIdsQuestionDefault;
    // Set for the two modes whose destination is a drive. An image that replaces a file gets its
    // own line, which names the path.
    bool warn = false;
    std::string replaced;  // the warning of an image that replaces a file
    if (job.source && job.destination) {
        switch (job.mode) {
        case kJobClone:
            sourceRows = DriveRows(*job.source);
            destinationRows = DriveRows(*job.destination);
            questionId = kIdsQuestionClone;
            warn = true;
            break;
        case kJobCreateImage:
            sourceRows = DriveRows(*job.source);
            destinationRows = ImageToCreateRows(*job.destination);
            questionId = kIdsQuestionCreateImage;
            if (job.replacesImageFile)
                replaced = job.destination->ImagePath + kReplacesImageFile + "\n";
            break;
        case kJobRestoreImage:
            sourceRows = ImageToRestoreRows(*job.source);
            destinationRows = DriveRows(*job.destination);
            questionId = kIdsQuestionRestore;
            warn = true;
            break;
        default: break;
        }
    }
    std::string text = LoadString(kIdsCaption) + "\n\n";
    text += Group(kIdsSourceInformation, sourceRows) + "\n";
    text += Group(kIdsDestinationInformation, destinationRows) + "\n";
    if (warn)
        text += LoadString(kIdsOverwriteWarning) + "\n";
    text += replaced;
    text += LoadString(questionId) + "\n";
    return text;
}

namespace {

// Shared by both questions. The text is written even when --yes has answered, so the output still
// shows what was agreed to. It goes to standard error, which leaves standard output to the log
// lines.
bool ConfirmText(const std::string& text, bool assumeYes)
{
    std::cerr << text;
    if (assumeYes)
        return true;
    // Tests standard input, so a "yes" piped in does not count; only --yes confirms without a
    // terminal.
    if (!platform::IsTerminal(platform::StandardStream::Input)) {
        std::cerr << kNoTerminal << "\n";
        return false;
    }
    std::cerr << kPrompt << std::flush;
    std::string answer;
    // End of input, such as Ctrl-D at the prompt, is a no.
    if (!std::getline(std::cin, answer))
        return false;
    return IsYes(answer);
}

}  // namespace

bool Confirm(const PreparedJob& job, bool assumeYes)
{
    return ConfirmText(ConfirmationText(job), assumeYes);
}

bool ConfirmQuestion(const CheckResult& question, bool assumeYes)
{
    const platform::MessageBoxRequest message = MessageFor(question);
    return ConfirmText(message.caption + ": " + message.text + "\n", assumeYes);
}
