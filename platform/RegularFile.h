#pragma once
// Reading and writing small files that must be plain files: a settings file is never read
// from, or written through, a device, a FIFO, a folder or a link to one of them.
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

enum class RegularFileRead {
    Read,        // the content is there
    Missing,     // nothing of that name
    NotRegular,  // a folder, FIFO, device, socket (links followed)
    TooLarge,    // more than the bound
    Failed,      // it could not be opened or read
};

struct RegularFileContent {
    RegularFileRead result = RegularFileRead::Failed;
    std::string bytes;
};

// The whole content of a regular file of at most maxBytes bytes. Opening never waits (a FIFO
// swapped in is seen for what it is) and nothing beyond maxBytes is read. Without
// <followLinks>, a link in the file's place is not followed (Failed).
RegularFileContent ReadRegularFile(const std::string& path, size_t maxBytes, bool followLinks = true);

// Writes a new file of that name with the content: created exclusively and never through a
// link, so that an object already there (a stale file, a link to a device) is never written.
// False when the name is taken or the write fails (a partial file is removed again).
bool CreateRegularFile(const std::string& path, const std::string& content, unsigned permissions);

// Replaces (or creates) `path` with `content` so that it is never seen half written (a job's
// rescue map): the content goes to "<path>.new", is made durable, and is renamed over the
// old file; then the folder is made durable. A crash or power loss at any moment leaves the
// old file or the new one. An error text, empty on success.
std::string ReplaceFileAtomically(const std::string& path, const std::string& content);
// Whether `path` can be replaced that way: the folder takes a new file, and the path is no
// folder or device. An error text, empty when it can; nothing is left behind either way.
std::string CheckReplaceable(const std::string& path);
// Whether the file may be changed: a write permission bit is set and the user may write it.
// A file without any write bit counts as read-only even for the administrator, who could
// otherwise write through any permission.
bool IsWritableFile(const std::string& path);

}  // namespace platform
