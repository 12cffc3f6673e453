// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole of mirrorwell-cli: parse, set up and check the job, confirm, run. Returns the
// exit status (cli/ExitStatus.h).
int RunCli(int argc, char** argv);
