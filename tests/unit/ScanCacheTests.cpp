// SPDX-License-Identifier: GPL-3.0-or-later
#include "folders/Documents.h"
#include "folders/PluginList.h"
#include "folders/ScanCache.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;

// A cache as the version before scan times and the list's stamp wrote it: a described module whose
// path and plug-in need entities, one that crashed, and one whose outcome is not known (left out).
const std::string versionOneCache =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
    "<VST3SCAN_FOLDERS_CACHE version=\"1\" scanner=\"/usr/bin/vst3scan 1700000000000000000:3820880\">\r\n"
    "  <MODULE path=\"/p/A &amp; B.vst3\" fingerprint=\"1:0 Contents/x86_64-linux/A &amp; B.so=2:3\"\r\n"
    "          outcome=\"described\">\r\n"
    "    <PLUGIN name=\"Caf&#233; &lt;1&gt;\" format=\"VST3\" category=\"Fx\" manufacturer=\"M &quot;Q&quot;\"\r\n"
    "            version=\"1.0\" file=\"/p/A &amp; B.vst3\" uniqueId=\"1f\" isInstrument=\"0\"\r\n"
    "            fileTime=\"18bcfe56800\" infoUpdateTime=\"18bcfe56801\" numInputs=\"2\"\r\n"
    "            numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"ffffff85\"/>\r\n"
    "  </MODULE>\r\n"
    "  <MODULE path=\"/p/Crash.vst3\" fingerprint=\"4:0\" outcome=\"crashed\" detail=\"SIGSEGV\"/>\r\n"
    "  <MODULE path=\"/p/Odd.vst3\" fingerprint=\"5:0\" outcome=\"sideways\"/>\r\n"
    "</VST3SCAN_FOLDERS_CACHE>\r\n";

// Gives the caller a file of its own holding exactly these bytes, since the counter makes each
// name new within the run. Called with no bytes it still leaves an existing empty file, which the
// tests hand to writeCache as the place to write.
juce::File temporaryFile (const std::string& bytes)
{
    // Static, so that all calls share one folder. TemporaryFile only picks an unused name and
    // creates nothing, which is why the directory has to be made before a child file can be.
    static juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    static int n = 0;
    const auto file = folder.getFile().getChildFile ("cache-" + juce::String (n++) + ".xml");
    // appendData adds after whatever is there, so anything already under this name must go first.
    file.deleteFile();
    file.create(); // replaceWithData deletes the file for no bytes
    // The size is passed along with the pointer, so a NUL inside the bytes is written like any
    // other; the NUL case among the hostile texts depends on it.
    file.appendData (bytes.data(), bytes.size());
    return file;
}

// Sends the text through a real file, so the tests cover reading from disk as well as parsing. The
// result is either a cache or a reason, and reason() is asked for when there is no cache.
vst3scan::Expected<ScanCache> readText (const std::string& bytes)
{
    return readCache (temporaryFile (bytes));
}

// Line ends come back untouched, so a comparison sees \r\n as written. A file that cannot be
// loaded gives an empty string and fails the comparison.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString().toStdString();
}

