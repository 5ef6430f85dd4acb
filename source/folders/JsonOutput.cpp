// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonOutput.h"
#include "Documents.h"
#include "System.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

namespace
{

// Members in the order they are put in, so that a person reading the document finds the path first.
using Json = nlohmann::ordered_json;
using Kind = vst3scan::ScanOutcome::Kind;

// Written to each document as its "program" member and looked for by ProgramMember: a changed name
// would make the documents already on disk count as foreign and be refused.
constexpr auto programName = "vst3scan-folders";
// Written but not compared when a file is to be replaced, so a document with another format
// version may be replaced as well.
constexpr auto formatVersion = 1;

std::string text (const juce::String& s)
{
    return s.toStdString();
}

// A string that is not valid UTF-8 cannot be in JSON: the library's replacement character stands for
// such a byte. Every string here comes from a juce::String, which holds valid UTF-8.
std::string serialised (const Json& json, int indent)
{
    return json.dump (indent, ' ', false, Json::error_handler_t::replace);
}

// C++17 has no calendar, and gmtime differs between systems before 1970: the civil date of the
// proleptic Gregorian calendar from the days since 1970 (H. Hinnant's civil_from_days).
Json isoTime (juce::int64 milliseconds)
{
    // Rounds down where C++ division rounds towards zero, so a time before 1970 falls on the right
    // day: -1 ms gives day -1 and 86399999 ms into it, which comes out as
    // 1969-12-31T23:59:59.999Z. It holds for positive b.
    const auto floorDivide = [] (juce::int64 a, juce::int64 b) { return a / b - (a % b < 0 ? 1 : 0); };
    constexpr juce::int64 millisecondsPerDay = 86400000;
    const auto days = floorDivide (milliseconds, millisecondsPerDay);
    const auto ofDay = milliseconds - days * millisecondsPerDay;

    // Counting from 1 March puts the leap day at the end of the year, so one formula serves for
    // the month lengths. An era is 400 years, or 146097 days, after which the calendar repeats.
    const auto shifted = days + 719468; // from 0000-03-01
    const auto era = floorDivide (shifted, 146097);
    const auto dayOfEra = shifted - era * 146097;
    // The corrections take out the leap days before dividing by 365. 1970-01-01 is day 135080 of
    // era 4: (135080 - 92 + 3 - 0) / 365 gives year 369 of the era.
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // In the same example, day 306 of the year gives month 10 from March and day 1, which is 1
    // January.
    const auto monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const auto month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February close the year that starts in March but open the next civil one, so 1
    // is added: 369 + 4 * 400 + 1 = 1970.
    const auto year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // RFC 3339 has four digits for the year.
    if (year < 0 || year > 9999)
        return nullptr;

    char written[32];
    std::snprintf (written, sizeof (written), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", (int) year, (int) month, (int) day,
                   (int) (ofDay / 3600000), (int) (ofDay / 60000 % 60), (int) (ofDay / 1000 % 60), (int) (ofDay % 1000));
    return written;
}

// Every field of the description, under the name the list's PLUGIN element gives it; the times and
// ids also as the list's hexadecimal text.
Json pluginJson (const juce::PluginDescription& plugin)
{
    // "Fx|Delay" becomes ["Fx", "Delay"], and an empty category becomes an empty array.
    auto categories = Json::array();

    for (const auto& part : juce::StringArray::fromTokens (plugin.category, "|", ""))
        categories.push_back (text (part));

    const auto fileTime = plugin.lastFileModTime.toMilliseconds();
    const auto infoUpdateTime = plugin.lastInfoUpdateTime.toMilliseconds();

    Json json;
    json["name"] = text (plugin.name);
    json["descriptiveName"] = text (plugin.descriptiveName);
    json["format"] = text (plugin.pluginFormatName);
    json["category"] = text (plugin.category);
    json["categories"] = std::move (categories);
    json["manufacturer"] = text (plugin.manufacturerName);
    json["version"] = text (plugin.version);
    json["file"] = text (plugin.fileOrIdentifier);
    // The cast keeps the bits and drops the sign, so the number and the hexadecimal text agree: -1
    // is written as 4294967295 and ffffffff.
    json["uniqueId"] = (juce::uint32) plugin.uniqueId;
    json["uniqueIdHex"] = text (juce::String::toHexString (plugin.uniqueId));
    json["isInstrument"] = plugin.isInstrument;
    json["fileTime"] = isoTime (fileTime);
    json["fileTimeHex"] = text (juce::String::toHexString (fileTime));
    json["infoUpdateTime"] = isoTime (infoUpdateTime);
    json["infoUpdateTimeHex"] = text (juce::String::toHexString (infoUpdateTime));
    json["numInputs"] = plugin.numInputChannels;
    json["numOutputs"] = plugin.numOutputChannels;
    json["isShell"] = plugin.hasSharedContainer;
    json["hasARAExtension"] = plugin.hasARAExtension;
    json["uid"] = (juce::uint32) plugin.deprecatedUid;
    json["uidHex"] = text (juce::String::toHexString (plugin.deprecatedUid));
    return json;
}

// What an outcome is, by the outcome table: its name for programs, its words, and what it means.
void addOutcome (Json& json, Kind kind, const juce::String& detail, const juce::String& reason,
                 std::chrono::milliseconds scanTime, std::chrono::milliseconds timeLimit)
{
    const auto& meaning = vst3scan::meaningOf (kind);
    json["outcome"] = meaning.name;
    json["outcomeText"] = text (vst3scan::outcomeWords (kind, detail));

    if (detail.isNotEmpty())
        json["detail"] = text (detail);

    if (reason.isNotEmpty())
        json["reason"] = text (reason);

    json["failed"] = meaning.failed;
    json["blacklisted"] = meaning.blacklisted;

    // Zero stands for no time to report: the member is left out rather than written as 0, here and
    // for the time limit.
    if (scanTime.count() > 0)
        json["scanTimeMs"] = scanTime.count();

    if (timeLimit.count() > 0)
        json["timeLimitMs"] = timeLimit.count();
}

Json moduleJson (const juce::String& path, const CachedModule& module, bool fromCache)
{
    Json json;
    json["path"] = text (path);
    addOutcome (json, module.kind, module.detail, module.reason, module.scanTime, module.timeLimit);
    json["fromCache"] = fromCache;
    json["plugins"] = Json::array();

    for (const auto& plugin : module.plugins)
        json["plugins"].push_back (pluginJson (plugin));

    return json;
}

// Lets moduleJson serve outcomes the cache does not keep. The outcome's plug-ins are not copied,
// so such a module is shown with an empty plugins array.
CachedModule asCached (const vst3scan::ScanOutcome& outcome)
{
    CachedModule module;
    module.kind = outcome.kind;
    module.detail = outcome.detail;
    module.scanTime = outcome.duration;
    module.reason = outcome.reason;
    module.timeLimit = outcome.timeLimit;
    return module;
}

// A module whose name is not valid UTF-8: never scanned, and counted as failed. Not a row of the
// outcome table, which holds what a scan comes to.
Json passedOverJson (const juce::String& escapedName, bool fromCache)
{
    // These members are also in a module's row, so that a reader can treat both alike; detail,
    // reason and the times are absent, as they may be there too.
    Json json;
    json["path"] = text (escapedName);
    json["outcome"] = "passedOver";
    json["outcomeText"] = "passed over, as its name is not valid UTF-8";
    json["failed"] = true;
    json["blacklisted"] = false;
    json["fromCache"] = fromCache;
    json["plugins"] = Json::array();
    return json;
}

juce::MemoryBlock documentOf (const juce::File& scanner, const SearchRoots& where, bool failedOnly, Json modules,
                              Json foldersPassedOver)
{
    auto searched = Json::array();

    for (const auto& root : where.roots)
        searched.push_back (text (root.file.getFullPathName()));

    Json document;
    document["program"] = programName;
    document["formatVersion"] = formatVersion;
    document["version"] = VST3SCAN_VERSION;
    document["scanner"] = text (scanner.getFullPathName());
    document["failedOnly"] = failedOnly;
    document["searched"] = std::move (searched);
    document["modules"] = std::move (modules);
    document["foldersPassedOver"] = std::move (foldersPassedOver);

    const auto written = serialised (document, 2) + "\n";
    return { written.data(), written.size() };
}

/** Reads a JSON text only as deep as the top-level members, to find whether its "program" member
    names this program; it gives up on a root that is not an object, and on nesting deeper than any
    document of this program, which a hostile file would use to make the reading costly.
*/
class ProgramMember final : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Stays true once set, whatever follows. It does not tell whether the rest is well-formed, so
    // the parser's own result must be checked with it.
    bool namesThisProgram = false;

