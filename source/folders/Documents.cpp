// SPDX-License-Identifier: GPL-3.0-or-later
#include "Documents.h"
#include "System.h"

vst3scan::Expected<> readWholeDocument (const juce::File& file, juce::MemoryBlock& bytes)
{
    const vst3scan::Failure tooLarge { "it is larger than 256 MiB" };

    if (file.getSize() > maxDocumentBytes)
        return tooLarge;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return vst3scan::Failure ("it cannot be read: " + in.getStatus().getErrorMessage());

    // Bounded again: a file that grew since, or one whose size the system does not tell.
    if (in.readIntoMemoryBlock (bytes, (ssize_t) maxDocumentBytes + 1) > (size_t) maxDocumentBytes)
        return tooLarge;

    return {};
}

vst3scan::Expected<std::unique_ptr<juce::XmlElement>> readDocument (const juce::File& file, juce::MemoryBlock& bytes,
                                                                    const char* notOfItsKind)
{
    if (const auto read = readWholeDocument (file, bytes); ! read)
        return vst3scan::Failure { read.reason() };

    auto root = vst3scan::parseUntrustedXml ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });

    if (! root && ! root.failure().refused)
        return vst3scan::Failure { notOfItsKind };

    return root;
}

vst3scan::Expected<> replaceFileAtomically (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    // Not juce::FileOutputStream, which takes a short write (a file system that filled up, a file
    // size limit) for a whole one and gives no reason.
    if (auto written = writeWholeFile (temporary.getFile(), bytes, file); ! written)
        return written;

    if (! temporary.overwriteTargetFileWithTemporary())
        return vst3scan::Failure ("cannot rename " + temporary.getFile().getFullPathName() + " over it");

    return {};
}

void removeStaleTemporaryFiles (const juce::File& file)
{
    // juce::TemporaryFile's names: "." + the name without its extension + "_temp" + hex digits + the extension.
    const auto stem = "." + file.getFileNameWithoutExtension() + "_temp";
    const auto extension = file.getFileExtension();

    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, stem + "*" + extension,
                                                            juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto digits = name.substring (stem.length(), name.length() - extension.length());

        if (name.startsWith (stem) && name.endsWith (extension) && digits.isNotEmpty() && digits.containsOnly ("0123456789abcdef"))
            entry.getFile().deleteFile();
    }
}
