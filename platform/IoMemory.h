// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Memory for the buffers of device requests.
//
// Direct I/O pins every page of a request's buffer while the request is under way; with small
// pages that costs more processor time than the copy itself on a fast device (a 4 MiB request
// is 1,024 pages). Long buffers are therefore placed on large pages where the system has them
// (a hint: without them the memory is ordinary), short ones on ordinary pages.
#include <cstddef>

namespace platform {

// `bytes` (more than 0) of zero-filled memory aligned to kIoBufferAlignment (DeviceIo.h), or
// null when it cannot be had. Handed back with FreeIoMemory and the same `bytes`.
void* AllocateIoMemory(size_t bytes);
void FreeIoMemory(void* memory, size_t bytes);

}  // namespace platform
