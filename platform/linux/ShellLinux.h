#pragma once
// The Linux shell service: starts an opener program (xdg-open by default) on a document.
#include "platform/Shell.h"

#include <string>

namespace platform {

class LinuxShell final : public IShell {
public:
    // <opener> is a program name looked up in PATH, or a path to a program.
    explicit LinuxShell(std::string opener = "xdg-open");

    // Starts "<opener> <path>" as a detached process: the path is passed as one argument,
    // never through a shell. In a root run started by another user (pkexec, sudo) the opener
    // runs as that user. False when the document does not exist or the opener could not be
    // started.
    bool OpenDocument(const std::string& path) override;

private:
    std::string m_opener;
};

}  // namespace platform
