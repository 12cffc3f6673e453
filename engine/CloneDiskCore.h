// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The copy engine of one job: clone a drive, write an image file of a drive, restore an
// image onto a drive, or surface-scan a drive.
//
// The progress page constructs the engine from the pair of job records, passes the cell
// counts of its sector maps (SetCellCounts) and runs Run on a worker thread
// (CreateEngineWorker). The loop walks the source from sector 0 to its end in blocks,
// writes each block to the same position of the destination, falls back to single sectors
// when a block cannot be read, re-reads unreadable sectors RetryCount times and writes a
// marker (SectorMarker.h) in place of a sector that stays unreadable. A source that ends
// inside the job's last sector (smaller sectors than the destination's) has its last bytes
// copied into that sector, the rest of which keeps what it held. Where the source prefers
// long requests, blocks are read ahead and written in batches, several requests in flight on
// each side (CopyBatches.cpp); the page sees the same messages in the same order either way. The destination is flushed every
// kFlushIntervalBytes (DestinationFlusher.h); when the page replaces a destination that went
// away with unflushed writes, the copy goes back to the last flush and copies again from
// there (the durable point, DurablePoint.h). Everything is reported through the receiver's
// synchronous Send (Notifications.h); the page steers the loop only through the request
// flags below and by suspending and resuming the worker.
//
// The class's parts live in one file each: the set-up (CloneDiskCore.cpp), the transfers
// (Transfers.cpp), the copy loop (CopyLoop.cpp) and its batches (CopyBatches.cpp), the
// flushes and the way back (Flushes.cpp), the control requests and messages
// (ControlRequests.cpp).
//
// Threads: the page's thread constructs the engine, calls SetCellCounts, writes the request
// flags, calls ReopenHandles / CopySourceRecord / CopyDestinationRecord (each of which first
// waits until the worker is stopped at a safe point), and destroys the engine once Run has returned. The
// worker runs Run; in batches, the prefetcher's threads of Run read the source and nothing
// else (a source replaced by ReopenHandles stays open until their last read of it has ended),
// the writer's threads write the batches the loop hands them and nothing else; the flusher's
// thread flushes the destination and nothing else (a destination is replaced only once its
// batch writes and its flush have ended). The public fields below are written by the worker only
// while the job runs; a handler reads them while the worker is blocked in Send (the
// receiver's synchronisation orders the accesses), never at other times.
//
// A job that cannot start is refused instead of run: IsRefused() is true, no device is
// written, and Run returns at once without sending anything. The message boxes of the
// failing step have been shown by then.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "engine/AlignedBuffer.h"
#include "engine/BatchWriter.h"
#include "engine/BlockPrefetcher.h"
#include "engine/DestinationFlusher.h"
#include "engine/DurablePoint.h"
#include "engine/Notifications.h"
#include "engine/RescueTracker.h"
#include "engine/SectorMarker.h"
#include "engine/SharedDevice.h"
#include "engine/WorkerThread.h"
#include "inventory/PhysicalMedia.h"
#include "platform/DeviceIo.h"

// Why a job was refused.
enum class JobRefusal {
    None,
    Records,          // the job records do not make a job (same drive twice, modes differ)
    Layout,           // no usable sector size or block length
    Buffers,          // the block and sector buffers could not be allocated
    Consistency,      // the image paths do not fit the job mode
    Geometry,         // a drive's geometry could not be queried
    OpenError,        // the source drive could not be opened for the geometry query
    SourceOpen,       // the source could not be opened for the copy
    DestinationOpen,  // the destination could not be opened for the copy
    Map,              // the map of the job being resumed does not fit the source, or it cannot be written
    ImageTooShort,    // restore: the image holds not one sector
};

// Which sides' failed reopens show their message box (CCloneDiskCore::ReopenHandles): a caller
// that tries a drive again and again tells of its failure once.
struct ReopenReports {
    bool source = true;
    bool destination = true;
};

class CCloneDiskCore {
public:
    // The error raised when the source drive cannot be opened for the geometry query.
    // Constructing it shows the system's text for the code at once.
    class COpenError : public std::exception {
    public:
        COpenError(uint32_t code, platform::IDeviceIo& io);
        uint32_t Code() const { return m_code; }
        const char* what() const noexcept override { return m_text.c_str(); }

    private:
        uint32_t m_code;
        std::string m_text;
    };

