// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleInfo.h"
#include "Json5Reader.h"

#include <algorithm>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using vst3scan::Expected;
using vst3scan::Failure;

namespace
{

std::string quoted (const std::string& key)
{
    return "\"" + key + "\"";
}

/** The keys of one object: each lets a key through once, and says which required key is missing. */
class KeySet
{
public:
    // Made once per object and declared outside the member callback, so it lasts for the whole
    // object and starts empty for the next one. It keeps a reference to the reader and must not
    // outlive it.
    KeySet (Json5Reader& r, std::string objectName) : reader (r), where (std::move (objectName)) {}

    // Callers put this before the read of the value, joined by &&, so a repeated key fails before
    // its value can overwrite the first. Only keys the schema knows are passed in, which keeps the
    // list at ten entries or fewer and makes a linear search enough.
    bool first (const std::string& key)
    {
        if (std::find (seen.begin(), seen.end(), key) != seen.end())
            return reader.fail ("key " + quoted (key) + " repeated in " + where);

        seen.push_back (key);
        return true;
    }

    bool unknown (const std::string& key) { return reader.fail ("unknown key " + quoted (key) + " in " + where); }

    // To be called once the object has been read to its closing brace; earlier, a key still to
    // come would count as missing. With several missing, the fault names the first in the order
    // given here, not in file order.
    bool has (std::initializer_list<const char*> required)
    {
        for (const auto* key : required)
            if (std::find (seen.begin(), seen.end(), key) == seen.end())
                return reader.fail ("key " + quoted (key) + " missing in " + where);

        return true;
    }

private:
    Json5Reader& reader;
    std::string where;
    std::vector<std::string> seen;
};

// Each value read as the schema has it; one of another type is a fault that names its key.
bool readString (Json5Reader& reader, const std::string& key, juce::String& out)
{
    // The opening quote is tested first, so the message about the type is kept for values that are
    // no strings. A fault inside a string, such as a bad escape, is left for the reader to tell.
    return reader.atString() ? reader.readString (out) : reader.fail (quoted (key) + " is not a string");
}

bool readBool (Json5Reader& reader, const std::string& key, bool& out)
{
    // The reader tries first here. Since fail keeps a fault that is already recorded, this message
    // serves only where the reader recorded none; either way the result is false.
    return reader.readBool (out) || reader.fail (quoted (key) + " is not true or false");
}

// The field's type sets the range: -1 is a fault for the unsigned class flags but good for the
// signed cardinality, and 4294967295 is the reverse.
template <typename Int>
bool readInteger (Json5Reader& reader, const std::string& key, Int& out)
{
    return reader.readInteger (out) || reader.fail (quoted (key) + " is not an integer in range");
}

bool readDouble (Json5Reader& reader, const std::string& key, double& out)
{
    return reader.readDouble (out) || reader.fail (quoted (key) + " is not a number");
}

// Only looks at the opening brace, without passing it, because readObject expects to read it
// itself. The caller quotes what when it is a key; names such as "the file" go in bare.
template <typename Read>
bool readObjectOf (Json5Reader& reader, const std::string& what, Read&& read)
{
    return reader.at ('{') ? read() : reader.fail (what + " is not an object");
}

template <typename Read>
bool readArrayOf (Json5Reader& reader, const std::string& what, Read&& read)
{
    return reader.at ('[') ? read() : reader.fail (what + " is not an array");
}

// The depth is the array's own level. An empty array is accepted and leaves out empty. Elements
// are added as they are read, so after a fault out may hold the first few; the whole parse fails
// then.
bool readStringArray (Json5Reader& reader, int depth, const std::string& key, juce::StringArray& out)
{
    return readArrayOf (reader, quoted (key), [&] {
        return reader.readArray (depth, [&] {
            juce::String element;

            if (! reader.atString())
                return reader.fail ("an element of " + quoted (key) + " is not a string");

            if (! reader.readString (element))
                return false;

            out.add (element);
            return true;
        });
    });
}

// No flag is required: one left out keeps its default of false, and an empty object is valid. An
// unknown flag is a fault, though unknown keys of the enclosing object are not.
bool readFlags (Json5Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    KeySet keys (reader, "Flags");

    return readObjectOf (reader, quoted ("Flags"), [&] {
        return reader.readObject (depth, [&] (const std::string& key) {
            if (key == "Classes Discardable") return keys.first (key) && readBool (reader, key, info.classesDiscardable);
            if (key == "Component Non Discardable") return keys.first (key) && readBool (reader, key, info.componentNonDiscardable);
            if (key == "Unicode") return keys.first (key) && readBool (reader, key, info.unicode);
            return keys.unknown (key);
        });
    });
}

bool readFactoryInfo (Json5Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    KeySet keys (reader, "Factory Info");

    // Keys other than these four are passed over, as the SDK's reader does.
    return readObjectOf (reader, quoted ("Factory Info"), [&] {
        return reader.readObject (depth, [&] (const std::string& key) {
            if (key == "Vendor") return keys.first (key) && readString (reader, key, info.vendor);
            if (key == "URL") return keys.first (key) && readString (reader, key, info.url);
            if (key == "E-Mail") return keys.first (key) && readString (reader, key, info.email);
            if (key == "Flags") return keys.first (key) && readFlags (reader, depth + 1, info);
            // Skipped keys do not go through the key set, so they may repeat. Their values must
            // still be well formed and within the depth bound, counted from one level below this
            // object.
            return reader.skipValue (depth + 1);
        });
    }) && keys.has ({ "Vendor", "URL", "E-Mail", "Flags" });
}

// The array is at depth and each snapshot object one below it. In a class that makes the root 1,
// Classes 2, the class 3, Snapshots 4 and a snapshot 5.
bool readSnapshots (Json5Reader& reader, int depth, std::vector<ModuleInfo::Snapshot>& out)
{
    return readArrayOf (reader, quoted ("Snapshots"), [&] {
        return reader.readArray (depth, [&] {
            ModuleInfo::Snapshot snapshot;
            // A new key set for each element: with a shared one, the second snapshot's "Path"
            // would count as a repeat, and a missing key could be hidden by an earlier snapshot
            // that had it.
            KeySet keys (reader, "a snapshot");

            const auto ok = readObjectOf (reader, "a snapshot", [&] {
                return reader.readObject (depth + 1, [&] (const std::string& key) {
                    if (key == "Path") return keys.first (key) && readString (reader, key, snapshot.path);
                    if (key == "Scale Factor") return keys.first (key) && readDouble (reader, key, snapshot.scaleFactor);
                    return keys.unknown (key);
                });
            });

            // The required keys are checked only after the object was read whole, and a snapshot
            // is stored only if it passes both.
            if (! ok || ! keys.has ({ "Path", "Scale Factor" }))
                return false;

            out.push_back (std::move (snapshot));
            return true;
        });
    });
}

// The name, such as "class 2", is used only in fault messages. "Sub Categories" and "Snapshots"
// may be absent, and then stay empty; the other eight keys are required. Strings are taken as they
// stand, so an empty one passes here.
bool readClass (Json5Reader& reader, int depth, const std::string& name, ModuleInfo::ClassInfo& info)
{
    KeySet keys (reader, name);

    return readObjectOf (reader, name, [&] {
        return reader.readObject (depth, [&] (const std::string& key) {
            if (key == "CID") return keys.first (key) && readString (reader, key, info.cid);
            if (key == "Category") return keys.first (key) && readString (reader, key, info.category);
            if (key == "Name") return keys.first (key) && readString (reader, key, info.name);
            if (key == "Vendor") return keys.first (key) && readString (reader, key, info.vendor);
            if (key == "Version") return keys.first (key) && readString (reader, key, info.version);
            if (key == "SDKVersion") return keys.first (key) && readString (reader, key, info.sdkVersion);
            if (key == "Class Flags") return keys.first (key) && readInteger (reader, key, info.classFlags);
            if (key == "Cardinality") return keys.first (key) && readInteger (reader, key, info.cardinality);
            if (key == "Sub Categories") return keys.first (key) && readStringArray (reader, depth + 1, key, info.subCategories);
            if (key == "Snapshots") return keys.first (key) && readSnapshots (reader, depth + 1, info.snapshots);
            return keys.unknown (key);
        });
    }) && keys.has ({ "CID", "Category", "Name", "Vendor", "Version", "SDKVersion", "Class Flags", "Cardinality" });
}

bool readCompatibility (Json5Reader& reader, int depth, std::vector<ModuleInfo::Compatibility>& out)
{
    return readArrayOf (reader, quoted ("Compatibility"), [&] {
        return reader.readArray (depth, [&] {
            ModuleInfo::Compatibility entry;
            KeySet keys (reader, "a Compatibility entry");

            const auto ok = readObjectOf (reader, "a Compatibility entry", [&] {
                return reader.readObject (depth + 1, [&] (const std::string& key) {
                    if (key == "New") return keys.first (key) && readString (reader, key, entry.newCid);
                    if (key == "Old") return keys.first (key) && readStringArray (reader, depth + 2, key, entry.oldCids);
                    return keys.unknown (key);
                });
            });

            if (! ok || ! keys.has ({ "New", "Old" }))
                return false;

            // Presence of the keys is not enough: "Old": [] gets past the check above with nothing
            // in it. An empty string inside "Old" is not looked for.
            if (entry.newCid.isEmpty() || entry.oldCids.isEmpty())
                return reader.fail ("a Compatibility entry with an empty \"New\" or \"Old\"");

            out.push_back (std::move (entry));
            return true;
        });
    });
}

// The root object is level 1 and the values directly in it are level 2, which is where the depths
// handed down from here start. "Compatibility" is the one known key that may be left out.
bool readModule (Json5Reader& reader, ModuleInfo& info)
{
    KeySet keys (reader, "the top level");

    return readObjectOf (reader, "the file", [&] {
        return reader.readObject (1, [&] (const std::string& key) {
            if (key == "Name") return keys.first (key) && readString (reader, key, info.name);
            if (key == "Version") return keys.first (key) && readString (reader, key, info.version);
            if (key == "Factory Info") return keys.first (key) && readFactoryInfo (reader, 2, info.factoryInfo);
            if (key == "Compatibility") return keys.first (key) && readCompatibility (reader, 2, info.compatibility);

            if (key == "Classes")
            {
                return keys.first (key) && readArrayOf (reader, quoted (key), [&] {
                    return reader.readArray (2, [&] {
                        // The entry is added before it is read, so the size is already its number
                        // counted from one: the first is "class 1". The reference to it holds
                        // because readClass adds nothing to this vector. After a fault the
                        // half-filled entry goes with the rest of info.
                        info.classes.emplace_back();
                        return readClass (reader, 3, "class " + std::to_string (info.classes.size()), info.classes.back());
                    });
                });
            }

            return keys.unknown (key);
        });
    }) && keys.has ({ "Name", "Version", "Factory Info", "Classes" });
}

// The file's bytes, if it is a regular file within the size bound; or why not, naming the file.
Expected<juce::MemoryBlock> readBounded (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    const Failure tooLarge { path + ": larger than " + std::to_string (maxModuleInfoSize) + " bytes" };
    juce::MemoryBlock content;

#if JUCE_WINDOWS
    if (! file.existsAsFile())
        return Failure { path + ": not a regular file" };

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return Failure { path + ": " + stream.getStatus().getErrorMessage().toStdString() };

    // Bounded while reading: the file may grow after its size was taken.
    if (stream.readIntoMemoryBlock (content, (juce::pointer_sized_int) maxModuleInfoSize + 1) > maxModuleInfoSize)
        return tooLarge;
#else
    // Opened without waiting and looked at once open: a FIFO or device would block or never end,
    // and one could be put in the file's place between a look at the path and the open.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return Failure { path + ": " + std::strerror (errno) };

    struct stat info {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read below.
    const auto isRegular = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);

    if (isRegular && (size_t) info.st_size <= maxModuleInfoSize)
    {
        // One byte more than the bound, so that a file that grew after fstat shows: 4194304 bytes
        // read is still accepted, 4194305 is too large.
        content.setSize (maxModuleInfoSize + 1);
        size_t filled = 0;

        // A read may bring fewer bytes than asked for, so it is repeated until the block is full
        // or a read returns 0 at the end of the file. The room left is tested first, so read is
        // never asked for zero bytes, whose answer of 0 would look like the end.
        for (ssize_t n; filled < content.getSize() && (n = ::read (fd, static_cast<char*> (content.getData()) + filled, content.getSize() - filled)) != 0;)
        {
            // A signal interrupted the read before it brought anything; filled is unchanged, so
            // the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
                break;

            filled += (size_t) n;
        }

        // Cuts the block to the bytes that were read, so none of the unused room is parsed as
        // content.
        content.setSize (filled);
    }

    ::close (fd);

    // Tested before the size, which means nothing for other kinds of file or when fstat failed.
    // The descriptor is closed by now, so the returns from here on need not close it.
    if (! isRegular)
        return Failure { path + ": not a regular file" };

    // The first test catches a file that was too large when opened and so was not read; the
    // second, one that grew past the bound while being read.
    if ((size_t) info.st_size > maxModuleInfoSize || content.getSize() > maxModuleInfoSize)
        return tooLarge;
#endif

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
            // A backslash takes the next character with it, so in "a\"{" the escaped quote does
            // not end the string and the brace is not counted. The length test keeps p from
            // passing end when a backslash is the last byte.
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

            // An unclosed comment has run to end, where there is nothing left to step over;
            // otherwise p stands at the closing star and slash.
            p = end - p > 1 ? p + 2 : end;
        }
        else if (c == '{' || c == '[')
        {
            // With a bound of 64, the 64th open bracket passes and the 65th fails.
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == '}' || c == ']') && depth > 0)
        {
            // Stray closing brackets must not take the count below zero: after two of them, 66
            // nested openings would count as only 64.
            --depth;
        }
    }

    return true;
}

} // namespace

