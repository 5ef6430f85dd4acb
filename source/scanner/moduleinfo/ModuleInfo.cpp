// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleInfo.h"
#include "Json5Reader.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{

/** Lets each key of an object through once; a repeated key is a fault. */
class KeySet
{
public:
    bool first (juce::uint32 bit)
    {
        if ((seen & bit) != 0)
            return false;

        seen |= bit;
        return true;
    }

    bool has (juce::uint32 bits) const { return (seen & bits) == bits; }

private:
    juce::uint32 seen = 0;
};

bool readStringArray (Json5Reader& reader, int depth, juce::StringArray& out)
{
    return reader.readArray (depth, [&] {
        juce::String element;

        if (! reader.readString (element))
            return false;

        out.add (element);
        return true;
    });
}

bool readFlags (Json5Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    KeySet keys;

    return reader.readObject (depth, [&] (const std::string& key) {
        if (key == "Classes Discardable") return keys.first (1) && reader.readBool (info.classesDiscardable);
        if (key == "Component Non Discardable") return keys.first (2) && reader.readBool (info.componentNonDiscardable);
        if (key == "Unicode") return keys.first (4) && reader.readBool (info.unicode);
        return false;
    });
}

bool readFactoryInfo (Json5Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    KeySet keys;

    // Keys other than these four are passed over, as the SDK's reader does.
    return reader.readObject (depth, [&] (const std::string& key) {
        if (key == "Vendor") return keys.first (1) && reader.readString (info.vendor);
        if (key == "URL") return keys.first (2) && reader.readString (info.url);
        if (key == "E-Mail") return keys.first (4) && reader.readString (info.email);
        if (key == "Flags") return keys.first (8) && readFlags (reader, depth + 1, info);
        return reader.skipValue (depth + 1);
    }) && keys.has (1 | 2 | 4 | 8);
}

bool readSnapshots (Json5Reader& reader, int depth, std::vector<ModuleInfo::Snapshot>& out)
{
    return reader.readArray (depth, [&] {
        ModuleInfo::Snapshot snapshot;
        KeySet keys;

        const auto ok = reader.readObject (depth + 1, [&] (const std::string& key) {
            if (key == "Path") return keys.first (1) && reader.readString (snapshot.path);
            if (key == "Scale Factor") return keys.first (2) && reader.readDouble (snapshot.scaleFactor);
            return false;
        });

        if (! ok || ! keys.has (1 | 2))
            return false;

        out.push_back (std::move (snapshot));
        return true;
    });
}

bool readClass (Json5Reader& reader, int depth, ModuleInfo::ClassInfo& info)
{
    KeySet keys;

    return reader.readObject (depth, [&] (const std::string& key) {
        if (key == "CID") return keys.first (1 << 0) && reader.readString (info.cid);
        if (key == "Category") return keys.first (1 << 1) && reader.readString (info.category);
        if (key == "Name") return keys.first (1 << 2) && reader.readString (info.name);
        if (key == "Vendor") return keys.first (1 << 3) && reader.readString (info.vendor);
        if (key == "Version") return keys.first (1 << 4) && reader.readString (info.version);
        if (key == "SDKVersion") return keys.first (1 << 5) && reader.readString (info.sdkVersion);
        if (key == "Class Flags") return keys.first (1 << 6) && reader.readInteger (info.classFlags);
        if (key == "Cardinality") return keys.first (1 << 7) && reader.readInteger (info.cardinality);
        if (key == "Sub Categories") return keys.first (1 << 8) && readStringArray (reader, depth + 1, info.subCategories);
        if (key == "Snapshots") return keys.first (1 << 9) && readSnapshots (reader, depth + 1, info.snapshots);
        return false;
    }) && keys.has ((1 << 8) - 1);
}

