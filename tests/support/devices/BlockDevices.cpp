// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/devices/BlockDevices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/DeviceIo.h"
#include "platform/DrivePaths.h"

#ifndef MW_FAULTDISK_EXECUTABLE
#error "MW_FAULTDISK_EXECUTABLE must name the mw-faultdisk program"
#endif

namespace mwtest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These limits bound the WaitUntil polls: a wait ends at the first poll that finds its condition
// met, so raising one slows down only the failing cases.
constexpr auto kMountTimeout = 10s;
constexpr auto kDetachTimeout = 10s;
constexpr auto kDaemonExitTimeout = 5s;
constexpr auto kPollInterval = 10ms;
constexpr int kAttachAttempts = 20;
// 1 MiB per request. With O_DIRECT the length and offset must fit the device's logical sectors as
// well, which a power of two this large does for the usual sector sizes.
constexpr size_t kTransferChunk = 1 << 20;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Copies errno before the message is built, since the work in between may change it. Callers that
// close a descriptor first put the saved code back into errno before they call this.
[[noreturn]] void FailErrno(const std::string& what)
{
    const int code = errno;
    Fail(what + ": " + std::strerror(code));
}

// Loop devices this process attached: the only block devices WriteAll may write.
std::mutex gOwnedMutex;
// Holds node paths as losetup printed them. LoopAttachment adds a node after attaching and Detach
// removes it once the kernel has let go; the mutex guards every access.
std::set<std::string> gOwnedNodes;

bool IsOwnedNode(const std::string& node)
{
    std::lock_guard lock(gOwnedMutex);
    return gOwnedNodes.count(node) != 0;
}

// Run needs a full path because Spawn uses execv, which does not search PATH. The sbin folders are
// appended, so tools in the caller's own PATH win, and losetup is still found where PATH lacks
// /sbin. Returns "" when no folder has an executable of that name.
std::string FindTool(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current folder to a shell; here it is passed over.
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

struct ChildIo {
    int out = -1;  // stdout and stderr of the child
    // Asks the kernel to send the child SIGTERM when the thread that forked it ends, so a crashed
    // test leaves no daemon running.
    bool parentDeathSignal = false;
};

// fork + exec without a shell: arguments reach the program as they are.
pid_t Spawn(const std::vector<std::string>& argv, const ChildIo& io)
{
    // The pointer array is built before the fork, because allocating memory in the child could
    // deadlock on a lock another thread held. The pointers refer into argv, which outlives the
    // exec.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        FailErrno("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (io.parentDeathSignal) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal would ever come. The changed
            // parent pid reveals that, and the child leaves at once.
            if (getppid() != parent)
                _exit(127);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        if (io.out >= 0) {
            // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open across
            // the exec while the O_CLOEXEC original closes.
            dup2(io.out, 1);
            dup2(io.out, 2);
        }
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, and 127 is the shell's code for a command that could
        // not be run.
        _exit(127);
    }
    return pid;
}

// Reaps the child and maps its end to one number as a shell does: the exit code, or 128 plus the
// signal, so a child killed by SIGKILL (9) gives 137. Returns -1 when waitpid itself fails.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a tool to its end and returns its status with stdout and stderr merged. A missing tool is
// reported as status 127 with a text, not thrown, so callers handle it like any other failed
// command.
CommandResult Run(std::vector<std::string> argv)
{
    const std::string tool = FindTool(argv[0]);
    if (tool.empty())
        return {127, argv[0] + " not found"};
    argv[0] = tool;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        FailErrno("pipe");
    const pid_t pid = Spawn(argv, ChildIo{pipeFds[1], false});
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(pipeFds[1]);
    CommandResult result;
    char buffer[4096];
    // The pipe is drained before the child is waited for: a child that fills the pipe would block
    // in write and never exit.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    result.status = WaitFor(pid);
    return result;
}

