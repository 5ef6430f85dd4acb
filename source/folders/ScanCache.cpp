// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanCache.h"
#include "Documents.h"
#include "System.h"
#include "common/BundleFiles.h"

#include <cstdio>
#include <string_view>

namespace
{

const char* const rootTag = "VST3SCAN_FOLDERS_CACHE";
constexpr int cacheVersion = 1;

// The time (at the file system's own precision) and size of a file, and which file it is (a file
// put in its place by a rename, with the old size and time, is another), or "-" when it is absent.
// Built as plain bytes: a warm run makes a few of these for every module.
void appendStamp (std::string& text, const std::optional<FileStatus>& status)
{
    if (! status)
    {
        text += '-';
        return;
    }

    char digits[96];
    const auto length = std::snprintf (digits, sizeof (digits), "%lld:%llu@%llu:%llu", (long long) status->modificationTime,
                                       (unsigned long long) status->size, (unsigned long long) status->device,
                                       (unsigned long long) status->node);
    text.append (digits, (size_t) length);
}

} // namespace

juce::String moduleFingerprint (const juce::File& module, juce::String* identity)
{
    // One status call for each file: a warm run does little else for each module.
    const auto status = fileStatus (module);
    std::string fingerprint;
    appendStamp (fingerprint, status);

    if (identity != nullptr)
        *identity = status ? juce::String (status->device) + ":" + juce::String (status->node) : juce::String();

    if (status && status->isDirectory)
    {
        // Each file's path is the module's and then its own inside it: cut, not File::getRelativePathFrom,
        // which tests the folder on the disk again.
        const auto inside = (size_t) module.getFullPathName().getNumBytesAsUTF8() + 1;
        auto infoFiles = moduleInfoFiles (module);
        auto binaries = moduleBinaries (module);
        binaries.sort();

        for (const auto* files : { &infoFiles, &binaries })
            for (const auto& file : *files)
            {
                const auto* path = file.getFullPathName().toRawUTF8();
                fingerprint.append (" ").append (path + inside).append ("=");
                appendStamp (fingerprint, fileStatus (file));
            }
    }

    return juce::String::fromUTF8 (fingerprint.data(), (int) fingerprint.size());
}

juce::String scannerFingerprint (const juce::File& scanner)
{
    const auto status = fileStatus (scanner);
    return scanner.getFullPathName() + " " + (status ? juce::String (status->modificationTime) + ":" + juce::String (status->size) : "-");
}

bool isSameFingerprint (const juce::String& cached, const juce::String& now)
{
    if (cached == now)
        return true;

    // One written before files were told apart by identity holds none: compared with the times and
    // sizes alone, once, until the module's entry is written again.
    if (cached.containsChar ('@'))
        return false;

    juce::String withoutIdentities;

    for (auto p = now.getCharPointer(); ! p.isEmpty();)
    {
        if (*p == '@')
        {
            while (! p.isEmpty() && *p != ' ')
                ++p;

            continue;
        }

        withoutIdentities += juce::String::charToString (p.getAndAdvance());
    }

    return cached == withoutIdentities;
}

namespace
{

// Reads the text writeCache writes: JUCE's XML of the cache element, its MODULE elements and their
// PLUGIN elements, its UNDECODABLE elements, attributes in double quotes, printable ASCII with
// entities for the rest. One pass over the bytes, three levels deep at most, no document built:
// each value is decoded once, where JUCE's parser pools every name and builds a tree the cache is
// then copied out of.
class CacheText
{
public:
    explicit CacheText (std::shared_ptr<const juce::MemoryBlock> bytes)
        : source (std::move (bytes)), p (static_cast<const char*> (source->getData())), end (p + source->getSize()) {}

    explicit CacheText (std::string_view text) : p (text.data()), end (text.data() + text.size()) {}

    /** One PLUGIN tag as the cache holds it, as JUCE reads it. */
    std::optional<juce::PluginDescription> readPlugin()
    {
        Tag tag;

        if (! skip ("<") || ! readTag (tag) || tag.name != "PLUGIN")
            return {};

        // JUCE's own reading of a description, from an element of these attributes alone.
        juce::XmlElement element ("PLUGIN");

        for (auto& [name, value] : tag.attributes)
            element.setAttribute (identifierFor (name), std::move (value));

        juce::PluginDescription description;

        if (! description.loadFromXml (element))
            return {};

        return description;
    }