Expected<ModuleInfo> parseModuleInfo (const char* data, size_t size)
{
    // Comes before anything that reads the bytes, so a null pointer is never followed.
    if (data == nullptr || size == 0)
        return Failure { "empty" };

    // For callers that bring their own bytes; those from readModuleInfo have been held to the same
    // bound already.
    if (size > maxModuleInfoSize)
        return Failure { "larger than " + std::to_string (maxModuleInfoSize) + " bytes" };

    Json5Reader reader (data, size, maxModuleInfoDepth);
    ModuleInfo info;

    // A byte-order mark is not white space here, so a file that starts with one fails.
    if (size >= 3 && std::memcmp (data, "\xEF\xBB\xBF", 3) == 0)
        return Failure { "line 1: a byte-order mark" };

    // readModule looks for the opening brace right where the reader stands, so white space and
    // comments ahead of it must be skipped first. Those after the object are skipped so that only
    // real content counts as more.
    if (! reader.skipSpace() || ! readModule (reader, info) || ! reader.skipSpace())
        return Failure { reader.failure() };

    if (! reader.atEnd())
    {
        // Nothing has failed until now, so this becomes the first fault and failure gives it with
        // its line.
        reader.fail ("more after the end of the top-level object");
        return Failure { reader.failure() };
    }

    return info;
}

Expected<ModuleInfo> readModuleInfo (const juce::File& file)
{
    const auto content = readBounded (file);

    // This reason already names the file. Those of parseModuleInfo do not know it, so the path is
    // put before them below.
    if (! content)
        return Failure { content.reason() };

    auto info = parseModuleInfo (static_cast<const char*> (content->getData()), content->getSize());

    if (! info)
        return Failure { file.getFullPathName().toStdString() + ": " + info.reason() };

    return info;
}

bool isWithinModuleInfoBounds (const juce::File& file)
{
    const auto content = readBounded (file);

    // Why the file could not be read is dropped: the caller gets only yes or no.
    if (! content)
        return false;

    const auto* data = static_cast<const char*> (content->getData());
    // Counts brackets only, so a file that parseModuleInfo would refuse can still pass, an empty
    // one among them.
    return nestsWithin (data, data + content->getSize(), maxModuleInfoDepth);
}
