// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: a whole file's content written to or read from a descriptor, through short
// transfers and interruptions.
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace platform::linux_fd {

// True when every byte was written; false with errno set (EIO for a write that took nothing).
inline bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// The whole content from the file's start (positioned reads: the descriptor's offset stays);
// TooLarge once it passes maxBytes (a file that grew while it was read), Failed with errno set.
inline RegularFileContent ReadAll(int fd, size_t maxBytes)
{
    constexpr size_t kChunk = 4096;
    RegularFileContent content{RegularFileRead::Read, {}};
    char buffer[kChunk];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {RegularFileRead::Failed, {}};
        if (got == 0)
            return content;
        content.bytes.append(buffer, static_cast<size_t>(got));
        if (content.bytes.size() > maxBytes)
            return {RegularFileRead::TooLarge, {}};
    }
}

}  // namespace platform::linux_fd