    std::optional<ScanCache> read()
    {
        skipSpace();

        if (skip ("<?xml") && ! skipPast ("?>"))
            return {};

        Tag root;

        if (! (skipSpace(), skip ("<")) || ! readTag (root) || root.name != rootTag)
            return {};

        ScanCache cache;

        // A cache of another version is read as an empty one: every module is scanned again.
        if (root.value ("version") != juce::String (cacheVersion))
            return cache;

        cache.scanner = root.value ("scanner");
        cache.listFile = root.value ("list");
        cache.listStamp = root.value ("listStamp");

        if (! root.isEmpty && ! readModules (cache))
            return {};

        skipSpace();
        return p == end ? std::optional<ScanCache> (std::move (cache)) : std::nullopt;
    }

private:
    struct Tag
    {
        std::string_view name;
        std::vector<std::pair<std::string_view, juce::String>> attributes;
        bool isEmpty = false; // <NAME ... />

        const juce::String* find (std::string_view attribute) const
        {
            for (const auto& [n, v] : attributes)
                if (n == attribute)
                    return &v;

            return nullptr;
        }

        bool has (std::string_view attribute) const { return find (attribute) != nullptr; }

        juce::String value (std::string_view attribute) const
        {
            const auto* found = find (attribute);
            return found != nullptr ? *found : juce::String();
        }
    };

    const std::shared_ptr<const juce::MemoryBlock> source;
    const char* p;
    const char* const end;
    std::map<std::string_view, juce::Identifier> identifiers;

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool skip (std::string_view text)
    {
        if ((size_t) (end - p) < text.size() || std::string_view (p, text.size()) != text)
            return false;

        p += text.size();
        return true;
    }

    bool skipPast (std::string_view text)
    {
        const auto found = std::string_view (p, (size_t) (end - p)).find (text);

        if (found == std::string_view::npos)
            return false;

        p += found + text.size();
        return true;
    }

    std::string_view readName()
    {
        const auto* start = p;

        while (p < end && isNameChar (*p))
            ++p;

        return { start, (size_t) (p - start) };
    }

    // After the '<': the name, the attributes, and whether it ends in "/>". With `only`, just those
    // attributes are decoded; the rest are checked and passed over.
    bool readTag (Tag& tag, std::initializer_list<std::string_view> only = {})
    {
        tag.name = readName();
        tag.attributes.clear();

        for (;;)
        {
            const auto spaced = p < end && isSpace (*p);
            skipSpace();

            if (skip ("/>") || skip (">"))
            {
                tag.isEmpty = p[-2] == '/'; // the '<' before the name is behind p
                return ! tag.name.empty();
            }

            const auto name = readName();

            if (! spaced || name.empty() || ! skip ("=\""))
                return false;

            const auto wanted = only.size() == 0 || std::find (only.begin(), only.end(), name) != only.end();
            auto value = readValue (wanted);

            if (! value)
                return false;

            if (wanted)
                tag.attributes.emplace_back (name, std::move (*value));
        }
    }

    // After the opening quote, up to and past the closing one; decoded if `keep`, else only checked.
    std::optional<juce::String> readValue (bool keep = true)
    {
        const auto* start = p;
        std::string decoded;

        while (p < end && *p != '"')
        {
            const auto c = (unsigned char) *p;

            if (c == '&')
            {
                decoded.append (start, keep ? p : start);
                const auto character = readEntity();

                if (character == 0)
                    return {};

                if (keep)
                    appendUtf8 (decoded, character);

                start = p;
            }
            else if (c < 0x20 || c > 0x7e || c == '<')
            {
                return {};
            }
            else
            {
                ++p;
            }
        }

        if (p == end)
            return {};

        if (! keep)
            return (++p, juce::String());

        decoded.append (start, p++);
        return juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
    }