TEST (ScanCache, AVersionOneCacheIsReadWhole)
{
    const auto cache = readText (versionOneCache);
    ASSERT_TRUE (cache) << cache.reason();
    EXPECT_EQ (cache->scanner, "/usr/bin/vst3scan 1700000000000000000:3820880");
    EXPECT_EQ (cache->listFile, "");
    EXPECT_EQ (cache->listStamp, "");
    // Two of the three modules: the unknown outcome "sideways" costs only its own module, not the
    // whole cache.
    ASSERT_EQ (cache->modules.size(), 2u);

    // Modules are keyed by the decoded path, so the lookup uses a plain & where the file has
    // &amp;.
    const auto& described = cache->modules.at ("/p/A & B.vst3");
    EXPECT_EQ (described.fingerprint, "1:0 Contents/x86_64-linux/A & B.so=2:3");
    EXPECT_EQ (described.kind, Kind::described);
    // The text has no scanTime attribute, and a missing one reads as zero.
    EXPECT_EQ (described.scanTime.count(), 0);
    ASSERT_EQ (described.plugins.size(), 1u);

    const auto& plugin = described.plugins[0];
    EXPECT_EQ (plugin.name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 <1>")));
    EXPECT_EQ (plugin.manufacturerName, "M \"Q\"");
    EXPECT_EQ (plugin.fileOrIdentifier, "/p/A & B.vst3");
    EXPECT_EQ (plugin.uniqueId, 0x1f);
    // Ids are in hexadecimal, and this one does not fit a positive int: ffffff85 must wrap to -123
    // rather than be clamped or refused.
    EXPECT_EQ (plugin.deprecatedUid, (int) 0xffffff85);
    // Times are hexadecimal milliseconds, here 1700000000000. The second is one greater, so a
    // reader that swapped the two fields would be caught.
    EXPECT_EQ (plugin.lastFileModTime.toMilliseconds(), 0x18bcfe56800);
    EXPECT_EQ (plugin.lastInfoUpdateTime.toMilliseconds(), 0x18bcfe56801);
    EXPECT_EQ (plugin.numInputChannels, 2);
    EXPECT_FALSE (plugin.isInstrument);

    const auto& crashed = cache->modules.at ("/p/Crash.vst3");
    EXPECT_EQ (crashed.kind, Kind::crashed);
    EXPECT_EQ (crashed.detail, "SIGSEGV");
    EXPECT_TRUE (crashed.plugins.empty());
}

// Read and written again, a version-one cache keeps its bytes but for what it did not hold.
TEST (ScanCache, WrittenAgainItHoldsTheSameBytesWithTheScanTimeAndTheListAdded)
{
    auto cache = readText (versionOneCache);
    ASSERT_TRUE (cache);
    // Only the crashed module gets a scan time. The described one stays at zero and is expected
    // below without the attribute, so both ways of writing it are covered.
    cache->modules.at ("/p/Crash.vst3").scanTime = std::chrono::milliseconds (1234);
    cache->listFile = "/home/u/list.xml";
    cache->listStamp = "2049:12:433100:1797843886652602733 9213446908f4ac";

    const auto file = temporaryFile ("");
    ASSERT_TRUE (writeCache (*cache, file));
    // Compares the layout too: where attributes wrap, how they are indented and the \r\n ends. The
    // module with the unknown outcome was dropped on reading, so it is absent here.
    EXPECT_EQ (bytesOf (file),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
               "<VST3SCAN_FOLDERS_CACHE version=\"1\" scanner=\"/usr/bin/vst3scan 1700000000000000000:3820880\"\r\n"
               "                        list=\"/home/u/list.xml\" listStamp=\"2049:12:433100:1797843886652602733 9213446908f4ac\">\r\n"
               "  <MODULE path=\"/p/A &amp; B.vst3\" fingerprint=\"1:0 Contents/x86_64-linux/A &amp; B.so=2:3\"\r\n"
               "          outcome=\"described\">\r\n"
               "    <PLUGIN name=\"Caf&#233; &lt;1&gt;\" format=\"VST3\" category=\"Fx\" manufacturer=\"M &quot;Q&quot;\"\r\n"
               "            version=\"1.0\" file=\"/p/A &amp; B.vst3\" uniqueId=\"1f\" isInstrument=\"0\"\r\n"
               "            fileTime=\"18bcfe56800\" infoUpdateTime=\"18bcfe56801\" numInputs=\"2\"\r\n"
               "            numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"ffffff85\"/>\r\n"
               "  </MODULE>\r\n"
               "  <MODULE path=\"/p/Crash.vst3\" fingerprint=\"4:0\" outcome=\"crashed\" detail=\"SIGSEGV\"\r\n"
               "          scanTime=\"1234\"/>\r\n"
               "</VST3SCAN_FOLDERS_CACHE>\r\n");

    const auto again = readCache (file);
    ASSERT_TRUE (again);
    EXPECT_EQ (again->listFile, cache->listFile);
    EXPECT_EQ (again->listStamp, cache->listStamp);
    EXPECT_EQ (again->modules.at ("/p/Crash.vst3").scanTime.count(), 1234);
    // Comparing the XML of both descriptions checks the fields it holds in one go, without naming
    // them one by one.
    EXPECT_EQ (again->modules.at ("/p/A & B.vst3").plugins[0].createXml()->toString(),
               cache->modules.at ("/p/A & B.vst3").plugins[0].createXml()->toString());
}

// A module kept from a run with another scanner names its own; modules passed over for their names
// are kept escaped. Both are read, and written back as they were.
TEST (ScanCache, AModuleOfAnotherScannerAndNamesPassedOverAreReadAndWrittenBackWhole)
{
    // The doubled backslashes put a literal \xe9 and \xff, four characters each, into the file, so
    // the text itself stays ASCII.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<VST3SCAN_FOLDERS_CACHE version=\"1\" scanner=\"/usr/bin/vst3scan 1:2\">\r\n"
        "  <MODULE path=\"/a/Old.vst3\" scanner=\"/opt/vst3scan 3:4\" fingerprint=\"5:0\"\r\n"
        "          outcome=\"crashed\" detail=\"SIGABRT\"/>\r\n"
        "  <MODULE path=\"/p/New.vst3\" fingerprint=\"6:0\" outcome=\"failed to load\"/>\r\n"
        "  <UNDECODABLE path=\"/p/caf\\xe9.vst3\"/>\r\n"
        "  <UNDECODABLE path=\"/q/\\xff.vst3\"/>\r\n"
        "</VST3SCAN_FOLDERS_CACHE>\r\n";

    const auto cache = readText (text);
    ASSERT_TRUE (cache) << cache.reason();
    EXPECT_EQ (cache->modules.at ("/a/Old.vst3").scanner, "/opt/vst3scan 3:4");
    EXPECT_EQ (cache->modules.at ("/a/Old.vst3").detail, "SIGABRT");
    // This module has no scanner attribute, so it takes the one on the root element.
    EXPECT_EQ (cache->modules.at ("/p/New.vst3").scanner, "/usr/bin/vst3scan 1:2");
    EXPECT_EQ (cache->modules.at ("/p/New.vst3").kind, Kind::failedToLoad);
    EXPECT_EQ (cache->undecodable, juce::StringArray ("/p/caf\\xe9.vst3", "/q/\\xff.vst3"));

    const auto file = temporaryFile ("");
    ASSERT_TRUE (writeCache (*cache, file));
    // For the bytes to match, a module's scanner must be written only where it differs from the
    // root's, and an empty list and stamp must leave no attributes behind.
    EXPECT_EQ (bytesOf (file), text);
}

TEST (ScanCache, AnotherVersionIsAnEmptyCache)
{
    // What follows the root tag is malformed on purpose. Reading still succeeds, so the version
    // has to be judged before the rest is parsed; with version 1 such a body would be refused.
    const auto cache = readText ("<VST3SCAN_FOLDERS_CACHE version=\"2\" scanner=\"s\">anything at all &unknown; <<<");
    ASSERT_TRUE (cache) << cache.reason();
    EXPECT_EQ (cache->scanner, "");
    EXPECT_TRUE (cache->modules.empty());
}

TEST (ScanCache, EveryTruncationIsNotACacheButTheLastLineEnd)
{
    // Tries each proper prefix, from no bytes up to all but the last one.
    for (size_t length = 0; length < versionOneCache.size(); ++length)
    {
        const auto cache = readText (versionOneCache.substr (0, length));
        // The text ends in \r\n, so the prefix two bytes short stops right after the root's
        // closing tag and is complete. Anything shorter has lost part of that tag.
        EXPECT_EQ ((bool) cache, length >= versionOneCache.size() - 2) << length;
        EXPECT_EQ (cache ? "" : cache.reason(), cache ? "" : "it is not a cache of this program") << length;
    }
}

// Text no version of this program writes: each is not a cache, at once and whatever it holds.
TEST (ScanCache, HostileTextIsNotACache)
{
    // Most cases wrap one fault in this valid start and end, so that the fault is what gets the
    // text refused.
    const std::string root = "<VST3SCAN_FOLDERS_CACHE version=\"1\" scanner=\"s\">";
    const std::string end = "</VST3SCAN_FOLDERS_CACHE>";
    const auto module = [] (const std::string& path) { return "<MODULE path=\"" + path + "\" outcome=\"crashed\"/>"; };
    std::string deep;

    // Eight million bytes of open tags, far below the size bound, so the size is not what refuses
    // them. A reader that recursed once per level could run out of stack here.
    for (int i = 0; i < 1000000; ++i)
        deep += "<MODULE>";

    // The first member is the label shown on failure. Some cases, such as single quotes and
    // comments, are good XML: the reader takes only the narrower form the writer produces. The NUL
    // case gives its length of 3 explicitly, as a string built from the literal alone would stop
    // after the "a".
    const std::pair<const char*, std::string> cases[] {
        { "nested a million levels", root + deep },
        { "a document type with entities", "<!DOCTYPE c [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>" + root + module ("&b;") + end },
        { "an entity of its own", root + module ("&a;") + end },
        { "a character reference to 0", root + module ("&#0;") + end },
        { "a surrogate", root + module ("&#xD800;") + end },
        { "past the last character", root + module ("&#x110000;") + end },
        { "a reference of too many digits", root + module ("&#000000065;") + end },
        { "a reference without its semicolon", root + module ("&#65") + end },
        { "raw UTF-8", root + module ("Caf\xc3\xa9") + end },
        { "a raw control character", root + module ("a\x01") + end },
        { "a NUL byte", root + module (std::string ("a\0b", 3)) + end },
        { "a quote never closed", root + "<MODULE path=\"/p" },
        { "single quotes", root + "<MODULE path='/p' outcome='crashed'/>" + end },
        { "attributes run together", root + "<MODULE path=\"/p\"outcome=\"crashed\"/>" + end },
        { "a comment", root + "<!-- note -->" + end },
        { "text between elements", root + "text" + end },
        { "an element of another name", root + "<PLUGIN name=\"x\"/>" + end },
        { "a plug-in with children", root + "<MODULE path=\"/p\" outcome=\"described\"><PLUGIN name=\"x\"><PLUGIN/></PLUGIN></MODULE>" + end },
        { "the wrong end tag", root + "<MODULE path=\"/p\" outcome=\"described\"></PLUGIN>" + end },
        { "a second root", root + end + root + end },
        { "text after the root", root + end + "x" },
        { "another root", "<KNOWNPLUGINS/>" },
        { "a processing instruction never closed", "<?xml version=\"1.0\"" },
        { "nothing", "" },
    };

    for (const auto& [name, text] : cases)
    {
        const auto cache = readText (text);
        EXPECT_FALSE (cache) << name;
    }
}

// Bytes changed anywhere in a cache never crash the reader (the sanitized build checks every
// read): it reads a cache of at most the modules there were, or finds it is not one.
TEST (ScanCache, ChangedBytesNeverCrashTheReader)
{
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random (18);
    // Mostly characters that carry meaning in markup, to reach the parser's branches more often
    // than random bytes would, plus a NUL and a byte that is not valid UTF-8.
    const char replacements[] = { '<', '>', '"', '&', '/', ';', '#', 'x', ' ', '\0', '\xff', '=' };
    int caches = 0;

    for (int i = 0; i < 3000; ++i)
    {
        auto text = versionOneCache;

        // Makes one to three replacements: random() % 3 is 0 to 2, and one is added. They may hit
        // the same place twice, and the length does not change.
        for (int changes = 1 + (int) (random() % 3); --changes >= 0;)
            text[random() % text.size()] = replacements[random() % std::size (replacements)];

        const auto cache = readText (text);

        if (cache)
        {
            EXPECT_LE (cache->modules.size(), 3u);
            ++caches;
        }
    }

    // Guards against an empty test: a reader that refused all the texts would pass the loop above.
    EXPECT_GT (caches, 0);
}

// A cached module is judged as a report is: one whose entries another module's or another
// format's could stand for, or that holds more than the bound, is left out, and so scanned again.
TEST (ScanCache, AModuleWhoseEntriesAreNotItsOwnIsLeftOut)
{
    // The id is written in decimal digits though the reader takes them as hexadecimal. Different
    // ids still give different values, which is all that is needed here.
    const auto plugin = [] (const std::string& file, const std::string& format, int id) {
        return "<PLUGIN name=\"P\" format=\"" + format + "\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"" + file
            + "\" uniqueId=\"" + std::to_string (id) + "\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\""
            + " numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"" + std::to_string (id) + "\"/>";
    };
    const auto module = [] (const std::string& path, const std::string& plugins) {
        return "<MODULE path=\"" + path + "\" fingerprint=\"1:0\" outcome=\"described\">" + plugins + "</MODULE>";
    };
    std::string many;

    // The <= makes one entry more than the bound. Each has its own id, so they are not duplicates
    // of one another.
    for (int i = 0; i <= (int) vst3scan::maxPluginsPerModule; ++i)
        many += plugin ("/p/Many.vst3", "VST3", i);

    // Only the first module is sound. The second names the first one's file, the third has entries
    // of another format, and the fourth is over the bound. The cache as a whole must still be
    // read.
    const auto cache = readText ("<VST3SCAN_FOLDERS_CACHE version=\"1\" scanner=\"s\">"
                                 + module ("/p/Own.vst3", plugin ("/p/Own.vst3", "VST3", 1))
                                 + module ("/p/Impostor.vst3", plugin ("/p/Own.vst3", "VST3", 2))
                                 + module ("/p/Other.vst3", plugin ("/p/Other.vst3", "LV2", 3))
                                 + module ("/p/Many.vst3", many) + "</VST3SCAN_FOLDERS_CACHE>");
    ASSERT_TRUE (cache) << cache.reason();
    EXPECT_EQ (cache->modules.size(), 1u);
    EXPECT_EQ (cache->modules.count ("/p/Own.vst3"), 1u);
}

// Whatever JUCE's writer writes of a name, the cache's reader reads back as it was: every class of
// code point (controls, the rest of ASCII, two-, three- and four-byte characters, the last ones).
TEST (ScanCache, EveryCodePointClassIsReadBackAsWritten)
{
    juce::String name;

    // The values sit on the edges where the UTF-8 length changes (7f/80, 7ff/800, ffff/10000) and
    // on both sides of the surrogates (d7ff/e000). Zero is left out because it would end the
    // string. Tab and line ends matter because XML turns raw ones in attributes into spaces.
    for (const juce::juce_wchar c : { 0x01, 0x09, 0x0a, 0x0d, 0x1f, 0x20, 0x22, 0x26, 0x27, 0x3c, 0x3e, 0x5e, 0x60, 0x7e, 0x7f,
                                      0x80, 0x9f, 0xe9, 0x7ff, 0x800, 0x20ac, 0xd7ff, 0xe000, 0xfffd, 0xfffe, 0xffff,
                                      0x10000, 0x1f600, 0x10ffff })
        name += juce::String::charToString (c);

    ScanCache cache;
    cache.scanner = "s";
    juce::PluginDescription plugin;
    plugin.name = name;
    plugin.pluginFormatName = "VST3";
    plugin.fileOrIdentifier = "/p/" + name + ".vst3";
    // The key must equal the plug-in's file, or the module would be left out on reading. The name
    // thus passes through four places: module path, detail, plug-in name and plug-in file.
    cache.modules[plugin.fileOrIdentifier] = { "s", "1:0", Kind::described, name, { plugin } };

    const auto file = temporaryFile ("");
    ASSERT_TRUE (writeCache (cache, file));
    const auto again = readCache (file);
    ASSERT_TRUE (again) << again.reason();
    // Checked before at(), which would throw if the path had not come back unchanged.
    ASSERT_EQ (again->modules.count (plugin.fileOrIdentifier), 1u);
    const auto& read = again->modules.at (plugin.fileOrIdentifier);
    EXPECT_EQ (read.detail, name);
    ASSERT_EQ (read.plugins.size(), 1u);
    EXPECT_EQ (read.plugins[0].name, name);
}

// Fingerprints tell files apart by identity; one written before they did is taken for the same as
// long as the times and sizes are.
TEST (ScanCache, AFingerprintWithoutIdentitiesIsComparedByTimesAndSizes)
{
    const auto now = "1:0@5:6 Contents/x86_64-linux/A.so=2:3@5:7 Contents/moduleinfo.json=-";
    EXPECT_TRUE (isSameFingerprint (now, now));
    EXPECT_TRUE (isSameFingerprint ("1:0 Contents/x86_64-linux/A.so=2:3 Contents/moduleinfo.json=-", now));
    // Times and sizes agree and only the identity differs, 5:8 against 5:7, which is enough when
    // both sides have one.
    EXPECT_FALSE (isSameFingerprint ("1:0@5:6 Contents/x86_64-linux/A.so=2:3@5:8 Contents/moduleinfo.json=-", now));
    // Without identities the rest still counts: 2:4 is not 2:3.
    EXPECT_FALSE (isSameFingerprint ("1:0 Contents/x86_64-linux/A.so=2:4 Contents/moduleinfo.json=-", now));
}

TEST (ScanCache, AFileLargerThanTheBoundIsNotReadAtAll)
{
    // Starts from a valid cache, so that its size is the only ground for refusing it.
    const auto file = temporaryFile (versionOneCache);
    {
        // The stream buffers its output, so it must be closed by the end of this block before the
        // size is taken. One byte written at the bound makes the file exactly one byte too large.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.setPosition (maxDocumentBytes)); // a sparse file: no disk space, no time
        out.writeByte (' ');
    }
    ASSERT_GT (file.getSize(), maxDocumentBytes);

    const auto cache = readCache (file);
    ASSERT_FALSE (cache);
    // The reason differs from the one for text that is not a cache, which shows that the size
    // check refused the file and not the parser.
    EXPECT_EQ (cache.reason(), "it is larger than 256 MiB");
}

} // namespace
