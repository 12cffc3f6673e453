// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Linux shell service: starts an opener program (xdg-open by default) on a document.
#include "platform/Shell.h"

#include <string>

namespace platform {

class LinuxShell final : public IShell {
public:
    // Who may run the opener in a root run that no other user started (root's own desktop).
    enum class LoneRoot {
        NoOpener,   // nobody: a browser or viewer is not started as root; false is returned
        AsItself,   // root itself
    };
    // How long an opener has to fail (xdg-open without a handler for the type) before it
    // counts as started.
    static constexpr int kFailureWatchMs = 1000;

    // <opener> is a program name looked up in PATH, or a path to a program.
    explicit LinuxShell(std::string opener = "xdg-open", LoneRoot loneRoot = LoneRoot::NoOpener);

    // Starts "<opener> <path>" as a detached process: the path is passed as one argument,
    // never through a shell. In a root run started by another user (pkexec, sudo) the opener
    // runs as that user. False when the document does not exist, the opener could not be
    // started or failed at once, or in a root run of nobody else's (unless told otherwise):
    // the caller then shows the document itself.
    bool OpenDocument(const std::string& path) override;

private:
    std::string m_opener;
    LoneRoot m_loneRoot;
};

}  // namespace platform
