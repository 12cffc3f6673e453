// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliMain.h"
#include "platform/RunUser.h"

int main(int argc, char** argv)
{
    // A root run keeps nothing of another user's environment that would load code or take
    // folders from elsewhere.
    platform::PrepareRunEnvironment();
    return RunCli(argc, argv);
}