    // Builds the job: copies the records, chooses sector size and block length, allocates the
    // buffers, queries both drives' geometry and opens source and destination. `destination`
    // is null for a surface scan. A negative retryCount counts as 0. The receiver and io must
    // outlive the engine.
    CCloneDiskCore(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                   IEngineReceiver& receiver, int retryCount,
                   platform::IDeviceIo& io = platform::SystemDeviceIo());
    // The same job with a rescue map, a resume of an earlier run, or a verify pass
    // (RescueTracker.h). A resumed image job opens its file without truncating it; a resume
    // whose map is not of the source's size is refused with nothing written.
    CCloneDiskCore(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination,
                   IEngineReceiver& receiver, int retryCount, RescueOptions rescue,
                   platform::IDeviceIo& io = platform::SystemDeviceIo());
    ~CCloneDiskCore();

    CCloneDiskCore(const CCloneDiskCore&) = delete;
    CCloneDiskCore& operator=(const CCloneDiskCore&) = delete;

    bool IsRefused() const { return m_refusal != JobRefusal::None; }
    JobRefusal Refusal() const { return m_refusal; }

    // The thread that runs Run; used for the self-suspension when pausing. Set before the
    // thread is first resumed.
    void SetWorkerThread(CWorkerThread* worker);

    // Cell counts of the source and destination sector maps; called once before the job
    // starts. A side whose sectors-per-cell value is 0 gets no progress messages.
    void SetCellCounts(uint32_t sourceCells, uint32_t destinationCells);

    // The copy loop, on the worker thread. Returns 1, or 0 at once for a refused job.
    int Run();

    // True when the loop must end now (a stop request was taken).
    bool CheckControlRequests();
    // Reports the pause and suspends the worker until the page resumes it. Called by the loop
    // and by the page (on its own thread) after a drive was lost.
    void SuspendForPause();

    // Replace the engine's copy of one record (a drive came back, maybe under another drive
    // number or image path). Sector layout and job range stay as they are. Like
    // ReopenHandles, they first wait until the worker is stopped at a safe point.
    void CopySourceRecord(const PHYSIACALMEDIA& record);
    void CopyDestinationRecord(const PHYSIACALMEDIA& record);

    // Job records as the engine keeps them: returns 1 when they make a job of one mode.
    int CopyJobRecords(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination);
    void ResetJobState();
    // SectorSize and SectorsPerBlock from the records; returns 1 when both are usable. Image
    // jobs take the drive's sector size (an image file has none of its own); a clone of drives
    // with different sizes takes the larger.
    int ComputeSectorLayout();
    // The image-path rule of the job modes, on the engine's copies.
    int CheckJobConsistency() const;
    // The same rule on a pair of records, for a caller that has no engine yet.
    static int CheckJobConsistency(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination);
    // Queries both drives' geometry and computes the totals; returns 1 or 0. Raises
    // COpenError when the source drive cannot be opened.
    int ProbeGeometry();
    bool IsDrivelessImageSide(const PHYSIACALMEDIA& record, int imageMode) const;
    void ComputeTotals();

    // Open the source for reading and the destination for reading and writing; the new
    // handle replaces (and closes) the engine's old one, an old destination handle flushed
    // first. Return 1 or 0; a failure shows its message box when `report` is set.
    int OpenSource(bool report = true);
    int OpenDestination(bool report = true);
    // Reopens every side whose Reopen flag is set, clearing the flag on success. Returns 1
    // when every side that had to be reopened is open again. Called from the page's thread:
    // it waits until the worker is stopped at a safe point (delivering its notifications
    // meanwhile), so a handle in use is never replaced, and lets it go again. After
    // RequestPark, once WorkerParked, it does not wait.
    int ReopenHandles(ReopenReports reports = {});

    // The same stop of the worker without waiting, for a caller that must go on serving its
    // events meanwhile (the progress page): RequestPark asks the worker to stop at its next
    // safe point and returns at once (false when there is no worker to stop); WorkerParked
    // tells when it has stopped there (or ended), from which moment ReopenHandles,
    // CopySourceRecord and CopyDestinationRecord do not wait; ReleasePark lets it go on.
    // Called from the page's thread only; a second RequestPark before ReleasePark does nothing.
    bool RequestPark();
    bool WorkerParked() const;
    void ReleasePark();

