#pragma once
// Small files that must never be seen half written (a job's rescue map): the new content is
// written to a temporary file beside the old one, made durable, and renamed over it, and the
// folder is made durable too. A crash or power loss at any moment leaves the old file or
// the new one, never a mixture.
#include <optional>
#include <string>

namespace platform {

// Replaces (or creates) `path` with `content`; an error text, empty on success.
std::string ReplaceFileAtomically(const std::string& path, const std::string& content);
// Whether `path` can be replaced that way: its folder takes a new file and the path is not a
// folder or device. An error text, empty when it can; nothing is left behind either way.
std::string CheckReplaceable(const std::string& path);
// The whole content of a regular file of at most `maxBytes` bytes; nullopt with `error` set.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes, std::string& error);

}  // namespace platform