bool readCompatibility (Json5Reader& reader, int depth, std::vector<ModuleInfo::Compatibility>& out)
{
    return reader.readArray (depth, [&] {
        ModuleInfo::Compatibility entry;
        KeySet keys;

        const auto ok = reader.readObject (depth + 1, [&] (const std::string& key) {
            if (key == "New") return keys.first (1) && reader.readString (entry.newCid);
            if (key == "Old") return keys.first (2) && readStringArray (reader, depth + 2, entry.oldCids);
            return false;
        });

        if (! ok || ! keys.has (1 | 2) || entry.newCid.isEmpty() || entry.oldCids.isEmpty())
            return false;

        out.push_back (std::move (entry));
        return true;
    });
}

bool readModule (Json5Reader& reader, ModuleInfo& info)
{
    KeySet keys;

    return reader.readObject (1, [&] (const std::string& key) {
        if (key == "Name") return keys.first (1) && reader.readString (info.name);
        if (key == "Version") return keys.first (2) && reader.readString (info.version);
        if (key == "Factory Info") return keys.first (4) && readFactoryInfo (reader, 2, info.factoryInfo);
        if (key == "Compatibility") return keys.first (16) && readCompatibility (reader, 2, info.compatibility);

        if (key == "Classes")
        {
            return keys.first (8) && reader.readArray (2, [&] {
                info.classes.emplace_back();
                return readClass (reader, 3, info.classes.back());
            });
        }

        return false;
    }) && keys.has (1 | 2 | 4 | 8);
}

bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    // A FIFO or device would block or never end; only a plain file is read.
    struct stat info;
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
}

// The file's bytes, if it is a regular file within the size bound.
std::optional<juce::MemoryBlock> readBounded (const juce::File& file)
{
    if (! isRegularFile (file) || file.getSize() > (juce::int64) maxModuleInfoSize)
        return {};

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    // Bounded again while reading, in case the file grew after its size was taken.
    juce::MemoryBlock content;
    stream.readIntoMemoryBlock (content, (juce::pointer_sized_int) maxModuleInfoSize + 1);

    if (content.getSize() > maxModuleInfoSize)
        return {};

    return content;
}

// Whether brackets outside strings and comments, matched or not, nest at most maxDepth levels: no
// parser gets deeper before it stops.
bool nestsWithin (const char* p, const char* end, int maxDepth)
{
    int depth = 0;

    while (p != end)
    {
        const auto c = *p++;

        if (c == '"' || c == '\'')
        {
            while (p != end && *p != c)
                p += (*p == '\\' && end - p > 1) ? 2 : 1;

            if (p != end)
                ++p;
        }
        else if (c == '/' && p != end && *p == '/')
        {
            while (p != end && *p != '\n' && *p != '\r')
                ++p;
        }
        else if (c == '/' && p != end && *p == '*')
        {
            ++p;

            while (p != end && ! (*p == '*' && end - p > 1 && p[1] == '/'))
                ++p;

            p = end - p > 1 ? p + 2 : end;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == '}' || c == ']') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

} // namespace

std::optional<ModuleInfo> parseModuleInfo (const char* data, size_t size)
{
    if (data == nullptr || size > maxModuleInfoSize)
        return {};

    Json5Reader reader (data, size, maxModuleInfoDepth);
    ModuleInfo info;

    // A byte-order mark is not white space here, so a file that starts with one fails.
    if (! reader.skipSpace() || ! readModule (reader, info) || ! reader.skipSpace() || ! reader.atEnd())
        return {};

    return info;
}

std::optional<ModuleInfo> readModuleInfo (const juce::File& file)
{
    const auto content = readBounded (file);

    if (! content.has_value())
        return {};

    return parseModuleInfo (static_cast<const char*> (content->getData()), content->getSize());
}

bool isWithinModuleInfoBounds (const juce::File& file)
{
    const auto content = readBounded (file);

    if (! content.has_value())
        return false;

    const auto* data = static_cast<const char*> (content->getData());
    return nestsWithin (data, data + content->getSize(), maxModuleInfoDepth);
}