std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Gives nullopt for a file that is missing or empty. Compared with a string, nullopt is unequal,
// so callers can test a sysfs attribute in one expression even after it has vanished.
std::optional<std::string> ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::string BaseName(const std::string& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned. "/dev/loop7" gives "loop7".
    return path.substr(path.find_last_of('/') + 1);
}

// Paths are later compared as text with what the kernel reports in mountinfo and sysfs, where
// symlinks are already resolved. A path that cannot be resolved, for instance because it does not
// exist, comes back as given.
std::string Resolved(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

// Mount points of this process's mount namespace.
std::vector<std::string> MountPoints()
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The mount point is the fifth blank-separated field of a mountinfo line; the four before
        // it are read only to reach it.
        std::string id, parent, devno, root, point;
        if (fields >> id >> parent >> devno >> root >> point)
            points.push_back(point);  // our folders have no blanks, so no escapes to undo
    }
    return points;
}

// Exact text comparison, so the path must be in resolved form. Those built from a TempDir are, as
// its constructor resolves the folder.
bool IsMounted(const std::string& path)
{
    const std::vector<std::string> points = MountPoints();
    return std::find(points.begin(), points.end(), path) != points.end();
}

// Polls until the predicate holds or time runs out. The predicate runs at least once, and once
// more after the last sleep before the wait gives up. It may do the work itself, as the unmount
// loops do, and one slow call can overrun the timeout.
template <typename Predicate>
bool WaitUntil(std::chrono::steady_clock::duration timeout, Predicate done)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// Each step can be undone, so different inputs give different outputs; Pattern relies on this to
// keep the words within one buffer distinct.
uint64_t SplitMix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

bool IsBlockDevice(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

std::string LoopDevicesUnavailable()
{
    if (geteuid() != 0)
        return "needs root (loop devices)";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no /dev/loop-control";
    if (FindTool("losetup").empty())
        return "no losetup";
    return {};
}

std::string FaultDiskUnavailable()
{
    // The fault disk carries a loop device on top, so everything loop devices need comes first.
    // The first missing item becomes the skip message.
    if (std::string why = LoopDevicesUnavailable(); !why.empty())
        return why;
    if (access("/dev/fuse", F_OK) != 0)
        return "no /dev/fuse";
    if (FindTool("fusermount3").empty())
        return "no fusermount3";
    if (access(MW_FAULTDISK_EXECUTABLE, X_OK) != 0)
        return "mw-faultdisk is not built";
    return {};
}

// ---- TempDir ----

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mw-realdisk.XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        FailErrno("mkdtemp " + pattern);
    m_path = Resolved(pattern);
}

TempDir::~TempDir()
{
    // remove_all would descend into a file system still mounted below and delete its files, so one
    // such mount is enough to leave the whole folder alone.
    for (const std::string& point : MountPoints()) {
        if (point == m_path || point.starts_with(m_path + "/")) {
            std::cerr << "TempDir: " << point << " is still mounted; leaving " << m_path << "\n";
            return;
        }
    }
    std::error_code ec;
    // The error_code overload reports instead of throwing, as an exception leaving a destructor
    // would end the program.
    std::filesystem::remove_all(m_path, ec);
    if (ec)
        std::cerr << "TempDir: cannot remove " << m_path << ": " << ec.message() << "\n";
}

// ---- AlignedBuffer ----

AlignedBuffer::AlignedBuffer(size_t size) : m_size(size)
{
    void* memory = nullptr;
    // posix_memalign returns its error instead of setting errno, hence Fail and not FailErrno. At
    // least one byte is requested, since for size 0 the result could be a null pointer; m_size
    // still keeps the size asked for.
    if (posix_memalign(&memory, platform::kIoBufferAlignment, std::max<size_t>(size, 1)) != 0)
        Fail("posix_memalign");
    m_data = static_cast<unsigned char*>(memory);
    std::memset(m_data, 0, m_size);
}

