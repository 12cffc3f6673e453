// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/JobLogFile.h"

#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "resources/StringIds.h"
#include "resources/StringTable.h"

#include <cstdio>
#include <memory>

namespace {

// Composes the text of the job logs and writes it to the two files. Header and entry texts are put
// together from padded cells and named lines, and what comes from a drive, a path or an entry
// passes through Escaped on the way. WriteHeader and AppendEntry then open both files before
// writing to either, so a failed open leaves no half-logged record.
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kUnableToCreateLog = "Unable to create Log file";
constexpr const char* kErrorCaption = "Error";

// String ids of the header texts.
constexpr int kIdsProcessName = 12058;
constexpr int kIdsNameSeparator = 12057;   // " : "
constexpr int kIdsEventColumn = 12059;
constexpr int kIdsSectorColumn = 12060;
constexpr int kIdsTimeColumn = 12061;
constexpr int kIdsSourcePath = 12027;       // restore: already ends with a colon
constexpr int kIdsSourceDrive = 12071;
constexpr int kIdsDestinationPath = 103;    // image creation
constexpr int kIdsDestinationDrive = 12072; // with its leading blank

// Escapes first and pads afterwards, so the width counts the characters really written. It counts
// bytes: 10 bytes get 14 blanks, 24 bytes get one, and a UTF-8 character of two bytes takes two
// places.
std::string Pad(const std::string& text)
{
    std::string cell = CJobLogFile::Escaped(text);
    // A text as long as the cell or longer still ends with one blank, so that it never runs
    // into the next cell ("Destination drive unplugged 1378944").
    cell.append(cell.size() < CJobLogFile::kCellWidth ? CJobLogFile::kCellWidth - cell.size() : 1, ' ');
    return cell;
}

std::string Separator()
{
    return std::string(CJobLogFile::kSeparatorWidth, '-') + kLineEnd;
}

int JobNameId(int32_t jobMode)
{
    switch (jobMode) {
    case kJobClone: return StringId::kJobCloning;
    case kJobCreateImage: return StringId::kJobImaging;
    case kJobRestoreImage: return StringId::kJobRestoreImage;
    // A mode without a case of its own is named as a surface scan.
    default: return StringId::kJobSurfaceScan;
    }
}

std::string NamedLine(int captionId, const std::string& name)
{
    // The caption and separator come from the string table and are written as they are; the name
    // is outside text and has to be escaped.
    return LoadString(captionId) + LoadString(kIdsNameSeparator) + CJobLogFile::Escaped(name) + kLineEnd;
}

// Closes a file on the paths that never reach WriteAndClose, such as a main log already open when
// the job log cannot be opened.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes the text and closes the file; true when both worked.
bool WriteAndClose(FilePtr file, const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // release() gives up ownership so that the file is not closed twice. fclose stands first in
    // the condition so that it runs even after a short write, and its result counts because
    // buffered text may fail to reach the disk only here.
    return std::fclose(file.release()) == 0 && written;
}

void ReportUnableToCreate()
{
    platform::ShowMessage(kErrorCaption, kUnableToCreateLog, platform::MsgIcon::Error);
}

}  // namespace

std::string CJobLogFile::Escaped(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr unsigned char kDelete = 0x7f;
    constexpr unsigned char kUtf8Lead = 0xc2;  // U+0080..U+00BF
    constexpr unsigned char kFirstC1 = 0x80;
    constexpr unsigned char kLastC1 = 0x9f;
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero at the end of the text, which is outside the C1 range, so a last byte 0xc2 is
        // copied unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Doubling the backslash keeps escapes unambiguous: a real line break becomes \n, while a
        // backslash followed by an n becomes \\n.
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == kDelete) {
            shown += "\\x";
            // High digit, then low digit: 0x1b gives 1 and b, hence \x1b.
            shown += kHex[c >> 4];
            shown += kHex[c & 0xf];
        } else if (c == kUtf8Lead && next >= kFirstC1 && next <= kLastC1) {
            // The C1 controls in UTF-8 (a terminal reads U+009B as the start of a command).
            shown += "\\u00";
            shown += kHex[next >> 4];
            shown += kHex[next & 0xf];
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

CJobLogFile::CJobLogFile(const std::string& folder)
    : m_jobLogPath(folder + "/" + kJobLogName), m_mainLogPath(folder + "/" + kMainLogName)
{
}

std::string CJobLogFile::HeaderText(int32_t jobMode, const PHYSIACALMEDIA& source,
                                    const PHYSIACALMEDIA* destination)
{
    const bool restore = jobMode == kJobRestoreImage;
    const bool createImage = jobMode == kJobCreateImage;

    std::string text = Separator();
    text += NamedLine(kIdsProcessName, LoadString(JobNameId(jobMode)));
    text += restore ? NamedLine(kIdsSourcePath, source.ImagePath)
                    : NamedLine(kIdsSourceDrive, source.DriveName);
    if (jobMode != kJobSurfaceScan && destination) {
        text += createImage ? NamedLine(kIdsDestinationPath, destination->ImagePath)
                            : NamedLine(kIdsDestinationDrive, destination->DriveName);
    }
    text += Separator();
    text += Pad(LoadString(kIdsEventColumn)) + Pad(LoadString(kIdsSectorColumn)) +
            Pad(LoadString(kIdsTimeColumn)) + kLineEnd;
    text += Separator();
    return text;
}

std::string CJobLogFile::EntryLine(const CLogInformation& entry)
{
    return Pad(entry.LogEvent) + Pad(entry.LogSector) + Pad(entry.LogTime);
}

bool CJobLogFile::WriteHeader(int32_t jobMode, const PHYSIACALMEDIA& source,
                              const PHYSIACALMEDIA* destination) const
{
    const std::string header = HeaderText(jobMode, source, destination);
    // The main log is opened first, for appending. If that fails, the job log has not been
    // truncated yet and keeps the previous job's entries.
    FilePtr mainLog(platform::OpenFileForWrite(m_mainLogPath, true));
    if (!mainLog) {
        ReportUnableToCreate();
        return false;
    }
    // The job log restarts with every job.
    FilePtr jobLog(platform::OpenFileForWrite(m_jobLogPath, false));
    if (!jobLog) {
        ReportUnableToCreate();
        return false;
    }
    // Two separate results, so that a failed write to the main log does not keep the job log from
    // being written. A failed write shows no box; it just makes the result false.
    const bool mainWritten = WriteAndClose(std::move(mainLog), header);
    const bool jobWritten = WriteAndClose(std::move(jobLog), header);
    return mainWritten && jobWritten;
}

bool CJobLogFile::AppendEntry(const CLogInformation& entry) const
{
    const std::string line = EntryLine(entry) + kLineEnd;
    FilePtr mainLog(platform::OpenFileForWrite(m_mainLogPath, true));
    // Not tried when the main log failed to open, so one box at most is shown for an entry.
    FilePtr jobLog(mainLog ? FilePtr(platform::OpenFileForWrite(m_jobLogPath, true)) : nullptr);
    if (!mainLog || !jobLog) {
        ReportUnableToCreate();
        return false;
    }
    const bool mainWritten = WriteAndClose(std::move(mainLog), line);
    const bool jobWritten = WriteAndClose(std::move(jobLog), line);
    return mainWritten && jobWritten;
}
