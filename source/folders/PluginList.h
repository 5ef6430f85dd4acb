// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/UntrustedXml.h"
#include "vst3scan_host/process/Expected.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** What vst3scan-folders keeps of a plug-in list it is about to replace: the entries of other
    plug-in formats, which are not its to change.
*/
struct ExistingList
{
    juce::OwnedArray<juce::XmlElement> otherPlugins;
    juce::StringArray otherBlacklisted;
    juce::MemoryBlock bytes;
};

/** The largest cache or list file read: far over any real one. */
constexpr juce::int64 maxDocumentBytes = 256 * 1024 * 1024;

/** The bytes of a file this program did not write, at most maxDocumentBytes of them; or why not:
    "it is larger than 256 MiB", "it cannot be read: ...".
*/
vst3scan::Expected<> readWholeDocument (const juce::File&, juce::MemoryBlock& bytes);

/** The root element of an XML file this program did not write (a list a host wrote, a cache),
    screened before it is parsed; `bytes` gets the file's content. Or why it cannot be read: the
    screen's refusal, "it is larger than 256 MiB", "it cannot be read: ...", or `notOfItsKind`.
*/
vst3scan::Expected<std::unique_ptr<juce::XmlElement>> readDocument (const juce::File&, juce::MemoryBlock& bytes,
                                                                    const char* notOfItsKind);

/** A missing (or empty) file is an empty list; else a KNOWNPLUGINS document, or why not. */
vst3scan::Expected<ExistingList> readExistingList (const juce::File&);

/** The document and text KnownPluginList::createXml gives for these types and blacklisted paths,
    with the entries of other formats kept, sorted (by file, name and id; paths) so that the bytes
    depend only on what was found.
*/
juce::String createPluginList (const std::vector<juce::PluginDescription>& types,
                               const juce::StringArray& blacklisted,
                               const ExistingList& kept);

/** Replaces the file's content atomically: a temporary file beside it, flushed, renamed over it.
    On failure the old file is left as it was, and the failure is the system's reason.
*/
vst3scan::Expected<> replaceFileAtomically (const juce::File&, const juce::MemoryBlock&);

/** Removes the temporary files replaceFileAtomically makes beside this file, as a run killed
    while writing it leaves them.
*/
void removeStaleTemporaryFiles (const juce::File&);
