// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "resources/StringIds.h"
#include "resources/StringResources.h"
#include "resources/StringTable.h"

namespace {

// Gives the padding as a count, so that a lost blank shows in the table. The counts cannot be
// worked out from the length of the text: id 110 has 17 + 13 = 30 characters before its colon, id
// 111 has 22 + 5 = 27.
std::string Blanks(int count) {
    return std::string(static_cast<std::size_t>(count), ' ');
}

struct ExpectedString {
    int id;
    // An owned string, because several expected texts are joined with Blanks when the table is
    // built, and because comparing it compares the characters, not pointers.
    std::string text;
};

// A sample across the table: log events, captions, mnemonics, messages with
// line breaks, and the labels whose alignment rests on runs of blanks.
const ExpectedString kSamples[] = {
    {0, "Started"},
    {3, "Aborted"},
    {20, "Read error @"},
    {21, "Write error @"},
    {22, "Verify error @"},
    {23, "Verify started"},
    {104, "Please, stop the current process to exit the application."},
    {110, "Source drive size" + Blanks(13) + ":"},
    {111, "Destination drive size" + Blanks(5) + ":"},
    {112, "Destination free space" + Blanks(4) + ":"},
    {119, "N/A"},
    {120, "Unpluged drives"},
    {122, "Selected destination drive has active bootable partition.\nPlease select another destination drive."},
    {200, "No Action"},
    {202, "Shut Down"},
    {3008, "Do you want to exit Mirrorwell?"},
    {3015, "&Start"},
    {3025, "Source drive" + Blanks(10) + ":"},
    {3026, "Destination drive" + Blanks(2) + ":"},
    {3038, "Please wait loading drives..."},
    {3039, "&Pause"},
    {3058, "\nPath does not exist\nPlease verify or enter the correct path"},
    {3059, "Source image file exist in the selected destination drive. Please select a different destination drive"},
    {3069, "Completed"},
    {3071, "Destination drive unplugged"},
    {3096, "&Ok"},
    {3101, "Unread Sector"},
    {3102, "Process completed" + Blanks(9) + ":"},
    {11207, "process completed"},
    {12008, "S&ettings"},
    {12024, "Halvorstrand Mirrorwell"},
    {12027, "Source path" + Blanks(11) + ":"},
    {12049, "Destination Path" + Blanks(4) + ":"},
    {12057, " : "},
    {12072, " Destination drive"},
    {12080, "Sectors per cell" + Blanks(16) + ": "},
    {13004, "This writing operation will overwrite existing data on the destination drive."},
    {13005, "Source Image size" + Blanks(11) + ":"},
};

TEST(StringTable, HoldsEachTextExactly) {
    for (const ExpectedString& sample : kSamples) {
        SCOPED_TRACE(sample.id);
        // Checked apart from the text, so that a missing id and a wrong text give different
        // failures.
        EXPECT_TRUE(HasString(sample.id));
        EXPECT_EQ(LoadString(sample.id), sample.text);
    }
}

TEST(StringTable, UnknownIdGivesEmptyText) {
    // Apart from the negative and the very large id, these are gaps inside the table's range: 4
    // follows the used id 3, 121 lies between 120 and 122, and 12079 comes just before 12080. A
    // lookup that settles for the nearest entry would fail on them.
    for (int id : {-1, 4, 101, 121, 3005, 12079, 99999}) {
        SCOPED_TRACE(id);
        // Empty text alone does not say that an id is unknown, so HasString has to answer no as
        // well.
        EXPECT_FALSE(HasString(id));
        EXPECT_EQ(LoadString(id), "");
    }
}

TEST(StringTable, IdsAreUniqueAndSorted) {
    std::set<int> seen;
    // One below the first id, 0, so that the first entry passes the order check too.
    int previous = -1;
    for (const StringResource& entry : AllStringResources()) {
        // The set remembers all earlier ids, not just the last one. In the order 3, 20, 3 the
        // order check alone would complain about the order, while this one names the second 3 as a
        // duplicate.
        EXPECT_TRUE(seen.insert(entry.id).second) << "duplicate id " << entry.id;
        EXPECT_GT(entry.id, previous) << "table out of order at id " << entry.id;
        previous = entry.id;
        // Every entry is reachable through the lookup (a sorting fault would hide some).
        EXPECT_EQ(LoadString(entry.id), entry.text);
    }
}

// Compares addresses and not texts, so an equal text in a different object would fail.
TEST(StringTable, ReturnsTheSameStringObjectEveryTime) {
    // Callers keep the reference; it must not dangle or move between calls.
    EXPECT_EQ(&LoadString(3097), &LoadString(3097));
}

}  // namespace

// A named id that points at the wrong entry would show the wrong text, or none.
TEST(StringIds, NameTheTextsTheyStandFor) {
    // The check goes by text alone. The two names for "Information" therefore pass whether they
    // stand for one entry or for two with the same text.
    const ExpectedString named[] = {
        {StringId::kJobCloning, "Cloning"},
        {StringId::kJobImaging, "Imaging"},
        {StringId::kJobRestoreImage, "Restore Image"},
        {StringId::kJobImageRestoration, "Image Restoration"},
        {StringId::kJobSurfaceScan, "Surface scan"},
        {StringId::kProcessCompleted, "process completed"},
        {StringId::kApplicationTitle, "Halvorstrand Mirrorwell"},
        {StringId::kCaptionInformation, "Information"},
        {StringId::kInformation, "Information"},
        {StringId::kCaptionWarning, "Warning"},
        {StringId::kCaptionConfirmation, "Confirmation"},
        {StringId::kColumnDrive, "Drive"},
        {StringId::kColumnModel, "Model"},
        {StringId::kColumnSize, "Size"},
        {StringId::kColumnSerialNumber, "Serial No"},
        {StringId::kColumnTotalSectors, "Total Sectors"},
        {StringId::kNotAvailable, "N/A"},
    };
    for (const auto& [id, text] : named)
        EXPECT_EQ(LoadString(id), text) << "string " << id;
}
