// SPDX-License-Identifier: GPL-3.0-or-later
// The image file's file system followed from one mount point to the next.
#include "inventory/ImageFileSystem.h"

#include "platform/Volumes.h"

void CImageFileSystem::Remember(const std::string& imagePath)
{
    Forget();
    m_path = imagePath;
    const auto place = platform::PlaceOfPath(imagePath);
    if (!place)
        return;
    m_identity = place->identity;
    m_mountPoint = place->mountPoint;
    m_inFileSystem = place->pathInFileSystem;
}

std::optional<std::string> CImageFileSystem::CurrentPath(int onDrive) const
{
    if (!HasIdentity())
        return m_path;
    const auto mount = platform::MountOfFileSystem(m_identity, onDrive);
    if (!mount)
        return std::nullopt;
    // Only a mount that shows the image's folder holds the image.
    const std::string& root = mount->root;
    const bool whole = root == "/";
    if (!whole && !(m_inFileSystem.starts_with(root) &&
                    (m_inFileSystem.size() == root.size() || m_inFileSystem[root.size()] == '/')))
        return std::nullopt;
    // Where it is still mounted as at the start, the path is the one the job was given.
    if (mount->mountPoint == m_mountPoint)
        return m_path;
    const std::string rest = whole ? m_inFileSystem : m_inFileSystem.substr(root.size());
    return (mount->mountPoint == "/" ? std::string() : mount->mountPoint) + rest;
}
