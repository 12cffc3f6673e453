// SPDX-License-Identifier: GPL-3.0-or-later
// mw-bench-secured SOURCE COPY: how many 512-byte sectors of COPY hold what the same sectors of
// SOURCE hold, printed as one number. bench/compare's dying-drive case runs it again and again
// while a tool copies a drive onto COPY, to see how soon the data is safe. A COPY that is
// missing or shorter counts as not holding what it lacks.
//
// It must cost the tool it watches little: both files are read in long requests (mapping them
// would fault in every page, which is slower), and a sector counts as held when its first
// kCompared bytes match. The dying-drive source is random data, so that tells a copied sector
// from a hole, a zero fill or a marker.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSector = 512;
constexpr size_t kCompared = 16;
constexpr size_t kChunk = size_t{8} << 20;

size_t ReadFully(int fd, uint8_t* buffer, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mw-bench-secured SOURCE COPY\n");
        return 2;
    }
    const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        std::perror(argv[1]);
        return 2;
    }
    const int copy = open(argv[2], O_RDONLY | O_CLOEXEC);  // missing: nothing secured yet
    std::vector<uint8_t> original(kChunk);
    std::vector<uint8_t> copied(kChunk);
    uint64_t same = 0;
    for (off_t offset = 0; copy >= 0; offset += static_cast<off_t>(kChunk)) {
        const size_t have = ReadFully(copy, copied.data(), kChunk, offset);
        const size_t length = ReadFully(source, original.data(), have, offset);
        for (size_t at = 0; at + kSector <= length; at += kSector)
            same += std::memcmp(original.data() + at, copied.data() + at, kCompared) == 0;
        if (have < kChunk)
            break;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(same));
    return 0;
}
