// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListOutput.h"
#include "Documents.h"
#include "System.h"

namespace
{

vst3scan::Expected<juce::File> followLinks (juce::File file)
{
    // The bound ends a loop such as a -> b -> a. A file that is not a link comes back as it is; a
    // chain of 39 links can be followed, one of 40 fails.
    for (int hops = 0; hops < 40; ++hops)
    {
        if (! file.isSymbolicLink())
            return file;

        if (const auto why = whyNotToFollow (file); why.isNotEmpty())
            return vst3scan::Failure (why);

        file = file.getLinkedTarget();
    }

    return vst3scan::Failure ("too many levels of symbolic links");
}

juce::MemoryBlock listOf (const Plan& plan, const ExistingList& existing)
{
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklisted;

    // The list follows the order of the modules found, not that of the cache; a module the cache
    // does not know adds nothing.
    for (const auto& path : plan.found.modules)
    {
        const auto module = plan.known.modules.find (path);

        if (module == plan.known.modules.end())
            continue;

        types.insert (types.end(), module->second.plugins.begin(), module->second.plugins.end());

        if (vst3scan::meaningOf (module->second.kind).blacklisted)
            blacklisted.add (path);
    }

    const auto text = createPluginList (types, blacklisted, existing,
                                        [&] (const juce::String& file) { return plan.known.modules.count (file) > 0; });
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

} // namespace

vst3scan::Expected<ListTarget> listTargetOf (const juce::String& output, bool outputClosed, const juce::String& what)
{
    ListTarget target;

    if (output.isEmpty())
    {
        if (outputClosed)
            return vst3scan::Failure ("cannot write " + what + " to standard output: it was closed");

        return target;
    }

    target.named = target.file = juce::File::getCurrentWorkingDirectory().getChildFile (output);
    const auto cannotWrite = [&] (const juce::String& why) {
        return vst3scan::Failure ("cannot write " + what + " to " + target.name() + ": " + why);
    };

    if (const auto status = fileStatus (target.named); status && ! status->isRegularFile)
    {
        if (status->isDirectory)
            return cannotWrite ("it is a folder");

        // A device or pipe is written to directly: renaming a temporary file over it would put a
        // regular file in its place.
        target.inPlace = true;
        return target;
    }

    // A link is kept: its target is what is replaced.
    const auto resolved = followLinks (target.named);

    if (! resolved)
        return cannotWrite (resolved.reason());

    target.file = *resolved;

    // Tries out what replaceFileAtomically will need: a new file beside the target, so in the
    // folder a link leads to rather than the link's own. The stream closes at the end of the if
    // statement, and the trial file is deleted when the function returns.
    const juce::TemporaryFile trial (target.file, juce::TemporaryFile::useHiddenFile);

    if (const juce::FileOutputStream out (trial.getFile()); ! out.openedOk())
        return cannotWrite ("cannot create a file in " + target.file.getParentDirectory().getFullPathName() + ": "
                            + asPartOfLine (out.getStatus().getErrorMessage()));

    return target;
}

vst3scan::Expected<> checkListIsNotTheCache (const juce::String& output, const juce::File& cache, const juce::File& lock,
                                             const juce::String& what)
{
    if (output.isEmpty())
        return {};

    const auto list = juce::File::getCurrentWorkingDirectory().getChildFile (output);
    const auto resolved = followLinks (list);

    const auto isOneFile = [&] (const juce::File& other) {
        const auto otherResolved = followLinks (other);

        // Comparing paths also works while neither file exists yet.
        if (resolved && otherResolved && *resolved == *otherResolved)
            return true;

        // Catches two names of one file that following links does not bring together, such as hard
        // links. An empty identity tells nothing, so two of them must not count as a match.
        const auto identity = fileIdentity (list);
        return identity.isNotEmpty() && identity == fileIdentity (other);
    };

    if (isOneFile (cache))
        return vst3scan::Failure (what + " " + list.getFullPathName() + " and the cache " + cache.getFullPathName() + " are one file");

    // Renaming the list over the lock file would replace the very file this run's lock is on.
    if (isOneFile (lock))
        return vst3scan::Failure (what + " " + list.getFullPathName() + " is the cache's lock file " + lock.getFullPathName());

    return {};
}

vst3scan::Failure cannotReadFileToReplace (const ListTarget& target, const juce::String& why)
{
    return vst3scan::Failure ("cannot read " + target.name() + ": " + why + ", and is left as it is");
}

vst3scan::Expected<juce::String> stampOfFileToReplace (const ListTarget& target)
{
    if (target.file.exists())
        if (const auto readable = readablePath (target.file); ! readable)
            return cannotReadFileToReplace (target, readable.reason());

    return fileStamp (target.file);
}

vst3scan::Expected<ListChange> writtenOrFailure (const vst3scan::Expected<>& done)
{
    if (! done)
        return done.failure();

    return ListChange::written;
}

vst3scan::Expected<ListToReplace> readListToReplace (const ListTarget& target, const Plan& plan)
{
    ListToReplace existing;

    // Nothing is read when the list is already current. The stamp then stays empty, so if the list
    // turns out to have changed after all, writeList sees a difference and reads it.
    if (! target.isListFile() || plan.listIsCurrent)
        return existing;

    const auto stamp = stampOfFileToReplace (target);

    if (! stamp)
        return stamp.failure();

    existing.stamp = *stamp;
    auto list = readExistingList (target.file);

    if (! list)
        return cannotReadFileToReplace (target, list.reason());

    existing.list = std::move (*list);
    return existing;
}

vst3scan::Expected<ListChange> writeList (const ListTarget& target, const Plan& plan, ListToReplace& existing)
{
    if (target.isStandardOutput())
        return writtenOrFailure (writeStandardOutput (listOf (plan, existing.list)));

    if (target.inPlace)
        return writtenOrFailure (writeInPlace (target.file, listOf (plan, existing.list)));

    // The stamp is tested again here, as the list may have been changed since the plan was made.
    if (plan.listIsCurrent && listStampOf (target.file, plan.found) == plan.known.listStamp)
        return ListChange::unchanged;

    // Another program may have saved the list during the run. The new list is built on what the
    // file holds now, so that those changes are not overwritten from older content.
    if (fileStamp (target.file) != existing.stamp)
    {
        auto again = readExistingList (target.file);

        if (! again)
            return vst3scan::Failure ("it was changed during the run, and " + again.reason());

        existing.list = std::move (*again);
    }

    // Built after the possible second read, since the existing list goes into it.
    const auto bytes = listOf (plan, existing.list);

    if (bytes == existing.list.bytes)
        return ListChange::unchanged;

    return writtenOrFailure (replaceFileAtomically (target.file, bytes));
}

vst3scan::Expected<> rememberList (CacheWriter& writer, const ListTarget& target, Plan& plan)
{
    if (! target.isListFile() || plan.listIsCurrent)
        return {};

    // To be called after writeList, so that the stamp describes the list as it was written;
    // writeList compares with this stamp to tell that nothing needs writing.
    plan.known.listFile = target.file.getFullPathName();
    plan.known.listStamp = listStampOf (target.file, plan.found);
    return writer.save (plan.known);
}
