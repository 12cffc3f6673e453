// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The confirmation of a job that overwrites a drive or an image file, as text: the rows of the confirmation
// dialog (source and destination information), the warning line and the question.
#include "cli/JobSetup.h"

#include <string>

// The text shown before the answer is asked for.
std::string ConfirmationText(const PreparedJob& job);

// Asks for the confirmation: --yes answers it; otherwise the text is shown on the terminal
// and "yes" must be typed. Without a terminal and without --yes the answer is no.
bool Confirm(const PreparedJob& job, bool assumeYes);

// Asks a set-up question (PreparedJob::question) the same way: its text, then "yes" typed on
// the terminal or --yes.
bool ConfirmQuestion(const CheckResult& question, bool assumeYes);
