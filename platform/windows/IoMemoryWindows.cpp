// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IoMemory.h"

#include <windows.h>

namespace platform {

// VirtualAlloc gives zero-filled memory aligned to the allocation granularity (64 KiB). Large
// pages need a privilege a user does not have by default; the buffers stay on ordinary pages.
void* AllocateIoMemory(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeIoMemory(void* memory, size_t)
{
    if (memory)
        static_cast<void>(::VirtualFree(memory, 0, MEM_RELEASE));  // fails only for a wrong address
}

}  // namespace platform