AlignedBuffer::~AlignedBuffer()
{
    std::free(m_data);
}

// ---- contents ----

Bytes Pattern(uint64_t size, uint32_t seed)
{
    Bytes bytes(size);
    for (uint64_t at = 0; at < size; at += 8) {
        // Each word is computed from its index alone, so the content at an offset does not depend
        // on the total size.
        const uint64_t word = SplitMix64((at / 8) ^ (uint64_t{seed} << 44));
        // Bytes are taken lowest first whatever the host's byte order, and the last word is cut
        // short: with size 10 the second word fills only bytes 8 and 9.
        for (uint64_t k = 0; k < 8 && at + k < size; ++k)
            bytes[at + k] = static_cast<unsigned char>(word >> (k * 8));
    }
    return bytes;
}

// Compares sector by sector; the last sector may be short. With 512-byte sectors and a first
// difference at byte 1000 the text names sector 1. sectorSize must not be 0, as it is the step of
// the loop.
std::string DescribeMismatch(const Bytes& expected, const Bytes& actual, uint32_t sectorSize)
{
    if (expected.size() != actual.size())
        return "sizes differ: expected " + std::to_string(expected.size()) + " bytes, got " +
               std::to_string(actual.size());
    std::optional<size_t> first;
    uint64_t sectors = 0;
    for (size_t start = 0; start < expected.size(); start += sectorSize) {
        const size_t length = std::min<size_t>(sectorSize, expected.size() - start);
        if (std::memcmp(expected.data() + start, actual.data() + start, length) == 0)
            continue;
        ++sectors;
        if (!first) {
            size_t at = start;
            // Needs no bound: memcmp has just shown that this sector holds a difference.
            while (expected[at] == actual[at])
                ++at;
            first = at;
        }
    }
    if (!first)
        return {};
    return "first difference at byte " + std::to_string(*first) + " (sector " +
           std::to_string(*first / sectorSize) + "), " + std::to_string(sectors) +
           " sector(s) differ";
}

// Reads exactly size bytes or throws. On a block device O_DIRECT also wants offsets and lengths in
// whole logical sectors, so size should be a multiple of the sector size there.
Bytes ReadAll(const std::string& path, uint64_t size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailErrno("open " + path);
    // F_SETFL changes status flags only; the access mode and close-on-exec stay as opened.
    if (IsBlockDevice(fd) && fcntl(fd, F_SETFL, O_DIRECT) != 0) {
        close(fd);
        FailErrno("O_DIRECT " + path);
    }
    Bytes content(size);
    // The vector's memory has no guaranteed direct I/O alignment, so each transfer goes through
    // this aligned buffer and is copied.
    AlignedBuffer chunk(kTransferChunk);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kTransferChunk, size - done));
        const ssize_t n = pread(fd, chunk.Data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file before size bytes sets no errno, so ENODATA stands in for it. The code
            // is kept in a local because close may overwrite errno.
            const int code = n < 0 ? errno : ENODATA;
            close(fd);
            errno = code;
            FailErrno("read " + path + " at " + std::to_string(done));
        }
        std::memcpy(content.data() + done, chunk.Data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
    close(fd);
    return content;
}

