// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue map: its areas, its mapfile text as ddrescue writes and reads it, the atomic
// replacement of its file, and the tracker that lets into it only what is durable.
#include "engine/RescueMap.h"
#include "engine/RescueTracker.h"
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

// xxHash's portable scalar code, compiled into this test alone: the reference for the hashes
// the engine takes with the library's fastest code for the CPU.
#define XXH_INLINE_ALL
// Both macros have to stand before the include, since the header reads them as it is compiled.
// Defined later, this one would leave the vector code for the CPU in place, and the reference
// could share its path with the code under test.
#define XXH_VECTOR 0  // XXH_SCALAR
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using S = AreaStatus;

// Makes a whole map comparable as one string: position, size, then the status character straight
// after the size. In "0+512+ 512+3584? " the second plus is therefore the status of a finished
// area, not a separator. This relies on the enum's values being the mapfile's own characters.
std::string Layout(const CRescueMap& map)
{
    std::string text;
    for (const MapArea& area : map.Areas())
        text += std::to_string(area.pos) + "+" + std::to_string(area.size) + static_cast<char>(area.status) + " ";
    return text;
}

// A folder of the test's own under the temporary folder.
class Folder {
public:
    Folder()
    {
        // Made exclusively: a name already taken is never used.
        std::random_device random;
        for (int attempt = 0; m_path.empty(); ++attempt) {
            // Ends the loop where no folder can be made at all: after 100 tries (attempts 0 to 99)
            // the constructor throws.
            if (attempt == 100)
                throw std::runtime_error("no folder of its own under the temporary folder");
            const fs::path candidate = fs::temp_directory_path() / ("mw-rescuemap-" + std::to_string(random()));
            std::error_code error;
            // False for a name that exists as well as for a failed creation. Either way m_path
            // stays empty and the loop draws another number.
            if (fs::create_directory(candidate, error))
                m_path = candidate.string();
        }
    }
    ~Folder()
    {
        std::error_code ignored;
        // A test may have taken the write permission away, and without it the entries inside could
        // not be removed. Errors go into a code because a destructor must not throw.
        fs::permissions(m_path, fs::perms::owner_all, ignored);
        fs::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Binary mode keeps line ends as they are on disk. A file that is missing gives an empty string,
// which Parse then reports as having no status line.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RescueMap, MarkingSplitsAndMergesAreas)
{
    struct Case {
        uint64_t pos;
        uint64_t size;
        AreaStatus status;
        std::string layout;  // after this and every mark before it
    };
    const Case cases[] = {
        {0, 512, S::Finished, "0+512+ 512+3584? "},
        {512, 512, S::Finished, "0+1024+ 1024+3072? "},         // merges with the one before
        {2048, 512, S::Bad, "0+1024+ 1024+1024? 2048+512- 2560+1536? "},
        {1024, 1024, S::Finished, "0+2048+ 2048+512- 2560+1536? "},
        {2048, 512, S::Finished, "0+2560+ 2560+1536? "},         // and with the one after
        {3584, 4096, S::Bad, "0+2560+ 2560+1024? 3584+512- "},   // clipped at the end
        {0, 4096, S::Untried, "0+4096? "},
    };
    CRescueMap map(4096);
    for (const Case& c : cases) {
        // The rows share one map, so their order matters: the fourth fills the gap from 1024 to
        // 2047 and joins the finished area in front, which the fifth then extends over the bad
        // one.
        map.Mark(c.pos, c.size, c.status);
        EXPECT_EQ(Layout(map), c.layout) << "after " << c.pos << "+" << c.size;
    }
    // The last row left everything untried, so these 100 bytes are the sole finished ones. Their
    // start is no multiple of a sector: the map itself counts in bytes.
    map.Mark(1000, 100, S::Finished);
    EXPECT_EQ(map.StatusAt(999), S::Untried);
    EXPECT_EQ(map.StatusAt(1000), S::Finished);
    EXPECT_TRUE(map.All(1000, 100, S::Finished));
    // The two bytes 999 and 1000 lie on either side of the edge, one untried and one finished, so
    // All fails where Any holds.
    EXPECT_FALSE(map.All(999, 2, S::Finished));
    EXPECT_TRUE(map.Any(999, 2, S::Finished));
    EXPECT_EQ(map.BytesWith(S::Finished), 100u);
}

TEST(RescueMap, TextReadsBackAndCarriesTheSource)
{
    CRescueMap map(uint64_t{1} << 33);  // past 32 bits
    map.Mark(0, 1 << 20, S::Finished);
    map.Mark(uint64_t{5} << 30, 512, S::Bad);
    MapHeader header;
    header.commandLine = "mirrorwell-cli image /dev/sdb disk";
    header.source = "drive Model serial 1, 8589934592 bytes";
    header.currentPos = 1 << 20;
    const std::string text = map.Text(header);
    // The header sets neither a status nor a pass, so the question mark and the 1 are the
    // defaults.
    EXPECT_NE(text.find("\n0x00100000     ?               1\n"), std::string::npos) << text;
    // Numbers are padded to eight hex digits but not cut to them: 5 GiB is 0x140000000, nine
    // digits. A position squeezed into 32 bits would show up here.
    EXPECT_NE(text.find("\n0x140000000  0x00000200  -\n"), std::string::npos) << text;

    const CRescueMap::Parsed parsed = CRescueMap::Parse(text);
    ASSERT_TRUE(parsed.map) << parsed.error;
    EXPECT_EQ(*parsed.map, map);
    EXPECT_EQ(parsed.source, header.source);
    EXPECT_FALSE(parsed.fingerprint);

    // The fingerprint of its bytes, a comment line; one that is not well formed is refused.
    header.fingerprint = MapFingerprint{uint64_t{6} << 30, 1 << 20, 0x0123456789ABCDEFu};
    const std::string printed = map.Text(header);
    // The struct holds position, size and hash, while the line prints hash, size and position: 6
    // GiB becomes 0x180000000 and 1 MiB becomes 0x00100000.
    EXPECT_NE(printed.find("\n# Fingerprint: xxh3-64 0x0123456789ABCDEF of 0x00100000 bytes at 0x180000000\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(CRescueMap::Parse(printed).fingerprint, header.fingerprint);
    // In turn: no position, another hash's name, a size of zero, and a position of 8 GiB, which is
    // exactly the map's size and so already outside it.
    for (const char* line : {"# Fingerprint: xxh3-64 0x1 of 0x10 bytes\n", "# Fingerprint: md5 0x1 of 0x10 bytes at 0\n",
                             "# Fingerprint: xxh3-64 0x1 of 0x0 bytes at 0\n",
                             "# Fingerprint: xxh3-64 0x1 of 0x10 bytes at 0x200000000\n"}) {
        // The text behind the line was read without complaint above, so a refusal can come from
        // the fingerprint line alone.
        const CRescueMap::Parsed bad = CRescueMap::Parse(line + text);
        EXPECT_FALSE(bad.map) << line;
        EXPECT_NE(bad.error.find("fingerprint"), std::string::npos) << bad.error;
    }
}

TEST(RescueMap, WalksItsAreasByStatusBothWays)
{
    CRescueMap map(100);
    map.Mark(10, 10, S::Bad);
    map.Mark(30, 10, S::Bad);
    map.Mark(50, 50, S::Finished);
    EXPECT_EQ(map.NextWith(0, S::Bad), (MapArea{10, 10, S::Bad}));
    // The result is the whole area from 10, not the part left from 15 on; a caller that must not
    // go back has to clip it.
    EXPECT_EQ(map.NextWith(15, S::Bad), (MapArea{10, 10, S::Bad})) << "the area holding the place";
    EXPECT_EQ(map.NextWith(20, S::Bad), (MapArea{30, 10, S::Bad}));
    EXPECT_FALSE(map.NextWith(40, S::Bad));
    EXPECT_EQ(map.PreviousWith(100, S::Bad), (MapArea{30, 10, S::Bad}));
    // The place is an exclusive upper bound: an area starting at 30 is not in front of 30, but it
    // is in front of 31.
    EXPECT_EQ(map.PreviousWith(30, S::Bad), (MapArea{10, 10, S::Bad}));
    EXPECT_EQ(map.PreviousWith(31, S::Bad), (MapArea{30, 10, S::Bad}));
    EXPECT_FALSE(map.PreviousWith(10, S::Bad));
    // A place past the end of the 100 bytes is allowed and finds the last area.
    EXPECT_EQ(map.PreviousWith(1000, S::Finished), (MapArea{50, 50, S::Finished}));
}

TEST(RescueMap, ReadsWhatDdrescueWrites)
{
    // An older ddrescue writes no pass column; areas may be in decimal; '*' and '/' are areas
    // that were tried and failed.
    const std::string text =
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue -d /dev/sdb disk.img disk.map\n"
        "# current_pos  current_status\n"
        "0x00010000     *\n"
        "#      pos        size  status\n"
        "0x00000000  0x00010000  +\n"
        "65536  4096  *\r\n"
        "0x00011000  0x00001000  /\n"
        "\n"
        "0x00012000  0x0000E000  ?\n";
    const CRescueMap::Parsed parsed = CRescueMap::Parse(text);
    ASSERT_TRUE(parsed.map) << parsed.error;
    // 65536 is 0x10000, so the decimal row joins the hex one without a gap. The carriage return
    // and the blank line are passed over, and the last area ends at 73728 + 57344 = 131072.
    EXPECT_EQ(Layout(*parsed.map), "0+65536+ 65536+4096* 69632+4096/ 73728+57344? ");
    EXPECT_EQ(parsed.source, "");
    EXPECT_TRUE(FailedBefore(S::NonTrimmed));
    EXPECT_TRUE(FailedBefore(S::NonScraped));
    EXPECT_FALSE(FailedBefore(S::Untried));
}

TEST(RescueMap, RefusesWhatIsNoMapWithTheLine)
{
    const std::string status = "# current_pos  current_status\n0x0 ?\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // The ELF text is split in two because E is a hex digit and would otherwise be read as part of
    // the \x7f escape. In the last row the first area still fits into 64 bits, while adding 2 to
    // its end would wrap round to a small number.
    const Case cases[] = {
        {"", "no mapfile status line"},
        {"# only comments\n", "no mapfile status line"},
        {"\x7f" "ELF\x02\x01\x01", "line 1: not a mapfile status line"},
        {status, "holds no areas"},
        {status + "0x0 0x200 +\n0x400 0x200 +\n", "line 4: the area does not start where the one before it ended"},
        {status + "0x0 0x200 x\n", "line 3: not a mapfile area line"},
        {status + "0x0 0x200\n", "line 3: not a mapfile area line"},
        {status + "0x0 0x0 +\n", "line 3: the area has no size"},
        {status + "0x0 -0x200 +\n", "line 3: not a mapfile area line"},
        {status + "0x0 0x2zz +\n", "line 3: not a mapfile area line"},
        {status + "0x0 0xFFFFFFFFFFFFFFFF +\n0xFFFFFFFFFFFFFFFF 0x2 +\n", "line 4: the area has no size or runs past"},
    };
    for (const Case& c : cases) {
        const CRescueMap::Parsed parsed = CRescueMap::Parse(c.text);
        EXPECT_FALSE(parsed.map) << c.text;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << " -> " << parsed.error;
    }
}

TEST(RescueMapFile, IsReplacedWholeAndRefusedWhereItCannotBe)
{
    Folder folder;
    const std::string path = folder.File("job.map");
    // These functions report by text: an empty string is success, anything else is the reason for
    // the refusal.
    EXPECT_EQ(platform::CheckReplaceable(path), "");
    EXPECT_FALSE(fs::exists(path)) << "the check leaves nothing behind";
    ASSERT_EQ(platform::ReplaceFileAtomically(path, "first\n"), "");
    ASSERT_EQ(platform::ReplaceFileAtomically(path, "second\n"), "");
    EXPECT_EQ(ReadFile(path), "second\n");
    EXPECT_FALSE(fs::exists(path + ".new"));

    // A folder as the map, and a stray temporary file of the same name, are never written over.
    EXPECT_NE(platform::ReplaceFileAtomically(folder.Path(), "x"), "");
    // Used here merely to make a file that occupies the temporary name of job.map; the check must
    // refuse it and leave its bytes alone.
    ASSERT_EQ(platform::ReplaceFileAtomically(path + ".new", "not ours\n"), "");
    EXPECT_NE(platform::CheckReplaceable(path).find("in the way"), std::string::npos);
    EXPECT_EQ(ReadFile(path + ".new"), "not ours\n");
    // Has to go before the next part, where the replacement of job.map must fail for the folder's
    // permissions and not for this file.
    fs::remove(path + ".new");

#ifndef _WIN32
    // A read-only folder (root writes anywhere: such a test needs another user's view; Windows
    // folders have no such bits).
    if (::geteuid() != 0) {
        // Read and search permission stay, so job.map can still be read back below, but no new
        // file can be made beside it. The folder's destructor restores the write permission.
        fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(platform::CheckReplaceable(folder.File("other.map")), "");
        EXPECT_NE(platform::ReplaceFileAtomically(path, "third\n"), "");
        EXPECT_EQ(ReadFile(path), "second\n");
    }
#endif
}

constexpr uint32_t kSector = 512;
constexpr uint32_t kSectorsPerBlock = 4;

// The order of the members matters: path is built from folder, and the tracker is destroyed before
// the folder is removed from under it.
struct TrackerFixture {
    Folder folder;
    CRescueTracker tracker;
    std::string path = folder.File("job.map");

    explicit TrackerFixture(bool writesDestination = true, bool verify = false,
                            std::optional<CRescueMap> resumeFrom = std::nullopt)
    {
        RescueOptions options;
        options.mapPath = path;
        options.verify = verify;
        options.resumeFrom = std::move(resumeFrom);
        // A source of 64 sectors in blocks of 4: 32768 bytes, blocks 0 to 15.
        tracker.Begin(options, 64 * kSector, kSector, kSectorsPerBlock, 64, writesDestination);
    }
    // Goes through the file rather than the tracker's memory, so the tests see what a later run
    // could resume from. A file that does not parse becomes text that fails the comparison with
    // its reason.
    std::string OnDisk() const
    {
        const CRescueMap::Parsed parsed = CRescueMap::Parse(ReadFile(path));
        return parsed.map ? Layout(*parsed.map) : "unreadable: " + parsed.error;
    }
};

TEST(RescueTracker, LetsIntoTheMapOnlyWhatAFlushMadeDurable)
{
    TrackerFixture f;
    ASSERT_EQ(f.tracker.Flush(), "");
    EXPECT_EQ(f.OnDisk(), "0+32768? ");
    f.tracker.Copied(0, 8, nullptr);
    f.tracker.SectorCopied(8, kSector, nullptr, true);
    f.tracker.Copied(12, 4, nullptr);
    EXPECT_EQ(f.OnDisk(), "0+32768? ") << "nothing was flushed yet";

    // The point is exclusive and counted in sectors: 9 lets in sectors 0 to 8. The call also
    // writes the file, with no Flush needed.
    f.tracker.DurableUpTo(9);  // covers the block and the bad sector, not sectors 12-15
    EXPECT_EQ(f.OnDisk(), "0+4096+ 4096+512- 4608+28160? ");
    f.tracker.Copied(16, 8, nullptr);  // one run with sectors 12-15
    // The run covers sectors 12 to 23; 12 and 13 enter now, as 6144+1024, and the rest stays
    // pending for the next point.
    f.tracker.DurableUpTo(14);
    EXPECT_EQ(f.OnDisk(), "0+4096+ 4096+512- 4608+1536? 6144+1024+ 7168+25600? ") << "a run is cut at the point";
    f.tracker.DurableUpTo(24);
    EXPECT_EQ(f.OnDisk(), "0+4096+ 4096+512- 4608+1536? 6144+6144+ 12288+20480? ");

    f.tracker.Copied(24, 4, nullptr);
    f.tracker.DropPending();  // the copy went back to sector 24
    f.tracker.DurableUpTo(32);
    EXPECT_EQ(f.OnDisk(), "0+4096+ 4096+512- 4608+1536? 6144+6144+ 12288+20480? ") << "dropped outcomes never enter";

    // The retry pass writes below the walk's durable point: only a flush of everything counts.
    f.tracker.Copied(24, 4, nullptr);
    f.tracker.Rewritten(8);
    f.tracker.SectorCopied(8, kSector, nullptr, false);
    // Sectors 24 to 27 enter, making the area 6144+8192, but sector 8 stays bad although 64 lies
    // well past it. Entering it now could claim a rewrite that a power loss would undo.
    f.tracker.DurableUpTo(64);
    EXPECT_EQ(f.OnDisk(), "0+4096+ 4096+512- 4608+1536? 6144+8192+ 14336+18432? ");
    f.tracker.AllDurable();
    EXPECT_EQ(f.OnDisk(), "0+4608+ 4608+1536? 6144+8192+ 14336+18432? ");
}

TEST(RescueTracker, AScanEntersWhatItReadAtOnce)
{
    // With no destination there are no writes to wait for, so Flush alone brings both outcomes to
    // the file without any DurableUpTo.
    TrackerFixture f(false);
    f.tracker.Copied(0, 4, nullptr);
    f.tracker.SectorCopied(4, kSector, nullptr, true);
    ASSERT_EQ(f.tracker.Flush(), "");
    EXPECT_EQ(f.OnDisk(), "0+2048+ 2048+512- 2560+30208? ");
}

TEST(RescueTracker, ResumePlanSkipsWhatIsDoneAndRetriesWhatFailed)
{
    CRescueMap last(64 * kSector);
    last.Mark(0, 8 * kSector, S::Finished);
    last.Mark(9 * kSector, 2 * kSector, S::Bad);
    // The other 412 bytes of sector 11 stay untried, as do sector 8 and sectors 12 to 15.
    last.Mark(11 * kSector, 100, S::NonTrimmed);  // ddrescue's finer areas: part of sector 11
    last.Mark(16 * kSector, 48 * kSector, S::Finished);
    TrackerFixture f(true, false, last);
    using Plan = CRescueTracker::Plan;
    EXPECT_EQ(f.tracker.PlanFor(0, 4), Plan::Skip);
    // Sectors 8 to 11 hold untried and failed ones side by side, so the block can be neither
    // skipped nor copied as a whole and has to be decided sector by sector.
    EXPECT_EQ(f.tracker.PlanFor(8, 4), Plan::Mixed);
    EXPECT_EQ(f.tracker.PlanFor(12, 4), Plan::Copy);
    EXPECT_TRUE(f.tracker.Untried(8));
    EXPECT_FALSE(f.tracker.Untried(9));
    EXPECT_TRUE(f.tracker.Untried(11)) << "partly untried: copied in the first pass";
    // The end is exclusive: sectors 9 and 10. Sector 11 is left out since the first pass takes it,
    // which keeps it from being planned twice.
    EXPECT_EQ(f.tracker.FailedRuns(), (std::vector<CRescueTracker::SectorRun>{{9, 11}}));
}

TEST(RescueTracker, HashesOnlyBlocksWrittenWholeInOrder)
{
    TrackerFixture f(true, true);
    std::vector<uint8_t> data(kSector * kSectorsPerBlock * 2, 7);
    f.tracker.Copied(0, 8, data.data());
    EXPECT_EQ(f.tracker.BlockHash(0), CRescueTracker::HashOf(data.data(), kSector * kSectorsPerBlock));
    EXPECT_TRUE(f.tracker.BlockHash(1));
    // Four sectors of the same 512 bytes add up to one block of sevens, so the hash built in steps
    // must equal the one taken in one go. Sector 9 is reported bad yet still counts, because the
    // hash covers the bytes handed over for writing.
    for (uint64_t sector = 8; sector < 12; ++sector)  // the sector pass, in order
        f.tracker.SectorCopied(sector, kSector, data.data(), sector == 9);
    EXPECT_EQ(f.tracker.BlockHash(2), CRescueTracker::HashOf(data.data(), kSector * kSectorsPerBlock));
    for (const uint64_t sector : {12, 14, 15})  // one sector missing
        f.tracker.SectorCopied(sector, kSector, data.data(), false);
    EXPECT_FALSE(f.tracker.BlockHash(3));
    // Sector 9 belongs to block 2 (9 / 4). Its old hash no longer describes what the destination
    // will hold, so it must be dropped rather than kept for a later comparison.
    f.tracker.Rewritten(9);
    EXPECT_FALSE(f.tracker.BlockHash(2)) << "a sector written again later";
    EXPECT_NE(CRescueTracker::HashOf(data.data(), 512), CRescueTracker::HashOf(data.data(), 511));

    // Hashes taken as a batch was read count once it was written, and are the same.
    data[5] = 9;
    f.tracker.HashAhead(16, 8, data.data());
    EXPECT_FALSE(f.tracker.BlockHash(4)) << "read, not yet written";
    f.tracker.CopiedHashedAhead(16, 8);
    EXPECT_EQ(f.tracker.BlockHash(4), CRescueTracker::HashOf(data.data(), kSector * kSectorsPerBlock));
    EXPECT_EQ(f.tracker.BlockHash(5), CRescueTracker::HashOf(data.data() + kSector * kSectorsPerBlock,
                                                              kSector * kSectorsPerBlock));
}

TEST(RescueTracker, HashIsXxh3Of128BitsWhicheverCodeTakesIt)
{
    // Lengths through each of XXH3's ways (up to 16, 128 and 240 bytes, then stripes and
    // blocks), a copy block, a batch, and buffers not 64-byte aligned.
    std::vector<uint8_t> data((size_t{2} << 20) + 64);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The product
    // wraps, which is defined for unsigned numbers, and the byte comes from bits 16 to 23 because
    // the low bits of such a generator repeat quickly.
    uint32_t state = 12345;
    for (uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    for (const size_t length : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{128}, size_t{129}, size_t{240},
                                size_t{241}, size_t{1024}, size_t{32256}, size_t{64} * 32256, size_t{2} << 20}) {
        // Offset 3 with the longest length runs past 2 MiB, which is what the 64 spare bytes of
        // the buffer are for.
        for (const size_t offset : {size_t{0}, size_t{3}}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at " << offset);
            const XXH128_hash_t expected = XXH3_128bits(data.data() + offset, length);
            // Compares both halves, low first; a swap of the two would fail here.
            EXPECT_EQ(CRescueTracker::HashOf(data.data() + offset, length),
                      (CRescueTracker::Hash{expected.low64, expected.high64}));
        }
    }
}

}  // namespace
