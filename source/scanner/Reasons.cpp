// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reasons.h"
#include "vst3scan_host/process/Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{

#if JUCE_WINDOWS
// Null when no reason was asked for, and again once one has been written.
HANDLE channel = nullptr;
#else
int channel = -1;
#endif

// Kept in the order noted, and joined by notedReasons.
juce::StringArray facts;

// The first few facts say it; a module that fails in many ways does not need them all.
constexpr int maxFacts = 8;

#if JUCE_WINDOWS
HANDLE channelNamedBy (const char* value)
{
    if (std::strcmp (value, "1") == 0)
        return GetStdHandle (STD_OUTPUT_HANDLE);

    if (std::strcmp (value, "2") == 0)
        return GetStdHandle (STD_ERROR_HANDLE);

    char* end = nullptr;
    const auto number = std::strtoull (value, &end, 10);
    DWORD flags = 0;

    // GetHandleInformation fails for a number that is no open handle, so a stale or mistyped value
    // counts as no channel.
    if (*value == '\0' || *end != '\0' || ! GetHandleInformation ((HANDLE) (uintptr_t) number, &flags))
        return nullptr;

    const auto handle = (HANDLE) (uintptr_t) number;
    // No longer inherited, so a process started from here does not hold the caller's channel open.
    SetHandleInformation (handle, HANDLE_FLAG_INHERIT, 0);
    return handle;
}
#else
int channelNamedBy (const char* value)
{
    char* end = nullptr;
    const auto number = std::strtol (value, &end, 10);

    // strtol would skip leading blanks and take a sign, so the first character must be a digit:
    // "7" passes, " 7", "+7" and "7x" do not. The upper limit keeps the cast to int from changing
    // the number, and F_GETFD fails for a descriptor that is not open.
    if (*value < '0' || *value > '9' || *end != '\0' || number > 0x7fffffff || ::fcntl ((int) number, F_GETFD) < 0)
        return -1;

    const auto fd = (int) number;

    // A copy of a standard stream, so that the stream itself stays inherited as it was.
    if (fd <= STDERR_FILENO)
        return ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);

    ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
    return fd;
}
#endif

std::string hex (const char* prefix, juce::uint32 value)
{
    // At least two digits, with the prefix left out of the upper-casing: 7 with prefix "\x" gives
    // "\x07".
    return prefix + juce::String::toHexString ((int) value).paddedLeft ('0', 2).toUpperCase().toStdString();
}

juce::String systemReason (const juce::String& path)
{
#if JUCE_WINDOWS
    const std::filesystem::path native (path.toWideCharPointer());
#else
    const std::filesystem::path native (path.toStdString());
#endif
    std::error_code error;
    // Asked for its error alone; the status is not used. With no error, the path is there but was
    // refused by the caller's own test.
    [[maybe_unused]] const auto status = std::filesystem::status (native, error);
    return error ? juce::String (error.message()) : juce::String ("it is not a file or a folder");
}

} // namespace

// Must run before a module is loaded: it removes the variable, so that plug-in code and processes
// started later do not find the channel. The value is used before the removal, which may free it.
void takeReasonChannel()
{
    if (const auto* value = std::getenv (reasonVariable))
        channel = channelNamedBy (value);

#if JUCE_WINDOWS
    // Both copies: the system's, which a plug-in's own C run-time reads when it starts, and this
    // C run-time's, which a plug-in that shares it reads.
    SetEnvironmentVariableA (reasonVariable, nullptr);
    _putenv ((std::string (reasonVariable) + "=").c_str());
#else
    ::unsetenv (reasonVariable);
#endif
}

bool wantsReason()
{
#if JUCE_WINDOWS
    return channel != nullptr;
#else
    return channel >= 0;
#endif
}

// Writes at most once: the channel is given up afterwards, so a second reason goes nowhere. An
// empty reason leaves the channel as it is. A failed write is not reported and does not change the
// run's result.
void writeReason (const juce::String& reason)
{
    if (reason.isEmpty())
        return;

    const auto text = printableReason (reason.toStdString());

#if JUCE_WINDOWS
    if (channel == nullptr)
        return;

    DWORD written = 0;
    WriteFile (channel, text.data(), (DWORD) text.size(), &written, nullptr);

    // The standard streams stay open, because the report itself may still have to be written to
    // one.
    if (channel != GetStdHandle (STD_OUTPUT_HANDLE) && channel != GetStdHandle (STD_ERROR_HANDLE))
        CloseHandle (channel);

    channel = nullptr;
#else
    if (channel < 0)
        return;

    // A caller that closed its end gets nothing; the scanner does not die of SIGPIPE for it.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGPIPE, &ignore, &before);

    for (size_t done = 0; done < text.size();)
    {
        const auto n = ::write (channel, text.data() + done, text.size() - done);

        // A signal that interrupted the write before any byte went out is no failure, so the same
        // piece is tried again.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        done += (size_t) n;
    }

    ::sigaction (SIGPIPE, &before, nullptr);
    ::close (channel);
    channel = -1;
#endif
}

void noteReason (const juce::String& fact)
{
    // Later facts are dropped, not earlier ones, so the first causes survive.
    if (facts.size() < maxFacts)
        facts.add (fact);
}

juce::String notedReasons()
{
    return facts.isEmpty() ? juce::String ("no plug-in found") : facts.joinIntoString ("; ");
}

juce::String nameInBundle (const juce::File& bundle, const juce::File& file)
{
    // The separator belongs to the prefix, or a file in "/p/A.vst3x" would pass for one inside
    // "/p/A.vst3". A file outside the bundle is named by its last part.
    const auto prefix = bundle.getFullPathName() + juce::File::getSeparatorString();
    const auto path = file.getFullPathName();
    return path.startsWith (prefix) ? path.substring (prefix.length()) : file.getFileName();
}

// Makes text fit for one line: control characters and bytes that are not UTF-8 are written as
// escapes, so a line feed becomes "\x0A". The result holds at most maxReasonSize bytes, the
// closing mark included.
std::string printableReason (const std::string& text)
{
    const std::string ellipsis = "...";
    std::string out;

    for (size_t i = 0; i < text.size();)
    {
        uint32_t codePoint = 0;
        const auto length = vst3scan::utf8SequenceAt (text, i, codePoint);
        std::string unit;

        if (length == 0)
            unit = hex ("\\x", (unsigned char) text[i]);
        else if (codePoint < 0x20 || codePoint == 0x7f)
            unit = hex ("\\x", codePoint);
        else if (codePoint >= 0x80 && codePoint < 0xa0)
            unit = hex ("\\u00", codePoint);
        else
            unit = text.substr (i, length);

        // An invalid byte has length 0 and still counts as one, or the loop would not move on.
        i += std::max (length, (size_t) 1);

        // The closing mark fits whenever anything is left out.
        if (out.size() + unit.size() > maxReasonSize - (i < text.size() ? ellipsis.size() : 0))
            return out + ellipsis;

        // Added whole or not at all, so the limit does not split an escape or a multi-byte
        // character.
        out += unit;
    }

    return out;
}

juce::String reasonPathIsMissing (const juce::String& path)
{
    return path + ": " + systemReason (juce::File (path).getFullPathName());
}

juce::String reasonFormatRefused (const juce::String& path)
{
    // The argument may be an identifier rather than a full path, so it is taken as it stands; just
    // its ending is looked at here.
    const auto file = juce::File::createFileWithoutCheckingPath (path);

    if (! file.hasFileExtension (".vst3"))
        return path + ": the name does not end in \".vst3\"";

    return path + ": " + systemReason (path);
}