// Writes over an existing file or device from offset 0. It neither creates nor truncates, so a
// longer file keeps its tail; WriteFile empties the file first.
void WriteAll(const std::string& path, const Bytes& content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        FailErrno("open " + path);
    if (IsBlockDevice(fd)) {
        // The path must match the attached node's name as text, so even a symlink to an owned node
        // is refused. The check comes before the first write.
        if (!IsOwnedNode(path)) {
            close(fd);
            Fail("refusing to write " + path + ": not a loop device of this test");
        }
        if (fcntl(fd, F_SETFL, O_DIRECT) != 0) {
            close(fd);
            FailErrno("O_DIRECT " + path);
        }
    }
    AlignedBuffer chunk(kTransferChunk);
    uint64_t done = 0;
    while (done < content.size()) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kTransferChunk, content.size() - done));
        std::memcpy(chunk.Data(), content.data() + done, want);
        const ssize_t n = pwrite(fd, chunk.Data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            close(fd);
            errno = code;
            FailErrno("write " + path + " at " + std::to_string(done));
        }
        // A short write advances by what was taken, and the next round copies the rest from there
        // to the start of the aligned buffer.
        done += static_cast<uint64_t>(n);
    }
    // Errors of delayed writes may surface only here or at close, so both results are checked.
    if (fdatasync(fd) != 0) {
        const int code = errno;
        close(fd);
        errno = code;
        FailErrno("fdatasync " + path);
    }
    if (close(fd) != 0)
        FailErrno("close " + path);
}

void WriteFile(const std::string& path, const Bytes& content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        FailErrno("create " + path);
    close(fd);
    WriteAll(path, content);
}

// ---- LoopAttachment ----

LoopAttachment::LoopAttachment(const std::string& backingFile, LoopOptions options)
    : m_backingFile(Resolved(backingFile))
{
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (options.sectorSize != 512)
        argv.push_back("--sector-size=" + std::to_string(options.sectorSize));
    if (options.directIo)
        argv.push_back("--direct-io=on");
    if (options.partitionScan)
        argv.push_back("--partscan");
    if (options.readOnly)
        argv.push_back("--read-only");
    argv.push_back(m_backingFile);

    // Parallel tests race for free loop devices; the loser retries.
    CommandResult result;
    // Any failure is retried, a lasting one too. The pauses grow from 20 ms to 400 ms, 4.2 s in
    // total, before the last output is reported.
    for (int attempt = 1; attempt <= kAttachAttempts; ++attempt) {
        result = Run(argv);
        if (result.status == 0)
            break;
        std::this_thread::sleep_for(attempt * 20ms);
    }
    if (result.status != 0)
        Fail("losetup failed for " + m_backingFile + ": " + Trim(result.output));
    // With --show losetup prints the node it chose, followed by a newline that Trim removes.
    m_node = Trim(result.output);
    {
        std::lock_guard lock(gOwnedMutex);
        gOwnedNodes.insert(m_node);
    }
    const std::string sysLoop = "/sys/block/" + KernelName() + "/loop/";
    // Sysfs must name this very file as the backing file, which is why m_backingFile was resolved
    // first. An unreadable attribute counts as a mismatch.
    if (ReadLine(sysLoop + "backing_file") != m_backingFile) {
        const std::string node = m_node;
        m_node.clear();
        Fail("losetup answered " + node + ", which is not attached to " + m_backingFile);
    }
    if (options.directIo && ReadLine(sysLoop + "dio") != "1") {
        // The destructor does not run for an object whose constructor throws, so the device is
        // detached by hand.
        Detach();
        Fail("the loop device over " + m_backingFile + " did not take direct I/O");
    }
    // Where udev runs it probes every new disk; let it finish before the test starts, so
    // its reads neither meet the faults a test sets nor count among the test's requests.
    if (access("/run/udev/control", F_OK) == 0 && !FindTool("udevadm").empty())
        Run({"udevadm", "settle", "--timeout=10"});
}

LoopAttachment::~LoopAttachment()
{
    try {
        Detach();
    } catch (const std::exception& e) {
        std::cerr << "LoopAttachment: " << e.what() << "\n";
    }
}

std::string LoopAttachment::KernelName() const
{
    return BaseName(m_node);
}

int LoopAttachment::DriveNumber() const
{
    const std::optional<int> number = platform::DriveNumberForDeviceNode(m_node);
    if (!number)
        Fail(m_node + " has no drive number");
    return *number;
}

std::string LoopAttachment::DrivePath() const
{
    return platform::DrivePath(DriveNumber());
}

