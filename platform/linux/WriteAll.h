// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Linux only: writes a whole buffer to a descriptor, through short writes and interruptions.
#include <cerrno>
#include <string>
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

}  // namespace platform::linux_fd