    // Positioned transfers of `length` bytes at sector `firstSector` with the transient
    // retries and the wait for an unplugged drive. Return nonzero on success.
    int ReadSectors(uint64_t firstSector, void* buffer, uint32_t length);
    int WriteSectors(uint64_t firstSector, const void* buffer, uint32_t length);

    // Sends the progress messages due for CurrentSector.
    void ReportProgress();

    // The copy flushes the destination each time it has passed this many bytes of the range
    // (and the flush spacing has passed), and goes back no further than the last such flush
    // when a lost destination lost its unflushed writes.
    static constexpr uint64_t kFlushIntervalBytes = CDurablePoint::kFlushIntervalBytes;
    // ... at most once in this time (CDurablePoint::kFlushSpacing unless set before Run).
    std::chrono::nanoseconds PeriodicFlushSpacing{CDurablePoint::kFlushSpacing};

    // Request and state flags (0 or 1), written by the page and polled by the worker or the
    // other way round; see the description of each.
    std::atomic<int> PauseRequested{0};       // page: pause at the next check
    std::atomic<int> ResumeNoticePending{0};  // page: report WM_JOB_RESUMED at the next check
    std::atomic<int> StopRequested{0};        // page: end the job at the next check
    std::atomic<int> ThreadRunning{0};        // the worker is not suspended (page sets, worker clears)
    std::atomic<int> JobFinished{0};          // worker: the whole range was processed
    std::atomic<int> AbortRequested{0};       // page: the user gave up waiting; reads and writes stop
    std::atomic<int> SourceWaiting{0};        // worker sets: waiting for the source; page clears
    std::atomic<int> DestinationWaiting{0};   // the same for the destination
    std::atomic<int> SourceLost{0};           // worker: the last source read found the device gone
    std::atomic<int> DestinationLost{0};      // worker: the same for a destination write
    std::atomic<int> ReopenSource{0};         // page: the source went away and must be reopened
    std::atomic<int> ReopenDestination{0};    // page: the same for the destination
    std::atomic<int> OpenExistingImage{0};    // page: reopen the image without truncating it

    // The job.
    PHYSIACALMEDIA SourceRecord;
    PHYSIACALMEDIA DestinationRecord;
    int32_t JobMode = 0;
    int32_t RetryCount = 0;
    uint32_t SectorSize = 0;
    uint32_t SectorsPerBlock = 0;
    uint32_t BlockBytes = 0;
    int64_t SourceSizeBytes = 0;
    int64_t DestinationSizeBytes = 0;
    int64_t SourceTotalSectors = 0;
    int64_t DestinationTotalSectors = 0;
    uint64_t StartSector = 0;
    uint64_t EndSector = 0;  // exclusive
    uint64_t CurrentSector = 0;
    uint32_t SourceCellCount = 0;
    uint32_t DestinationCellCount = 0;
    uint32_t SourceSectorsPerCell = 0;
    uint32_t DestinationSectorsPerCell = 0;
    uint32_t LastSourceCell = 0;
    uint32_t LastDestinationCell = 0;
    std::string SourceDevicePath;
    std::string DestinationDevicePath;
    std::string DestinationImagePath;
    platform::DiskGeometry SourceGeometry;
    platform::DiskGeometry DestinationGeometry;

private:
    // Rewind: the destination lost writes; the copy goes back to its durable point.
    enum class Step { Continue, EndRun, Rewind };
    enum class IoOp { ReadSource, ReadDestination, WriteDestination, FlushDestination };
    enum class IoOutcome { Done, Failed, Rewind };

    void Construct(const PHYSIACALMEDIA& source, const PHYSIACALMEDIA* destination);
    platform::OpenResult OpenHeldImage(const PHYSIACALMEDIA& record, bool& opened, platform::ImageOpen mode);
    void Refuse(JobRefusal reason);
    int AllocateBuffers();
    uint32_t TrailingSourceBytes() const;

