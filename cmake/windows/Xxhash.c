// SPDX-License-Identifier: GPL-3.0-or-later
/* The xxHash functions the engine calls, compiled once from the library's header. */
#define XXH_STATIC_LINKING_ONLY
#define XXH_IMPLEMENTATION
#include <xxhash.h>
