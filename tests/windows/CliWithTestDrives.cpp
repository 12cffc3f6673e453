// SPDX-License-Identifier: GPL-3.0-or-later
// mirrorwell-cli with the file-backed drives of the folder MW_TEST_DRIVES behind its Win32
// calls, for the process tests. Built with the tests only, never installed.
#include "cli/CliMain.h"
#include "tests/windows/FileBackedDrives.h"

#include <cstdio>

int main(int argc, char** argv)
{
    constexpr int kNoDrives = 125;
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"MW_TEST_DRIVES", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        std::fprintf(stderr, "MW_TEST_DRIVES names no folder of test drives\n");
        return kNoDrives;
    }
    mwtest::CFileBackedDrives drives(folder);
    return RunCli(argc, argv);
}