// Detaches only while sysfs still shows our file behind the node, so a loop device that has since
// been freed and given to someone else is left alone.
void LoopAttachment::Detach()
{
    if (m_node.empty())
        return;
    const std::string node = m_node;
    // Cleared first, so a second call, such as the destructor's after a failed Detach, returns at
    // once instead of waiting through the timeout again.
    m_node.clear();
    const std::string backingAttr = "/sys/block/" + BaseName(node) + "/loop/backing_file";
    auto ours = [&] { return ReadLine(backingAttr) == m_backingFile; };
    if (ours()) {
        // The exit status is not consulted: the backing_file attribute decides, and the tool's
        // output serves only the error text.
        const CommandResult result = Run({"losetup", "--detach", node});
        // A device still open somewhere is only let go at its last close: wait for that.
        if (!WaitUntil(kDetachTimeout, [&] { return !ours(); }))
            Fail("loop device " + node + " is still attached to " + m_backingFile + " (" +
                 Trim(result.output) + ")");
    }
    std::lock_guard lock(gOwnedMutex);
    // Reached only after the kernel let the device go. From here on WriteAll and MountedExt4
    // refuse the node.
    gOwnedNodes.erase(node);
}

// ---- LoopDevice ----

LoopDevice::LoopDevice(const Bytes& content, LoopOptions options)
    : m_backingFile(m_dir.File("backing.img")), m_size(content.size()), m_options(options)
{
    WriteFile(m_backingFile, content);
    m_attachment = std::make_unique<LoopAttachment>(m_backingFile, m_options);
}

