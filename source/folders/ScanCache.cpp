#include "ScanCache.h"
#include "PluginList.h"
#include "System.h"
#include "common/BundleFiles.h"

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;

const char* const rootTag = "VST3SCAN_FOLDERS_CACHE";
constexpr int cacheVersion = 1;

const std::pair<Kind, const char*> outcomeNames[] {
    { Kind::described, "described" },
    { Kind::failedToLoad, "failed to load" },
    { Kind::crashed, "crashed" },
    { Kind::timedOut, "timed out" },
};

// The time (at the file system's own precision) and size of a file, or "-" when it is absent.
juce::String stamp (const std::optional<FileStatus>& status)
{
    if (! status)
        return "-";

    return juce::String (status->modificationTime) + ":" + juce::String (status->size);
}

// The files inside a bundle the scanner reads, the binaries in name order.
juce::Array<juce::File> filesRead (const juce::File& bundle)
{
    auto files = moduleInfoFiles (bundle);
    auto binaries = moduleBinaries (bundle);
    binaries.sort();
    files.addArray (binaries);
    return files;
}

} // namespace

juce::String moduleFingerprint (const juce::File& module)
{
    // One status call for each file: a warm run does little else for each module.
    const auto status = fileStatus (module);
    auto fingerprint = stamp (status);

    // Each file's path is the module's and then its own inside it: cut, not File::getRelativePathFrom,
    // which tests the folder on the disk again.
    const auto inside = module.getFullPathName().length() + 1;

    if (status && status->isDirectory)
        for (const auto& file : filesRead (module))
            fingerprint << " " << file.getFullPathName().substring (inside) << "=" << stamp (fileStatus (file));

    return fingerprint;
}

juce::String scannerFingerprint (const juce::File& scanner)
{
    return scanner.getFullPathName() + " " + stamp (fileStatus (scanner));
}

bool isRemembered (Kind kind)
{
    for (const auto& [k, name] : outcomeNames)
        if (k == kind)
            return true;

    return false;
}

vst3scan::Expected<ScanCache> readCache (const juce::File& file)
{
    if (! file.exists())
        return ScanCache {};

    const auto notACache = "it is not a cache of this program";
    juce::MemoryBlock bytes;
    const auto document = readDocument (file, bytes, notACache);

    if (! document)
        return vst3scan::Failure { document.reason() };

    const auto& root = *document;

    if (! root->hasTagName (rootTag))
        return vst3scan::Failure { notACache };

    ScanCache cache;

    // A cache of another version is read as an empty one: every module is scanned again.
    if (root->getIntAttribute ("version") != cacheVersion)
        return cache;

    cache.scanner = root->getStringAttribute ("scanner");

    for (auto* element : root->getChildWithTagNameIterator ("MODULE"))
    {
        CachedModule module;
        module.scanner = element->getStringAttribute ("scanner", cache.scanner);
        module.fingerprint = element->getStringAttribute ("fingerprint");
        module.detail = element->getStringAttribute ("detail");

        const auto outcome = element->getStringAttribute ("outcome");
        const auto* known = std::find_if (std::begin (outcomeNames), std::end (outcomeNames),
                                          [&] (auto& entry) { return outcome == entry.second; });

        if (known == std::end (outcomeNames))
            continue;

        module.kind = known->first;

        for (auto* plugin : element->getChildWithTagNameIterator ("PLUGIN"))
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*plugin))
                module.plugins.push_back (description);
        }

        cache.modules[element->getStringAttribute ("path")] = std::move (module);
    }

    for (auto* element : root->getChildWithTagNameIterator ("UNDECODABLE"))
        cache.undecodable.add (element->getStringAttribute ("path"));

    return cache;
}

vst3scan::Expected<> writeCache (const ScanCache& cache, const juce::File& file)
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", cacheVersion);
    root.setAttribute ("scanner", cache.scanner);

    // Put in from the end: XmlElement::addChildElement walks the whole list each time.
    for (int i = cache.undecodable.size(); --i >= 0;)
    {
        auto* element = new juce::XmlElement ("UNDECODABLE");
        root.prependChildElement (element);
        element->setAttribute ("path", cache.undecodable[i]);
    }

    for (auto entry = cache.modules.rbegin(); entry != cache.modules.rend(); ++entry)
    {
        const auto& [path, module] = *entry;
        auto* element = new juce::XmlElement ("MODULE");
        root.prependChildElement (element);
        element->setAttribute ("path", path);

        // Only where it differs: a module kept from a run with another scanner, not found since.
        if (module.scanner != cache.scanner)
            element->setAttribute ("scanner", module.scanner);

        element->setAttribute ("fingerprint", module.fingerprint);

        for (const auto& [k, name] : outcomeNames)
            if (k == module.kind)
                element->setAttribute ("outcome", name);

        if (module.detail.isNotEmpty())
            element->setAttribute ("detail", module.detail);

        for (auto plugin = module.plugins.rbegin(); plugin != module.plugins.rend(); ++plugin)
            element->prependChildElement (plugin->createXml().release());
    }

    if (const auto folder = file.getParentDirectory().createDirectory(); folder.failed())
        return vst3scan::Failure { ("cannot create the folder " + file.getParentDirectory().getFullPathName() + ": "
                                    + asPartOfLine (folder.getErrorMessage()))
                                       .toStdString() };

    // Not XmlElement::writeTo, which cannot tell a short write: replaceFileAtomically checks what arrived.
    const auto text = root.toString();
    return replaceFileAtomically (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