    // Returning false ends the parse. Depth is 0 outside the root object, so a text that is just a
    // value, such as null or 5, is given up here.
    bool null() override { return depth > 0; }
    bool boolean (bool) override { return depth > 0; }
    bool number_integer (number_integer_t) override { return depth > 0; }
    bool number_unsigned (number_unsigned_t) override { return depth > 0; }
    bool number_float (number_float_t, const string_t&) override { return depth > 0; }
    bool binary (binary_t&) override { return false; }

    bool string (string_t& value) override
    {
        // Depth 1 is directly inside the root object: {"program": "vst3scan-folders"} matches,
        // while the same name in {"program": ["vst3scan-folders"]} is at depth 2 and does not.
        if (depth == 1 && member == "program" && value == programName)
            namesThisProgram = true;

        return depth > 0;
    }

    bool key (string_t& name) override
    {
        if (depth == 1)
            member = name;

        return true;
    }

    bool start_object (std::size_t) override { return ++depth <= maxDepth; }
    // An array needs an open object around it, so a root that is an array is refused. Both openers
    // count before comparing: level 32 passes, level 33 ends the parse.
    bool start_array (std::size_t) override { return depth > 0 && ++depth <= maxDepth; }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool leave()
    {
        --depth;
        return true;
    }

    static constexpr int maxDepth = 32;
    int depth = 0;
    string_t member;
};

