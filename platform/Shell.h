// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop shell service: hands a document to the desktop's default handler for its
// type, the way a file manager's "open" does. Used for the help file.
#include <string>

namespace platform {

class IShell {
public:
    virtual ~IShell() = default;
    // Starts the default handler on <path> without waiting for it to finish.
    // Returns false when the handler could not be started.
    virtual bool OpenDocument(const std::string& path) = 0;
};

// The installed service; until one is installed, the operating system's own.
IShell& ShellService();
// Installs a service (nullptr restores the operating system's own); returns the previous one.
IShell* InstallShellService(IShell* service);

// Shorthand for ShellService().OpenDocument(path).
bool OpenDocument(const std::string& path);

}  // namespace platform
