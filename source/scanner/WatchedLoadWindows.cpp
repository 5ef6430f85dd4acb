// SPDX-License-Identifier: GPL-3.0-or-later
#include "WatchedLoadSystem.h"

#include <windows.h>

// Wraps the Windows loader for a watched load: opening a module, finding a symbol, closing, and
// taking a new handle only if the module is still loaded. When opening fails, the system's message
// is fetched and, if the binary's PE header names a different machine from this build's, both
// machines are added to it. Each non-null handle from openModule or reopenIfLoaded holds a
// reference that closeModule gives back.
const char* const moduleEntryName = "InitDll";

namespace
{

juce::String systemMessage (DWORD error, const juce::String& fileName)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, which stays null if there is
    // no message. No insert arguments are passed, so inserts must be ignored and "%1" stays in the
    // text.
    FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                    nullptr, error, 0, (LPWSTR) &text, 0, nullptr);
    auto message = text != nullptr ? juce::String (text).trim() : juce::String();
    LocalFree (text);

    // Some messages name the file as an insert ("%1 is not a valid Win32 application.").
    return "error " + juce::String (error) + (message.isEmpty() ? juce::String() : ": " + message.replace ("%1", fileName));
}

juce::String machineName (juce::uint16 machine)
{
    switch (machine)
    {
        case IMAGE_FILE_MACHINE_I386:  return "0x14c (i386)";
        case IMAGE_FILE_MACHINE_AMD64: return "0x8664 (x86-64)";
        case IMAGE_FILE_MACHINE_ARMNT: return "0x1c4 (ARM)";
        case 0xaa64:                   return "0xaa64 (ARM64)";
        default:                       return "0x" + juce::String::toHexString ((int) machine);
    }
}

// The machine field of a PE file's header; 0 if the file has none.
juce::uint16 peMachine (const juce::File& binary)
{
    juce::FileInputStream in (binary);

    // The file must start with the bytes "MZ", read little-endian as 0x5a4d; offset 0x3c then
    // holds the position of the PE header.
    if (! in.openedOk() || in.readShort() != 0x5a4d || ! in.setPosition (0x3c))
        return 0;

    const auto headerAt = in.readInt();

    if (headerAt < 0 || ! in.setPosition (headerAt) || in.readInt() != 0x4550)
        return 0;

    // The machine field directly follows the four signature bytes just read.
    return (juce::uint16) in.readShort();
}

#if defined(_M_ARM64) || defined(__aarch64__)
constexpr juce::uint16 thisMachine = 0xaa64;
#elif defined(_M_X64) || defined(__x86_64__)
constexpr juce::uint16 thisMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr juce::uint16 thisMachine = IMAGE_FILE_MACHINE_I386;
#endif

} // namespace

void* openModule (const juce::File& binary, juce::String& error)
{
    // JUCE's DynamicLibrary::open (juce_win32_Threads.cpp) calls LoadLibrary on the path alone.
    auto* handle = LoadLibraryW (binary.getFullPathName().toWideCharPointer());

    if (handle == nullptr)
    {
        // Read at once, because later system calls, such as those that read the file below, can
        // overwrite it.
        const auto code = GetLastError();
        error = systemMessage (code, binary.getFileName());
        const auto machine = peMachine (binary);

        if (machine != 0 && machine != thisMachine)
            error << " (PE machine " << machineName (machine) << "; this one is " << machineName (thisMachine) << ")";
    }

    return (void*) handle;
}

void* findSymbol (void* handle, const char* name)
{
    return (void*) GetProcAddress ((HMODULE) handle, name);
}

void closeModule (void* handle)
{
    FreeLibrary ((HMODULE) handle);
}

void* reopenIfLoaded (const juce::File& binary)
{
    HMODULE handle = nullptr;
    // With flags 0 this never loads anything, but it does add a reference, so the handle must be
    // closed like one from openModule.
    return GetModuleHandleExW (0, binary.getFullPathName().toWideCharPointer(), &handle) ? (void*) handle : nullptr;
}