// A missing or empty file holds nothing to keep; else it must be a document of this program.
vst3scan::Expected<> readOurDocument (const juce::File& file, juce::MemoryBlock& bytes)
{
    // Cleared first, so that a missing or empty file leaves no bytes from an earlier use;
    // writeDocument then finds a difference and writes.
    bytes.reset();

    if (! file.exists() || file.getSize() == 0)
        return {};

    if (const auto read = readWholeDocument (file, bytes); ! read)
        return read;

    const auto* begin = static_cast<const char*> (bytes.getData());
    ProgramMember sax;

    // Both tests are needed: a text cut off after its "program" member has set the flag but fails
    // to parse, and another program's well-formed file parses without setting it.
    if (! Json::sax_parse (begin, begin + bytes.getSize(), &sax) || ! sax.namesThisProgram)
        return vst3scan::Failure ("it is not a JSON document of vst3scan-folders");

    return {};
}

} // namespace

juce::MemoryBlock runDocument (const Plan& plan, const RunFacts& facts)
{
    // Tells this run's results from remembered ones in plan.known, which can hold both: a module
    // listed in toScan is written with fromCache false.
    const std::set<juce::String, PathOrder> scanned (plan.toScan.begin(), plan.toScan.end());
    auto modules = Json::array();

    for (const auto& path : plan.found.modules)
    {
        // What plan.known holds comes first, the outcomes the cache does not keep second. A module
        // in neither has no result to show and gets no row.
        if (const auto known = plan.known.modules.find (path); known != plan.known.modules.end())
            modules.push_back (moduleJson (path, known->second, scanned.count (path) == 0));
        else if (const auto outcome = facts.notRemembered.find (path); outcome != facts.notRemembered.end())
            modules.push_back (moduleJson (path, asCached (outcome->second), false));
    }

    auto folders = Json::array();

    for (const auto& name : plan.found.undecodable)
    {
        if (isUndecodableModule (name))
            modules.push_back (passedOverJson (name, false));
        else
            folders.push_back (text (name));
    }

    return documentOf (facts.scanner, facts.where, false, std::move (modules), std::move (folders));
}