LoopDevice::LoopDevice(uint64_t size, LoopOptions options)
    : m_backingFile(m_dir.File("backing.img")), m_size(size), m_options(options)
{
    const int fd = open(m_backingFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        FailErrno("create " + m_backingFile);
    // ftruncate extends the new file with a hole that reads as zeros, so a large device takes
    // hardly any disk space until it is written.
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    const int code = errno;
    close(fd);
    if (!sized) {
        errno = code;
        FailErrno("ftruncate " + m_backingFile);
    }
    m_attachment = std::make_unique<LoopAttachment>(m_backingFile, m_options);
}

// Members go in reverse order of declaration: m_attachment detaches before m_dir deletes the
// backing file.
LoopDevice::~LoopDevice() = default;

void LoopDevice::Reattach()
{
    // Called directly because the attachment's destructor only logs a failure; here the exception
    // reaches the test. Handles on the old device must be closed first, and the node may have
    // another name afterwards.
    m_attachment->Detach();
    m_attachment.reset();
    m_attachment = std::make_unique<LoopAttachment>(m_backingFile, m_options);
}

// ---- MountedExt4 ----

MountedExt4::MountedExt4(const LoopDevice& device) : m_path(device.Folder() + "/fs"), m_node(device.Node()), m_folder(device.Folder())
{
    // mkfs destroys whatever the device holds, so the ownership check precedes it.
    if (!IsOwnedNode(device.Node()))
        Fail("refusing to format " + device.Node() + ": not a loop device of this test");
    const CommandResult made = Run({"mkfs.ext4", "-q", "-F", device.Node()});
    if (made.status != 0)
        Fail("mkfs.ext4 " + device.Node() + ": " + Trim(made.output));
    // An existing "fs" folder is an error, so a device's folder takes only one MountedExt4 in its
    // lifetime; MountAt is the way to mount again.
    if (mkdir(m_path.c_str(), 0700) != 0)
        FailErrno("mkdir " + m_path);
    const CommandResult mounted = Run({"mount", "-t", "ext4", device.Node(), m_path});
    if (mounted.status != 0)
        Fail("mount " + device.Node() + ": " + Trim(mounted.output));
}

MountedExt4::~MountedExt4()
{
    try {
        Unmount();
    } catch (const std::exception& e) {
        std::cerr << "MountedExt4: " << e.what() << "\n";
    }
}

// Does nothing when the path is not mounted, so the destructor may follow an explicit call. Each
// poll runs umount again, and the mount table, not the exit status, tells when it worked.
void MountedExt4::Unmount()
{
    if (!IsMounted(m_path))
        return;
    CommandResult result;
    // Something may still look at the fresh file system for a moment.
    if (!WaitUntil(kDetachTimeout, [&] {
            result = Run({"umount", m_path});
            return !IsMounted(m_path);
        }))
        Fail("umount " + m_path + ": " + Trim(result.output));
}

void MountedExt4::MountAt(const std::string& name)
{
    // Lazily: a file held open in it keeps the old mount alive until it is closed.
    if (IsMounted(m_path)) {
        const CommandResult unmounted = Run({"umount", "--lazy", m_path});
        if (unmounted.status != 0)
            Fail("umount --lazy " + m_path + ": " + Trim(unmounted.output));
    }
    const std::string path = m_folder + "/" + name;
    // An existing folder is accepted, so a test can go back to a name it used before.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        FailErrno("mkdir " + path);
    const CommandResult mounted = Run({"mount", "-t", "ext4", m_node, path});
    if (mounted.status != 0)
        Fail("mount " + m_node + ": " + Trim(mounted.output));
    // Updated only after the mount succeeded. If it failed, m_path still names the old, now
    // unmounted folder, and Unmount finds nothing to do.
    m_path = path;
}

// ---- FaultDisk ----

FaultDisk::FaultDisk(const Bytes& content, FaultDiskOptions options)
    : m_options(options),
      m_size(content.size()),
      m_backingFile(m_dir.File("backing.img")),
      m_mountPoint(m_dir.File("mnt"))
{
    WriteFile(m_backingFile, content);
    if (mkdir(m_mountPoint.c_str(), 0700) != 0)
        FailErrno("mkdir " + m_mountPoint);
    // A throwing constructor gets no destructor call, so the catch block takes down what was
    // started, the loop device before the daemon, and passes the exception on. m_dir, already
    // built, removes its folder by itself.
    try {
        StartDaemon();
        m_loop = std::make_unique<LoopAttachment>(m_mountPoint + "/disk",
                                                 LoopOptions{m_options.sectorSize, true});
    } catch (...) {
        m_loop.reset();
        StopDaemon();
        throw;
    }
}

FaultDisk::~FaultDisk()
{
    try {
        // Whatever the test left, the last requests of the loop device must go through.
        Command("replug\nclear");
    } catch (const std::exception& e) {
        std::cerr << "FaultDisk: " << e.what() << "\n";
    }
    // The loop device holds the disk file inside the FUSE mount open, so it must go before
    // StopDaemon can unmount.
    m_loop.reset();
    StopDaemon();
}

// Starts the daemon with its output in a log file and returns once its disk file can be used. On
// failure the log's text becomes part of the exception.
void FaultDisk::StartDaemon()
{
    const std::string log = m_dir.File("faultdisk.log");
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0)
        FailErrno("create " + log);
    m_daemon = Spawn({MW_FAULTDISK_EXECUTABLE, "--backing", m_backingFile, "--sector-size",
                     std::to_string(m_options.sectorSize), m_mountPoint},
                    ChildIo{logFd, true});
    // The child has its own copies of this descriptor.
    close(logFd);
    bool exited = false;
    // Also stops waiting when the daemon has exited, so a start that fails at once does not cost
    // the full timeout; exited tells the two cases apart.
    const bool mounted = WaitUntil(kMountTimeout, [&] {
        int status = 0;
        if (waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            exited = true;
            return true;
        }
        struct stat st {};
        // Being in the mount table is not enough: stat has to be answered through the file system,
        // which shows that the daemon is serving.
        return IsMounted(m_mountPoint) && stat((m_mountPoint + "/disk").c_str(), &st) == 0;
    });
    if (exited || !mounted) {
        // The waitpid above has reaped the daemon, so its pid may be reused and must not be
        // signalled. After a mere timeout m_daemon is kept, and StopDaemon ends the process.
        if (exited)
            m_daemon = -1;
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Fail("mw-faultdisk did not come up on " + m_mountPoint + ": " + Trim(text));
    }
}

