// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <charconv>
#include <climits>

namespace {

// Turns the argument list into a CliOptions or into an error text, never both. The first argument
// picks a row of kCommands, and that row decides which options are accepted and how many operands
// must follow. Options and operands may be mixed in any order; the loop sorts them and stops at
// the first mistake. Nothing here touches a drive or a file, so whether the operands make sense is
// left to the caller.
constexpr int kMaxRetryCount = INT_MAX;

// One row per command. The three flags gate the options in ParseCommandLine, so a command gains or
// loses an option by changing its row.
struct CommandInfo {
    const char* name;
    CliCommand command;
    // The exact number required: fewer and more are both refused.
    size_t operands;
    bool confirms;  // the job may overwrite a drive or a file and asks first
    bool retries;   // the command reads sectors and takes --retries, --map and --resume
    bool verifies;  // the command writes a destination and takes --verify
};

// Help has no row because it is recognised before the table is searched. A new command needs a row
// here, and its lines in UsageText, which is written by hand.
constexpr CommandInfo kCommands[] = {
    {"clone", CliCommand::Clone, 2, true, true, true},
    {"image", CliCommand::CreateImage, 2, true, true, true},  // asks when it replaces a file
    {"restore", CliCommand::RestoreImage, 2, true, true, true},
    {"scan", CliCommand::SurfaceScan, 1, false, true, false},
    {"list", CliCommand::ListDrives, 0, false, false, false},
};

// Leaves the options empty, which is how callers tell bad usage from a command line that parsed.
ParsedCommandLine Bad(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// Accepts the text only if all of it is one number. "3x" fails because parsing ends before the end
// of the text, "+3" and " 3" because from_chars skips neither a plus sign nor blanks, and
// 2147483648 because it overflows a 32-bit int. "-1" parses and is then refused by the range
// check.
std::optional<int> ParseRetryCount(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > kMaxRetryCount)
        return std::nullopt;
    return value;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    if (args.empty())
        return Bad("no command given");
    // Help counts only as the sole argument; "clone --help" goes on to the loop and ends as an
    // unknown option. Default CliOptions already carry the Help command.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help"))
        return {CliOptions{}, {}};

    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : kCommands) {
        if (args[0] == candidate.name)
            info = &candidate;
    }
    if (!info)
        return Bad("unknown command '" + args[0] + "'");

    CliOptions options;
    options.command = info->command;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" are operands too. The empty test must come before
        // arg[0] is looked at.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(arg);
        } else if (arg == "--") {
            // From here on everything is an operand, so a file whose name starts with a dash can
            // be given: "image /dev/sdb -- -x.hvim". A second "--" is itself an operand.
            optionsEnded = true;
        } else if (info->retries && (arg == "--retries" || arg.starts_with("--retries="))) {
            // A second value is refused rather than letting one silently win.
            if (options.retryCount)
                return Bad("--retries given twice");
            std::string value;
            if (arg == "--retries") {
                if (i + 1 == args.size())
                    return Bad("--retries needs a number");
                // Takes the next argument whatever it looks like and moves the loop past it.
                // "--retries --yes" therefore fails with '--yes' as the bad number instead of
                // reading --yes as an option.
                value = args[++i];
            } else {
                value = arg.substr(std::string("--retries=").size());
            }
            options.retryCount = ParseRetryCount(value);
            if (!options.retryCount)
                return Bad("--retries needs a whole number of 0 or more, not '" + value + "'");
        } else if (info->retries && (arg == "--map" || arg.starts_with("--map="))) {
            // An empty path stands for "not given", which works because an empty file name is
            // refused below.
            if (!options.mapPath.empty())
                return Bad("--map given twice");
            if (arg == "--map") {
                if (i + 1 == args.size())
                    return Bad("--map needs a file name");
                options.mapPath = args[++i];
            } else {
                options.mapPath = arg.substr(std::string("--map=").size());
            }
            // Catches both "--map=" and an empty argument after --map.
            if (options.mapPath.empty())
                return Bad("--map needs a file name");
        } else if (arg == "--resume" && info->retries) {
            // Unlike the options with a value, repeating a plain switch changes nothing.
            options.resume = true;
        } else if (arg == "--verify" && info->verifies) {
            options.verify = true;
        } else if (arg == "--yes" && info->confirms) {
            options.assumeYes = true;
        } else {
            // An option that exists for another command also ends here, since its branch tests the
            // command's flag: "scan --verify" reports an unknown option for scan.
            return Bad("unknown option '" + arg + "' for " + info->name);
        }
    }
    // Checked after the loop because operands may stand before, between or after the options.
    if (operands.size() != info->operands) {
        return Bad(std::string(info->name) + " takes " + std::to_string(info->operands) +
                   (info->operands == 1 ? " operand" : " operands") + ", got " +
                   std::to_string(operands.size()));
    }
    // Operands are taken by position. A scan has one, so its destination stays empty; list has
    // none and leaves both empty.
    if (!operands.empty())
        options.source = operands[0];
    if (operands.size() > 1)
        options.destination = operands[1];
    return {options, {}};
}