juce::MemoryBlock failedDocument (const ScanCache& cache, const juce::File& scanner, const SearchRoots& where)
{
    auto modules = Json::array();

    for (const auto& [path, module] : cache.modules)
        if (vst3scan::meaningOf (module.kind).failed && isWithin (path, where.roots))
            modules.push_back (moduleJson (path, module, true));

    for (const auto& name : cache.undecodable)
        if (isWithin (name, where.roots))
            modules.push_back (passedOverJson (name, true));

    return documentOf (scanner, where, true, std::move (modules), Json::array());
}

vst3scan::Expected<DocumentToReplace> readDocumentToReplace (const ListTarget& target)
{
    DocumentToReplace existing;

    if (! target.isListFile())
        return existing;

    // The stamp is taken before the bytes are read: a change in between leaves an old stamp with
    // new bytes, and writeDocument then sees a difference and checks again. The other way round,
    // the change would go unseen.
    const auto stamp = stampOfFileToReplace (target);

    if (! stamp)
        return stamp.failure();

    existing.stamp = *stamp;

    if (const auto read = readOurDocument (target.file, existing.bytes); ! read)
        return cannotReadFileToReplace (target, read.reason());

    return existing;
}

vst3scan::Expected<ListChange> writeDocument (const ListTarget& target, const juce::MemoryBlock& bytes,
                                              const DocumentToReplace& existing)
{
    if (target.isStandardOutput())
        return writtenOrFailure (writeStandardOutput (bytes));

    if (target.inPlace)
        return writtenOrFailure (writeInPlace (target.file, bytes));

    juce::MemoryBlock again;
    const auto* current = &existing.bytes;

    if (fileStamp (target.file) != existing.stamp)
    {
        if (const auto read = readOurDocument (target.file, again); ! read)
            return vst3scan::Failure ("it was changed during the run, and " + read.reason());

        current = &again;
    }

    // Skipping the write leaves an identical file's modification time alone and tells the caller
    // that nothing changed.
    if (bytes == *current)
        return ListChange::unchanged;

    return writtenOrFailure (replaceFileAtomically (target.file, bytes));
}

namespace progressLine
{

namespace
{

Json event (const char* name)
{
    Json json;
    json["event"] = name;
    return json;
}

} // namespace

juce::String started (int found, int fromCache, int toScan)
{
    auto json = event ("started");
    json["found"] = found;
    json["fromCache"] = fromCache;
    json["toScan"] = toScan;
    // An indent of -1 gives the compact form on one line; a line break within a string is escaped,
    // so it cannot split the line.
    return serialised (json, -1);
}

juce::String moduleStarted (const juce::String& module)
{
    auto json = event ("moduleStarted");
    json["path"] = text (module);
    return serialised (json, -1);
}

juce::String moduleFinished (const juce::String& module, const vst3scan::ScanOutcome& outcome, int done, int toScan)
{
    auto json = event ("moduleFinished");
    json["path"] = text (module);
    // The same helper as for the document, so a module's outcome has the same members in both.
    addOutcome (json, outcome.kind, outcome.detail, outcome.reason, outcome.duration, outcome.timeLimit);
    // A count here, whereas the document has an array of the plug-ins under this name.
    json["plugins"] = outcome.plugins.size();
    json["done"] = done;
    json["toScan"] = toScan;
    return serialised (json, -1);
}

juce::String message (const juce::String& text)
{
    auto json = event ("message");
    // The parameter hides the helper text(), so the conversion is written out.
    json["text"] = text.toStdString();
    return serialised (json, -1);
}

juce::String ended (int status)
{
    auto json = event ("ended");
    json["status"] = status;
    return serialised (json, -1);
}

} // namespace progressLine
