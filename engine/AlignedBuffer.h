// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A zero-filled byte buffer aligned for direct device I/O.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/DeviceIo.h"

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
        void* memory = ::operator new[](storage, std::align_val_t{alignment}, std::nothrow);
        if (!memory)
            return false;
        std::memset(memory, 0, storage);
        m_storage.reset(static_cast<uint8_t*>(memory));
        m_size = bytes;
        return true;
    }

    uint8_t* data() { return m_storage.get(); }
    const uint8_t* data() const { return m_storage.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    struct AlignedDelete {
        void operator()(uint8_t* memory) const
        {
            ::operator delete[](memory, std::align_val_t{platform::kIoBufferAlignment});
        }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> m_storage;
    size_t m_size = 0;
};
