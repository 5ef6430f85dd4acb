// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/UntrustedXml.h"
#include "vst3scan_host/process/Expected.h"

#include <juce_core/juce_core.h>

/*  The files vst3scan-folders reads and replaces: the list, the cache. Each one read may have been
    written by anyone; each one written replaces the old one whole or not at all.
*/

/** The largest cache or list file read: far over any real one. */
constexpr juce::int64 maxDocumentBytes = 256 * 1024 * 1024;

/** The bytes of a file this program did not write, at most maxDocumentBytes of them; or why not:
    "it is larger than 256 MiB", "it cannot be read: ...".
*/
vst3scan::Expected<> readWholeDocument (const juce::File&, juce::MemoryBlock& bytes);

/** The root element of an XML file this program did not write (a list a host wrote), read by the
    reader for untrusted XML; `bytes` gets the file's content. Or why it cannot be read: the reader's
    refusal, "it is larger than 256 MiB", "it cannot be read: ...", or `notOfItsKind`.
*/
vst3scan::Expected<std::unique_ptr<juce::XmlElement>> readDocument (const juce::File&, juce::MemoryBlock& bytes,
                                                                    const char* notOfItsKind);

/** Replaces the file's content atomically: a temporary file beside it, flushed, renamed over it.
    On failure the old file is left as it was, and the failure is the system's reason.
*/
vst3scan::Expected<> replaceFileAtomically (const juce::File&, const juce::MemoryBlock&);

/** Removes the temporary files replaceFileAtomically makes beside this file, as a run killed
    while writing it leaves them.
*/
void removeStaleTemporaryFiles (const juce::File&);