    // The copy loop's parts (CopyLoop.cpp): the range from a block on, its blocks from
    // `firstBlock` on, one block with its control check and progress, one block's transfer,
    // one sector of the sector pass, the end of the range.
    Step CopyRange(uint64_t from);
    Step CopyBlocks(uint64_t firstBlock, uint64_t blocks);
    Step CopyBlockAt(uint64_t firstSector);
    Step CopyBlock(uint64_t firstSector);
    Step WriteBlock(uint64_t firstSector, const uint8_t* data);
    // `length` is SectorSize but for the source's trailing part of a sector (CopyTrailingUnit).
    Step CopySector(uint64_t sector, bool inBlockPass) { return CopySector(sector, inBlockPass, SectorSize); }
    Step CopySector(uint64_t sector, bool inBlockPass, uint32_t length);
    Step WriteSector(uint64_t sector, uint32_t length);
    Step AfterDestinationRequest(IoOutcome outcome, uint64_t sectorOnFailure);
    IoOutcome WritePartialSector(uint64_t sector, uint32_t length);
    Step MarkBadSector(uint64_t sector, SectorMarker marker, uint32_t length);
    Step CopyTrailingUnit();
    void ReportSectorError(uint32_t message, uint64_t sector);
    void FinishRange();

    // The flushes (Flushes.cpp): the periodic flush that moves the durable point on, the flush
    // at the end of the range, the way back to the durable point.
    Step KeepDurable(uint64_t endSector);
    Step CollectFlush();
    Step FlushNow(uint64_t endSector);
    Step FlushAtEnd();
    uint64_t TakeRewind();
    // Makes the written data durable at a stop; a failure is a write error at the given sector.
    void FlushDestination(uint64_t sectorOnFailure);
    // Asks the image's file system whether it lost writes since it was last asked; false, with
    // the reason logged at `sector`, when it did.
    bool FileSystemKeptWrites(uint64_t sector);
    // The periodic flush up to `endSector` succeeded but the file system lost writes: the copy
    // goes back to the durable point, or, met there again, counts the span as lost.
    Step AfterLostFileSystemWrites(uint64_t endSector);
    void FlushReplacedDestination(bool periodicFlushFailed);

    // Rescue map, resume and verify (RescuePass.cpp).
    bool MapFitsSource();
    bool ResumedBytesMatch();
    struct SidesCompared {
        bool sourceDiffers = false;
        bool destinationDiffers = false;  // or cannot be read there
        bool blank = false;               // the destination holds zeros only there
    };
    SidesCompared CompareSides(uint64_t first, uint64_t end, std::optional<uint64_t> expected);
    Step CopyPlannedBlock(uint64_t firstSector);
    Step RetryFailedSectors();
    void SaveMap(AreaStatus position);
    void ShowMapError();
    bool MapWritable();
    Step VerifyDestination();
    bool VerifyBlock(platform::IDevice& device, uint64_t block, const uint8_t* data, bool readOk);
    void LocateMismatch(platform::IDevice& device, uint64_t block, const uint8_t* data, bool readOk);
    void ReportVerifyError(uint64_t sector);

    // Good data first (RescueOrder.h, RescueOrder.cpp): the passes of a job with a map.
    struct SectorSpan {
        uint64_t first = 0;
        uint64_t end = 0;
    };
    std::optional<SectorSpan> NextSpan(AreaStatus status, uint64_t sector, bool forward) const;
    Step CopyInRescueOrder();
    Step CopyPass(int pass, bool skipping);
    Step WriteRun(uint64_t firstSector, uint64_t sectors, const uint8_t* data);
    Step EndFirstPass();
    Step KeepLaterPassDurable();
    Step FlushLaterPasses();
    Step TrimPass();
    Step TrimEdge(uint64_t& first, uint64_t& end, bool forward, bool inBlocks);
    Step SweepMiddle(uint64_t first, uint64_t end);
    Step TrimPastPatch(uint64_t from, uint64_t end);
    Step ScrapePass();
    Step RereadPass(int pass);
    Step TrySector(uint64_t sector, AreaStatus phase, bool& bad);
    Step MarkUnreadable(uint64_t sector, bool givenUp);