    // At the '&': the character an entity stands for, or 0 for anything else.
    juce::juce_wchar readEntity()
    {
        for (const auto& [text, character] : { std::pair { "&amp;", '&' }, { "&quot;", '"' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&apos;", '\'' } })
            if (skip (text))
                return (juce::juce_wchar) character;

        if (! skip ("&#"))
            return 0;

        const auto hex = skip ("x");
        juce::uint32 character = 0;
        int digits = 0;

        for (; p < end && digits < 8; ++p, ++digits)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

            if (digit < 0 || (! hex && digit > 9))
                break;

            character = character * (hex ? 16u : 10u) + (juce::uint32) digit;
        }

        const auto valid = digits > 0 && digits < 8 && character <= 0x10ffff && (character < 0xd800 || character > 0xdfff);
        return valid && skip (";") ? (juce::juce_wchar) character : 0;
    }

    static void appendUtf8 (std::string& text, juce::juce_wchar character)
    {
        char bytes[8] {};
        juce::CharPointer_UTF8 out (bytes);
        out.write (character);
        text += bytes;
    }

    bool readEndTag (std::string_view name)
    {
        if (readName() != name)
            return false;

        skipSpace();
        return skip (">");
    }

    bool readModules (ScanCache& cache)
    {
        Tag tag;

        for (;;)
        {
            skipSpace();

            if (skip ("</"))
                return readEndTag (rootTag);

            if (! skip ("<") || ! readTag (tag))
                return false;

            if (tag.name == "UNDECODABLE" && tag.isEmpty)
            {
                cache.undecodable.add (tag.value ("path"));
                continue;
            }

            if (tag.name != "MODULE")
                return false;

            CachedModule module;
            module.scanner = tag.has ("scanner") ? tag.value ("scanner") : cache.scanner;
            module.fingerprint = tag.value ("fingerprint");
            module.detail = tag.value ("detail");
            module.scanTime = std::chrono::milliseconds (juce::jmax ((juce::int64) 0, tag.value ("scanTime").getLargeIntValue()));
            module.reason = tag.value ("reason");
            module.timeLimit = std::chrono::milliseconds (juce::jmax ((juce::int64) 0, tag.value ("timeLimit").getLargeIntValue()));
            const auto path = tag.value ("path");
            const auto outcome = tag.value ("outcome");

            auto ownPlugins = true;

            if (! tag.isEmpty && ! readPlugins (module.plugins, path, ownPlugins, tag))
                return false;

            const auto* known = vst3scan::outcomeCachedAs (outcome);

            // Judged as a report is: a module whose entries another module's or another format's
            // could stand for, or too many, is not taken, and so is scanned again.
            if (known == nullptr || ! ownPlugins)
                continue;

            module.kind = known->kind;
            cache.modules[path] = std::move (module);
        }
    }

    // The module's PLUGIN tags, each checked and left undecoded but for its file and format: they
    // must be this module's, VST3, and no more than the bound.
    bool readPlugins (CachedPlugins& plugins, const juce::String& path, bool& ownPlugins, Tag& tag)
    {
        const juce::File module (path);
        std::vector<std::string_view> tags;

        for (;;)
        {
            skipSpace();

            if (skip ("</"))
            {
                plugins = CachedPlugins (source, std::move (tags));
                return readEndTag ("MODULE");
            }

            const auto* start = p;

            if (! skip ("<") || ! readTag (tag, { "file", "format" }) || tag.name != "PLUGIN" || ! tag.isEmpty)
                return false;

            juce::PluginDescription named;
            named.fileOrIdentifier = tag.value ("file");

            ownPlugins = ownPlugins && tag.value ("format") == "VST3" && vst3scan::describesModule (named, module)
                && tags.size() < vst3scan::maxPluginsPerModule;

            if (ownPlugins)
                tags.emplace_back (start, (size_t) (p - start));
        }
    }

    // The few names a cache holds, each pooled once.
    const juce::Identifier& identifierFor (std::string_view name)
    {
        const auto found = identifiers.find (name);

        if (found != identifiers.end())
            return found->second;

        return identifiers.emplace (name, juce::Identifier (juce::String (name.data(), name.size()))).first->second;
    }
};

} // namespace

const std::vector<juce::PluginDescription>& CachedPlugins::descriptions() const
{
    if (text == nullptr)
        return decoded;

    // Read as the cache was: each tag was checked then, so what JUCE does not take is left out as
    // it was before.
    for (const auto tag : undecoded)
        if (auto description = CacheText (tag).readPlugin())
            decoded.push_back (std::move (*description));

    text.reset();
    undecoded.clear();
    return decoded;
}

vst3scan::Expected<ScanCache> readCache (const juce::File& file)
{
    if (! file.exists())
        return ScanCache {};

    juce::MemoryBlock bytes;

    if (const auto read = readWholeDocument (file, bytes); ! read)
        return vst3scan::Failure { read.reason() };

    const auto text = std::make_shared<const juce::MemoryBlock> (std::move (bytes));

    if (auto cache = CacheText (text).read())
        return std::move (*cache);

    // Not a cache: the reader of untrusted XML says what in it no document may hold, if anything.
    vst3scan::XmlHandler checkOnly;
    const auto screened = vst3scan::readXml ({ static_cast<const char*> (text->getData()), text->getSize() }, checkOnly);

    if (! screened && screened.failure().refused)
        return screened.failure();

    return vst3scan::Failure { "it is not a cache of this program" };
}

namespace
{

// The cache is written as XmlElement::toString lays out a document (two spaces a level, each child
// and the end tag on a line of their own), one element at a time: a save of tens of thousands of
// modules then writes each module's text once and copies it after, and writes the plug-in entries
// of the cache it read as they stood.

// JUCE's line end.
const std::string newLine = juce::XmlElement::TextFormat().newLineChars;

// An element without children as JUCE writes it `indent` spaces in, without the line's end.
void appendEmptyElement (std::string& text, const juce::XmlElement& element, size_t indent)
{
    static const auto format = juce::XmlElement::TextFormat().withoutHeader();
    juce::MemoryOutputStream written;
    element.writeTo (written, format);
    std::string_view rest (static_cast<const char*> (written.getData()), written.getDataSize() - newLine.size());

    for (size_t end; (end = rest.find ('\n')) != rest.npos; rest.remove_prefix (end + 1))
        text.append (indent, ' ').append (rest.substr (0, end + 1));

    text.append (indent, ' ').append (rest);
}

// `text` ends in an empty element's "/>": the element is to hold the children.
void openElement (std::string& text)
{
    text.resize (text.size() - 2);
    text += '>';
}

void appendModule (std::string& text, const juce::String& path, const CachedModule& module, bool namesScanner)
{
    // Made once: each juce::Identifier made from a name looks it up in JUCE's pool of them.
    static const juce::Identifier moduleTag ("MODULE"), pathName ("path"), scannerName ("scanner"),
        fingerprintName ("fingerprint"), outcomeName ("outcome"), detailName ("detail"), scanTimeName ("scanTime"),
        timeLimitName ("timeLimit"), reasonName ("reason");

    juce::XmlElement element (moduleTag);
    element.setAttribute (pathName, path);

    // Only where it differs: a module kept from a run with another scanner, not found since.
    if (namesScanner)
        element.setAttribute (scannerName, module.scanner);

    element.setAttribute (fingerprintName, module.fingerprint);
    element.setAttribute (outcomeName, vst3scan::meaningOf (module.kind).cacheName);

    if (module.detail.isNotEmpty())
        element.setAttribute (detailName, module.detail);

    if (module.scanTime.count() > 0)
        element.setAttribute (scanTimeName, juce::String ((juce::int64) module.scanTime.count()));

    if (module.timeLimit.count() > 0)
        element.setAttribute (timeLimitName, juce::String ((juce::int64) module.timeLimit.count()));

    if (module.reason.isNotEmpty())
        element.setAttribute (reasonName, module.reason);

    appendEmptyElement (text, element, 2);

    if (module.plugins.empty())
        return;

    openElement (text);

    if (const auto* tags = module.plugins.tags())
        for (const auto tag : *tags)
            text.append (newLine + "    ").append (tag);
    else
        for (const auto& plugin : module.plugins)
            appendEmptyElement (text.append (newLine), *plugin.createXml(), 4);

    text += newLine + "  </MODULE>";
}

} // namespace

void makeSavedText (const juce::String& path, const CachedModule& module, const juce::String& cacheScanner)
{
    const auto namesScanner = module.scanner != cacheScanner;

    if (! module.savedText.empty() && module.savedNamesScanner == namesScanner)
        return;

    module.savedText.clear();
    appendModule (module.savedText, path, module, namesScanner);
    module.savedNamesScanner = namesScanner;
}

vst3scan::Expected<> writeCache (const ScanCache& cache, const juce::File& file)
{
    juce::XmlElement root (rootTag);
    root.setAttribute ("version", cacheVersion);
    root.setAttribute ("scanner", cache.scanner);

    if (cache.listFile.isNotEmpty())
    {
        root.setAttribute ("list", cache.listFile);
        root.setAttribute ("listStamp", cache.listStamp);
    }

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + newLine + newLine, tail;
    appendEmptyElement (head, root, 0);

    if (! cache.modules.empty() || ! cache.undecodable.isEmpty())
    {
        openElement (head);

        for (const auto& path : cache.undecodable)
        {
            juce::XmlElement element ("UNDECODABLE");
            element.setAttribute ("path", path);
            appendEmptyElement (tail.append (newLine), element, 2);
        }

        tail += newLine + "</" + rootTag + ">";
    }

    tail += newLine;

    // Each module's text, then all of it copied once into bytes of the whole size: at tens of
    // thousands of modules they are many megabytes.
    auto size = head.size() + tail.size();

    for (const auto& [path, module] : cache.modules)
    {
        makeSavedText (path, module, cache.scanner);
        size += newLine.size() + module.savedText.size();
    }

    juce::MemoryBlock bytes (size);
    auto* out = static_cast<char*> (bytes.getData());
    const auto put = [&out] (const std::string& text) { out = std::copy (text.begin(), text.end(), out); };
    put (head);

    for (const auto& entry : cache.modules)
    {
        put (newLine);
        put (entry.second.savedText);
    }

    put (tail);

    if (const auto folder = file.getParentDirectory().createDirectory(); folder.failed())
        return vst3scan::Failure ("cannot create the folder " + file.getParentDirectory().getFullPathName() + ": "
                                  + asPartOfLine (folder.getErrorMessage()));

    return replaceFileAtomically (file, bytes);
}
