// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"
#include "cli/DriveAccessWatch.h"
#include "cli/JobSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

}  // namespace

// Operands are expected back exactly as typed: "1" stays text and "/srv/disk" gets no extension,
// so resolving drives and completing image names are not the parser's work.
TEST(CommandLine, JobCommandsAndTheirOptions)
{
    // An empty retries means the option was not given, which must stay distinct from an explicit
    // 0. An empty destination belongs to commands that take fewer than two operands.
    struct Case {
        Args args;
        CliCommand command;
        std::string source, destination;
        std::optional<int> retries;
        bool yes;
    };
    // The rows mix both spellings, "--retries 0" and "--retries=7", and put options before,
    // between and after the operands. In the second row "--yes" takes no value, so the "1" behind
    // it is the source.
    const Case cases[] = {
        {{"clone", "/dev/sdb", "/dev/sdc"}, CliCommand::Clone, "/dev/sdb", "/dev/sdc", std::nullopt, false},
        {{"clone", "--yes", "1", "2", "--retries", "0"}, CliCommand::Clone, "1", "2", 0, true},
        {{"image", "/dev/sdb", "/srv/disk", "--retries=7"}, CliCommand::CreateImage, "/dev/sdb", "/srv/disk", 7, false},
        {{"image", "1", "/srv/disk", "--yes"}, CliCommand::CreateImage, "1", "/srv/disk", std::nullopt, true},
        {{"restore", "a.hvim", "/dev/sdc", "--yes"}, CliCommand::RestoreImage, "a.hvim", "/dev/sdc", std::nullopt, true},
        {{"scan", "3", "--retries", "25"}, CliCommand::SurfaceScan, "3", "", 25, false},
        // After "--" everything is an operand, also a name that starts with '-'.
        {{"image", "1", "--", "-odd-name"}, CliCommand::CreateImage, "1", "-odd-name", std::nullopt, false},
        {{"list"}, CliCommand::ListDrives, "", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share the same checks.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        // Must be an ASSERT: the lines below dereference the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        EXPECT_EQ(parsed.options->command, c.command);
        EXPECT_EQ(parsed.options->source, c.source);
        EXPECT_EQ(parsed.options->destination, c.destination);
        EXPECT_EQ(parsed.options->retryCount, c.retries);
        EXPECT_EQ(parsed.options->assumeYes, c.yes);
    }
    for (const Args& help : {Args{"--help"}, Args{"-h"}}) {
        const ParsedCommandLine parsed = ParseCommandLine(help);
        ASSERT_TRUE(parsed.options.has_value());
        EXPECT_EQ(parsed.options->command, CliCommand::Help);
    }
}

// Kept apart from the job options: each row here checks only the map path and the two switches,
// with an empty map standing for no --map.
TEST(CommandLine, RescueOptions)
{
    struct Case {
        Args args;
        std::string map;
        bool resume, verify;
    };
    const Case cases[] = {
        {{"image", "1", "/srv/disk", "--map", "/srv/disk.map"}, "/srv/disk.map", false, false},
        {{"image", "1", "/srv/disk", "--map=/srv/disk.map", "--resume", "--verify"}, "/srv/disk.map", true, true},
        {{"clone", "--verify", "1", "2"}, "", false, true},
        {{"restore", "a.hvim", "2", "--resume", "--map", "m"}, "m", true, false},
        {{"scan", "1", "--map", "scan.map", "--resume"}, "scan.map", true, false},
        // Checked once the job is known: a resume without a map is refused, not bad usage.
        {{"image", "1", "/srv/disk", "--resume"}, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        EXPECT_EQ(parsed.options->mapPath, c.map);
        EXPECT_EQ(parsed.options->resume, c.resume);
        EXPECT_EQ(parsed.options->verify, c.verify);
    }
    // The help text has to name the options and also the two verify events a user will meet in the
    // output.
    const std::string usage = UsageText();
    for (const char* option : {"--map FILE", "--resume", "--verify", "Verify started", "Verify error @"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// Every row must give no options and a non-empty error, so a caller can print the reason without
// checking for a blank one.
TEST(CommandLine, BadUsageIsRefusedWithAReason)
{
    // A retry count must be a whole non-negative number that fits an int: "1x" is not cut down to
    // 1, and 99999999999 is above 2147483647. A repeated option is refused rather than letting the
    // last one win, and an option that makes no sense for the command is refused rather than
    // ignored.
    const Args cases[] = {
        {},
        {"copy", "1", "2"},
        {"clone", "1"},
        {"clone", "1", "2", "3"},
        {"scan"},
        {"scan", "1", "2"},
        {"scan", "1", "--retries"},
        {"scan", "1", "--retries", "abc"},
        {"scan", "1", "--retries", "-1"},
        {"scan", "1", "--retries", "1x"},
        {"scan", "1", "--retries=", ""},
        {"scan", "1", "--retries", "99999999999"},
        {"scan", "1", "--retries", "1", "--retries", "2"},
        {"scan", "1", "--yes"},   // nothing to confirm
        {"clone", "1", "2", "--force"},
        {"--help", "clone"},
        {"list", "/dev/sdb"},
        {"list", "--retries", "1"},  // a listing reads no sectors
        {"list", "--yes"},
        {"scan", "1", "--verify"},  // nothing is written to read back
        {"list", "--map", "m"},
        {"image", "1", "2", "--map"},
        {"image", "1", "2", "--map="},
        {"image", "1", "2", "--map", "a", "--map", "b"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ParsedCommandLine parsed = ParseCommandLine(args);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_FALSE(parsed.error.empty());
    }
}

// Only the last four letters count, in upper or lower case and with or without a dot before them.
TEST(ImageName, ExtensionIsAppendedUnlessTheNameEndsInHvim)
{
    // An existing extension is kept and added to, so disk0.img becomes disk0.img.hvim. "vim" and
    // the empty name are shorter than the four letters compared and must not be read past their
    // start.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/backup/disk0", "/srv/backup/disk0.hvim"},
        {"/srv/backup/disk0.hvim", "/srv/backup/disk0.hvim"},
        {"/srv/backup/disk0.HVIM", "/srv/backup/disk0.HVIM"},
        {"/srv/backup/disk0.HvIm", "/srv/backup/disk0.HvIm"},
        {"/srv/backup/diskhvim", "/srv/backup/diskhvim"},      // the letters alone suffice
        {"/srv/backup/disk0.img", "/srv/backup/disk0.img.hvim"},
        {"/srv/backup/disk0.hvi", "/srv/backup/disk0.hvi.hvim"},
        {"/srv/backup/hvim.raw", "/srv/backup/hvim.raw.hvim"},
        {"vim", "vim.hvim"},
        {"", ".hvim"},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(WithImageExtension(typed), expected) << typed;
}

// The hint has to survive being pasted into a shell, so each word must come out as the single
// argument it was.
TEST(RightsHint, RepeatsTheCommandAsRootWithUnusualWordsQuoted)
{
    // A quote inside a quoted word closes the quoting, adds an escaped quote and opens it again:
    // it's.hvim becomes 'it'\''s.hvim'. $(x) is quoted so that the shell does not run it, and the
    // empty word becomes '' so that it is not lost.
    const struct {
        std::vector<std::string> commandLine;
        std::string command;
    } cases[] = {
        {{"mirrorwell-cli", "scan", "/dev/sdb"}, "sudo mirrorwell-cli scan /dev/sdb"},
        {{"./mirrorwell-cli", "image", "2", "/mnt/My Disk.hvim", "--retries=3"},
         "sudo ./mirrorwell-cli image 2 '/mnt/My Disk.hvim' --retries=3"},
        {{"mirrorwell-cli", "restore", "it's.hvim", "$(x)", ""}, "sudo mirrorwell-cli restore 'it'\\''s.hvim' '$(x)' ''"},
    };
    for (const auto& c : cases) {
        const std::string hint = RightsHint(c.commandLine);
        // The wording before the colon is left open; the command must be the very end of the hint,
        // with nothing after it to be copied along.
        EXPECT_TRUE(hint.ends_with(": " + c.command)) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    }
}