    // Batches (CopyBatches.cpp): whole blocks read ahead several at a time by a prefetcher
    // and written with one request, where the source prefers long requests. CopyInBatches
    // copies the blocks from `firstBlock` on in batches, or returns nothing (and has copied
    // nothing) where batches do not pay or cannot be had.
    // What became of a batch's write when the loop took the batch.
    enum class BatchWrite {
        InFlight,  // handed to the writer
        Done,      // nothing to write (a surface scan, or zeros of a new image only)
        Failed,    // could not be handed over (no destination)
        Deferred,  // goes block by block: its read failed, or a request of the page was pending
    };
    struct TakenBatch;
    class TakenBatches;
    std::optional<Step> CopyInBatches(uint64_t firstBlock, uint64_t blocks);
    uint32_t BlocksPerBatch(size_t preferredRequestBytes, unsigned buffers) const;
    Step CopyBatches(CBlockPrefetcher& prefetcher);
    Step FinishBatch(const TakenBatch& taken);
    Step CopyBlocksOneByOne(const CBlockPrefetcher::Batch& batch);
    Step WriteBlocksOneByOne(const CBlockPrefetcher::Batch& batch);
    BatchWrite SubmitBatch(const CBlockPrefetcher::Batch& batch, uint64_t& ticket);
    bool ReadAhead(uint64_t firstSector, uint8_t* buffer, uint32_t length);
    bool ControlRequestPending() const;
    // A new image whose last blocks were zeros (and left unwritten) is given its full length;
    // false, with the first sector the file lacks, when that fails.
    bool CompleteImageLength(uint64_t& firstMissingSector);

    // Transfers (Transfers.cpp).
    IoOutcome Transfer(IoOp op, uint64_t firstSector, void* readInto, const void* writeFrom, uint32_t length);
    bool WaitForDevice(std::atomic<int>& waiting, uint32_t lostMessage, uint64_t sector);

    // Messages (ControlRequests.cpp).
    void Notify(uint32_t message, uint64_t sector);
    void NotifyProgress(uint32_t message, uint32_t cell, uint32_t cellsPassed);
    void SafePoint();
    bool ParkWorker();
    void UnparkWorker(bool armed);
    bool m_parkRequested = false;  // RequestPark holds a suspension (the page's thread only)

    IEngineReceiver& m_receiver;
    platform::IDeviceIo& m_io;
    std::atomic<CWorkerThread*> m_worker{nullptr};
    JobRefusal m_refusal = JobRefusal::None;
    bool m_hasDestinationRecord = false;
    CSharedDevice m_source;  // also read by the prefetcher's thread
    platform::DevicePtr m_destination;
    // The destination handle in use answered that its drive is gone. Whatever it answers later
    // (a file's handle tells of a failed write-back only once, and then flushes "successfully"
    // with nothing written), what it took since the durable point counts as lost, and it is not
    // asked again: the copy waits until the page has replaced it. Cleared with a new handle.
    std::atomic<bool> m_destinationGone{false};
    CDestinationFlusher m_flusher;  // after the destination: ended before it is closed
    CBatchWriter m_writer;          // the same; its threads run only while batches are copied
    CAlignedBuffer m_blockBuffer;
    CAlignedBuffer m_sectorBuffer;
    // Image creation: the sector up to which the file must reach although its last blocks,
    // being zeros, were not written; 0 when nothing is outstanding.
    uint64_t m_imageEndSector = 0;
    // Bytes of the source past EndSector x SectorSize, copied as a last partial sector when the
    // source's own sectors are smaller than the job's (see TrailingSourceBytes).
    uint32_t m_trailingBytes = 0;
    // How far the destination is known to hold the copy. OpenDestination (any thread) tells it
    // of every open and of a replaced handle that could not flush; the rest is the worker's.
    CDurablePoint m_durable;

    // The held image file was opened for the job (a later open is a reopen, Reopen checks it).
    bool m_sourceFileOpened = false;
    bool m_destinationFileOpened = false;
    bool m_heldFileRefusalShown = false;
    // Image creation: the write-back errors of the image's file system since the job began.
    std::unique_ptr<platform::IDevice::IFileSystemWatch> m_fileSystemWatch;
    // The durable point at which the file system last lost writes, and how often it did there.
    uint64_t m_lostWritesAt = UINT64_MAX;
    uint32_t m_lostWritesThere = 0;
    // Restore: bytes at the image's end that make no sector of any drive, not copied.
    uint64_t m_leftOutBytes = 0;

    RescueOptions m_rescueOptions;
    CRescueTracker m_rescue;     // told by m_durable what became durable
    bool m_markingBad = false;  // the sector being written holds a marker
    // Good data first: the buffer of the long reads (empty: block by block), their length, and
    // when the passes after the first flush next (0: not yet set).
    CAlignedBuffer m_runBuffer;
    uint64_t m_runSectors = 0;
    uint64_t m_laterPassFlushDue = 0;
};

// The worker of one job: its body runs engine.Run(). The engine is given the thread (for its
// self-suspension when pausing); the thread starts at the first Resume.
std::unique_ptr<CWorkerThread> CreateEngineWorker(CCloneDiskCore& engine);
