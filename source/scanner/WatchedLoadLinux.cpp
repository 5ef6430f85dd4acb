// SPDX-License-Identifier: GPL-3.0-or-later
#include "WatchedLoadSystem.h"

#include <dlfcn.h>

const char* const moduleEntryName = "ModuleEntry";

// JUCE's DynamicLibrary::open (juce_posix_SharedCode.h) uses exactly these flags.
static constexpr int juceFlags = RTLD_LOCAL | RTLD_NOW;

void* openModule (const juce::File& binary, juce::String& error)
{
    const auto path = binary.getFullPathName();
    auto* handle = ::dlopen (path.toRawUTF8(), juceFlags);

    if (handle == nullptr)
    {
        // The loader names the file it failed on: the module itself, or a library it needs.
        const auto* text = ::dlerror();
        const auto message = juce::String::fromUTF8 (text != nullptr ? text : "");
        error = message.startsWith (path + ": ") ? message.fromFirstOccurrenceOf (": ", false, false) : message;
    }

    return handle;
}

void* findSymbol (void* handle, const char* name)
{
    return ::dlsym (handle, name);
}

void closeModule (void* handle)
{
    ::dlclose (handle);
}

void* reopenIfLoaded (const juce::File& binary)
{
    return ::dlopen (binary.getFullPathName().toRawUTF8(), juceFlags | RTLD_NOLOAD);
}
