// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recording message-box service lives with the fixtures every test folder shares.
#include "tests/support/common/RecordingMessageBox.h"