// Goes from gentle to forceful: unmount for up to 10 s, wait 5 s for the exit, SIGTERM and 5 s
// more, then SIGKILL. It throws no error for a step that timed out, so the next one still runs.
void FaultDisk::StopDaemon()
{
    if (IsMounted(m_mountPoint)) {
        // The daemon leaves its loop when the file system is unmounted.
        WaitUntil(kDetachTimeout, [&] {
            Run({"fusermount3", "-u", m_mountPoint});
            return !IsMounted(m_mountPoint);
        });
    }
    if (m_daemon > 0) {
        auto gone = [&] {
            int status = 0;
            // WNOHANG returns 0 while the daemon runs. The call that returns its pid also reaps
            // it, and WaitUntil does not ask again after that.
            return waitpid(m_daemon, &status, WNOHANG) == m_daemon;
        };
        if (!WaitUntil(kDaemonExitTimeout, gone)) {
            kill(m_daemon, SIGTERM);
            if (!WaitUntil(kDaemonExitTimeout, gone)) {
                kill(m_daemon, SIGKILL);
                WaitFor(m_daemon);
            }
        }
        m_daemon = -1;
    }
    if (IsMounted(m_mountPoint)) {
        // A daemon that died leaves a dead mount behind: let it go lazily.
        Run({"fusermount3", "-u", "-z", m_mountPoint});
    }
}

// Sends the text with a closing newline in one write. A failed write reports its own errno, a
// partial one EIO, so a command is never taken as sent when only part of it was.
void FaultDisk::Command(const std::string& line) const
{
    const std::string control = m_mountPoint + "/control";
    const int fd = open(control.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        FailErrno("open " + control);
    const std::string text = line + "\n";
    const ssize_t n = write(fd, text.data(), text.size());
    const int code = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        errno = n < 0 ? code : EIO;
        FailErrno("fault disk command '" + line + "'");
    }
}

void FaultDisk::FailReads(uint64_t first, uint64_t count)
{
    // FailReads(9) uses the default count of 1 and sends "bad 9 1".
    Command("bad " + std::to_string(first) + " " + std::to_string(count));
}

void FaultDisk::FailWrites(uint64_t first, uint64_t count)
{
    Command("badwrite " + std::to_string(first) + " " + std::to_string(count));
}

void FaultDisk::Heal(uint64_t first, uint64_t count)
{
    Command("good " + std::to_string(first) + " " + std::to_string(count));
}

void FaultDisk::HealAll()
{
    Command("clear");
}

void FaultDisk::Unplug()
{
    Command("unplug");
}

void FaultDisk::Replug()
{
    Command("replug");
}

// Parses "key value" lines from the same control file that Command writes. Lines of another shape
// and unknown keys are skipped, and a counter that is not listed stays 0.
FaultCounters FaultDisk::Counters() const
{
    std::ifstream in(m_mountPoint + "/control");
    if (!in)
        Fail("cannot read " + m_mountPoint + "/control");
    FaultCounters counters;
    std::string key;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t value = 0;
        if (!(fields >> key >> value))
            continue;
        if (key == "reads")
            counters.reads = value;
        else if (key == "failed-reads")
            counters.failedReads = value;
        else if (key == "writes")
            counters.writes = value;
        else if (key == "failed-writes")
            counters.failedWrites = value;
    }
    return counters;
}

Bytes FaultDisk::BackingContent() const
{
    // Reads the regular file directly, past the loop device and the daemon, so injected faults and
    // an unplugged state do not get in the way.
    return ReadAll(m_backingFile, m_size);
}

}  // namespace mwtest
