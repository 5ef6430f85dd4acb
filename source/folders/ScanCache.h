// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/ModuleScan.h"

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

/** A module's plug-ins as the cache holds them: read from the cache's text only when first looked
    at, as a run that finds nothing changed needs no more than how many there are.
*/
class CachedPlugins
{
public:
    CachedPlugins() = default;
    CachedPlugins (std::vector<juce::PluginDescription> descriptions) : decoded (std::move (descriptions)) {}
    CachedPlugins (std::initializer_list<juce::PluginDescription> descriptions) : decoded (descriptions) {}

    /** Entries left in the cache's text, which `source` keeps: each a PLUGIN tag of it. */
    CachedPlugins (std::shared_ptr<const juce::MemoryBlock> source, std::vector<std::string_view> tags)
        : text (std::move (source)), undecoded (std::move (tags))
    {
    }

    size_t size() const { return text != nullptr ? undecoded.size() : decoded.size(); }
    bool empty() const { return size() == 0; }

    /** The descriptions, as JUCE reads each entry (PluginDescription::loadFromXml). */
    const std::vector<juce::PluginDescription>& descriptions() const;

    auto begin() const { return descriptions().begin(); }
    auto end() const { return descriptions().end(); }
    auto rbegin() const { return descriptions().rbegin(); }
    auto rend() const { return descriptions().rend(); }
    const juce::PluginDescription& operator[] (size_t i) const { return descriptions()[i]; }

    /** The entries' tags as the cache's text holds them, while none has been read; else null. */
    const std::vector<std::string_view>* tags() const { return text != nullptr ? &undecoded : nullptr; }

private:
    mutable std::vector<juce::PluginDescription> decoded;
    mutable std::shared_ptr<const juce::MemoryBlock> text;
    mutable std::vector<std::string_view> undecoded;
};

/** What vst3scan-folders remembers of each module between runs. A module's entry is replaced
    whole, never changed in place: the text a save wrote for it is kept with it for the next save.
*/
struct CachedModule
{
    juce::String scanner; // the fingerprint of the scanner that described it
    juce::String fingerprint;
    vst3scan::ScanOutcome::Kind kind = vst3scan::ScanOutcome::Kind::described;
    juce::String detail;
    CachedPlugins plugins;
    std::chrono::milliseconds scanTime {};  // how long its last scan took; 0 when not known
    juce::String reason;                    // why it failed, where known
    std::chrono::milliseconds timeLimit {}; // the limit its last scan ran under; 0 when none or not known

    // Its element as the last save wrote it, and whether that named the module's scanner.
    mutable std::string savedText {};
    mutable bool savedNamesScanner = false;
};

/** The order of juce::String's operator<, taken from the UTF-8 bytes, which sort as their characters
    do: a warm run compares paths some ten thousand times.
*/
struct PathOrder
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};

struct ScanCache
{
    juce::String scanner;                                    // the fingerprint of the scanner most modules were described by
    std::map<juce::String, CachedModule, PathOrder> modules; // by module path
    juce::StringArray undecodable;                           // modules passed over for their names, escaped

    // The list last written from exactly these modules: its path, and its fileStamp() and a digest
    // of the modules found when it was written. Empty when no list is known to hold them.
    juce::String listFile, listStamp;
};

/** Changes whenever what the scanner reads of the module may have: the module path's own time and,
    for a bundle, the time, size and identity (device and inode) of each binary the scanner would
    load and of each module-information file, or their absence. JUCE's own test (the path's time alone) misses a
    binary replaced inside a bundle. With `identity`, also which file the module path reaches (its
    device and inode, as fileIdentity gives them), from the same look.
*/
juce::String moduleFingerprint (const juce::File& module, juce::String* identity = nullptr);

/** Whether a fingerprint the cache holds stands for the module as it is now. */
bool isSameFingerprint (const juce::String& cached, const juce::String& now);

/** The scanner's path, size and time: another scanner may describe modules differently. */
juce::String scannerFingerprint (const juce::File& scanner);

/** A missing file is an empty cache; a file that is not a cache gives why not. The file is read as
    writeCache writes it (JUCE's XML text of the cache), in one pass that builds no document: any
    other text, however well-formed, is not a cache, and what the untrusted-XML screen refuses is
    refused with its reason. One of another version is an empty cache.
*/
vst3scan::Expected<ScanCache> readCache (const juce::File&);

/** Replaces the file atomically (a temporary file beside it, flushed, renamed over it). */
vst3scan::Expected<> writeCache (const ScanCache&, const juce::File&);

/** Makes the module's text as writeCache writes it into a cache of modules described by
    `cacheScanner`, kept with it (savedText) unless it is there already. Any thread may make it
    for a module no other thread is looking at.
*/
void makeSavedText (const juce::String& path, const CachedModule&, const juce::String& cacheScanner);
