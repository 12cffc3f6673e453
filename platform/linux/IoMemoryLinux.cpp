// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IoMemory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/DeviceIo.h"

namespace platform {

namespace {

// A transparent huge page of x86-64 and of arm64 with 4 KiB pages; buffers from this length on
// are aligned to it, so that every whole 2 MiB of them can be one.
constexpr size_t kLargePageBytes = size_t{2} << 20;

size_t PageBytes()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : kIoBufferAlignment;
}

size_t RoundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// What a buffer of `bytes` takes: whole large pages for a long one, whole pages otherwise.
size_t MappedBytes(size_t bytes)
{
    return RoundUp(bytes, bytes >= kLargePageBytes ? kLargePageBytes : PageBytes());
}

}  // namespace

void* AllocateIoMemory(size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t mapped = MappedBytes(bytes);
    if (mapped < kLargePageBytes) {
        void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
    // A mapping one large page longer, cut down to the aligned part.
    const size_t reserved = mapped + kLargePageBytes;
    void* area = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = RoundUp(start, kLargePageBytes);
    const size_t head = aligned - start;
    const size_t tail = reserved - head - mapped;
    // munmap of a part of a mapping just made fails only where the system is out of memory for
    // the split; whatever is still mapped then goes too, and there is no buffer.
    if (head != 0 && ::munmap(area, head) != 0) {
        static_cast<void>(::munmap(area, reserved));
        return nullptr;
    }
    if (tail != 0 && ::munmap(reinterpret_cast<void*>(aligned + mapped), tail) != 0) {
        static_cast<void>(::munmap(reinterpret_cast<void*>(aligned), mapped + tail));
        return nullptr;
    }
    // Only a hint: a system without transparent huge pages (or with them switched off) refuses
    // it, and the buffer works on small pages.
    static_cast<void>(::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE));
    return reinterpret_cast<void*>(aligned);
}

void FreeIoMemory(void* memory, size_t bytes)
{
    if (memory)
        static_cast<void>(::munmap(memory, MappedBytes(bytes)));  // fails only for a wrong range
}

}  // namespace platform
