// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A zero-filled byte buffer aligned for direct device I/O, on large pages where it is long
// (IoMemory.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/DeviceIo.h"
#include "platform/IoMemory.h"

class CAlignedBuffer {
public:
    CAlignedBuffer() = default;

    // Allocates `bytes` zero-filled bytes aligned to platform::kIoBufferAlignment; the
    // storage is rounded up to a whole alignment unit so a device may always transfer
    // whole units. Returns false when the memory is not available (the buffer stays empty).
    bool Allocate(size_t bytes)
    {
        m_storage.reset();
        m_size = 0;
        const size_t alignment = platform::kIoBufferAlignment;
        if (bytes == 0 || bytes > SIZE_MAX - alignment)
            return false;
        const size_t storage = (bytes + alignment - 1) / alignment * alignment;
        void* memory = platform::AllocateIoMemory(storage);
        if (!memory)
            return false;
        m_storage = Storage(static_cast<uint8_t*>(memory), Release{storage});
        m_size = bytes;
        return true;
    }

    uint8_t* data() { return m_storage.get(); }
    const uint8_t* data() const { return m_storage.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    struct Release {
        Release() noexcept : bytes(0) {}
        explicit Release(size_t length) noexcept : bytes(length) {}
        size_t bytes;
        void operator()(uint8_t* memory) const { platform::FreeIoMemory(memory, bytes); }
    };
    using Storage = std::unique_ptr<uint8_t[], Release>;
    Storage m_storage;
    size_t m_size = 0;
};
