#include "cli/DriveAccessWatch.h"

#include "platform/DrivePaths.h"


namespace {

// Characters a shell takes as they are; any other makes an argument quoted in the hint.
bool IsPlainShellWord(const std::string& word)
{
    if (word.empty())
        return false;
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

std::string ShellQuoted(const std::string& word)
{
    if (IsPlainShellWord(word))
        return word;
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

platform::OpenResult CDriveAccessWatch::Watch(const std::string& name, platform::OpenResult result)
{
    if (!result.device && platform::IsAccessDenied(result.status.code) && platform::ParseDrivePath(name))
        m_denied = true;
    return result;
}

platform::OpenResult CDriveAccessWatch::OpenForRead(const std::string& name)
{
    return Watch(name, m_io.OpenForRead(name));
}

platform::OpenResult CDriveAccessWatch::OpenDriveForWrite(const std::string& name)
{
    return Watch(name, m_io.OpenDriveForWrite(name));
}

platform::OpenResult CDriveAccessWatch::OpenImageForWrite(const std::string& name, platform::ImageOpen mode)
{
    return m_io.OpenImageForWrite(name, mode);
}

std::string RightsHint(const std::vector<std::string>& commandLine)
{
    std::string command;
    for (const std::string& word : commandLine)
        command += (command.empty() ? "" : " ") + ShellQuoted(word);
    return "Opening drives needs administrator rights: run it as root, for instance: sudo " + command;
}