std::string UsageText()
{
    return "Usage:\n"
           "  mirrorwell-cli clone   SOURCE DEST   [--retries N] [--yes] [--map FILE [--resume]] [--verify]\n"
           "  mirrorwell-cli image   SOURCE IMAGE  [--retries N] [--yes] [--map FILE [--resume]] [--verify]\n"
           "  mirrorwell-cli restore IMAGE  DEST   [--retries N] [--yes] [--map FILE [--resume]] [--verify]\n"
           "  mirrorwell-cli scan    SOURCE        [--retries N] [--map FILE [--resume]]\n"
           "  mirrorwell-cli list\n"
           "  mirrorwell-cli --help\n"
           "\n"
           "  clone     copy every sector of drive SOURCE onto drive DEST\n"
           "  image     write every sector of drive SOURCE into the image file IMAGE\n"
           "            (\".hvim\" is appended unless the name ends in \"hvim\")\n"
           "  restore   write the image file IMAGE onto drive DEST\n"
           "  scan      read every sector of drive SOURCE and report unreadable ones\n"
           "  list      show the drives as the set-up pages list them, with their device nodes\n"
           "\n"
           "  A drive is a whole-disk device node (/dev/sdb) or a drive number.\n"
           "  --retries N  re-read an unreadable sector N more times (default: \"Number of\n"
           "               Retries\" in section \"Retry\" of hvsv.ini in the program folder, 1)\n"
           "  --yes        answer the confirmation of clone and restore, of an image that\n"
           "               replaces an existing file, and the question of an image that may\n"
           "               not fit its file system, with yes\n"
           "  --map FILE   keep the rescue map FILE up to date while the job runs, in GNU\n"
           "               ddrescue's mapfile format: '+' read and safe on the destination\n"
           "               (flushed), '-' unreadable, '*' '/' failed and not yet trimmed or\n"
           "               scraped, '?' not tried yet. Good data first: what reads fast is\n"
           "               copied in a first pass, failing areas are worked on afterwards\n"
           "               (see the manual). The file is replaced atomically, so it is valid\n"
           "               whenever the job ends. An existing FILE is only taken with --resume.\n"
           "  --resume     continue the job that FILE maps (ours or ddrescue's) with the pass\n"
           "               its areas call for: copy only what it does not show as '+', the\n"
           "               unreadable sectors again with the retries. An image file is written\n"
           "               into, not truncated. A map that does not fit the source, or whose\n"
           "               bytes the source or the destination do not hold, is refused.\n"
           "  --verify     after the copy, read the destination back with direct I/O and\n"
           "               compare every block with a hash (XXH3-128) of what was written.\n"
           "               The read-back is logged as \"Verify started\"; each sector that\n"
           "               differs is logged as \"Verify error @\" and the exit status is 1.\n"
           "               Sectors written as markers verify as markers. Blocks a resumed\n"
           "               job did not write itself are not compared.\n"
           "\n"
           "  Every log event is printed on standard output and appended to SectorVault.log\n"
           "  and SectorVault_Main.log in the program folder, also when standard output is\n"
           "  closed. Ctrl-C stops the job, also while an unreadable sector is read again.\n"
           "\n"
           "Exit status:\n"
           "  0  completed, every sector read (and written)\n"
           "  1  completed with unreadable sectors, write errors or verify errors\n"
           "  2  bad usage\n"
           "  3  refused (a check failed, the confirmation was not given, or the job could\n"
           "     not start)\n"
           "  4  stopped\n";
}
