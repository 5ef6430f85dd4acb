// SPDX-License-Identifier: GPL-3.0-or-later
// The least a scanner can do to describe a VST3 bundle by running its code, without JUCE:
// open the module, walk its factory's audio-processor classes, create and initialise each
// component to count its default-active audio channels, close everything and print a report
// with the same fields and layout as the scanner's. Only the SDK's interface headers are used.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

using namespace Steinberg;

namespace
{
// The host context handed to IComponent::initialize: a name and nothing else.
struct Host : public Vst::IHostApplication
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        // The array has six elements, the five letters and the closing NUL, so the loop copies the
        // terminator as well and the name needs no separate ending.
        const char text[] = "floor";

        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];

        return kResultOk;
    }

    // This host makes no objects for a plug-in: the out pointer is cleared so that the caller
    // never reads a stale one.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Interface ids are 16 raw bytes, not strings, so they are compared with memcmp. Both
        // accepted ids get the same pointer, because Host has a single base chain.
        if (std::memcmp (iid, FUnknown_iid, sizeof (TUID)) == 0
            || std::memcmp (iid, Vst::IHostApplication_iid, sizeof (TUID)) == 0)
        {
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The one Host is a local of main and is never deleted through its count, so both calls return
    // a constant instead of counting.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Returns null if the object lacks the interface. A non-null result carries a reference that the
// caller must release, as main does for factory2 and factory3.
template <typename Interface>
Interface* queryFrom (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    return object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

// Reads up to the terminating NUL and encodes each 16-bit unit by its size: one byte below 0x80,
// two below 0x800, three otherwise.
std::string utf8 (const char16* text)
{
    std::string out;

    for (; *text != 0; ++text)
    {
        const auto c = (unsigned) *text;

        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            // U+00E9, for example, becomes 0xc3 0xa9: the top bits (3) go into the lead byte and
            // the low six (0x29) into the second.
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            // U+20AC splits into 2, 2 and 0x2c, which gives 0xe2 0x82 0xac.
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    return out;
}

// Works in one pass over the source text, so the ampersand of an entity just added is not escaped
// again.
std::string escaped (const std::string& text)
{
    std::string out;

    for (auto c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:  out += c; break;
        }
    }

    return out;
}

int channels (Vst::IComponent& component, Vst::BusDirection direction)
{
    int total = 0;

    // The decrement sits in the condition: with two buses i takes 1 and then 0, and with none the
    // body never runs.
    for (int32 i = component.getBusCount (Vst::kAudio, direction); --i >= 0;)
    {
        Vst::BusInfo bus {};

        if (component.getBusInfo (Vst::kAudio, direction, i, bus) == kResultOk
            && (bus.flags & Vst::BusInfo::kDefaultActive) != 0)
            total += bus.channelCount;
    }

    return total;
}

// Each step multiplies by 31 and adds one byte, wrapping as unsigned arithmetic does. The cast
// through int keeps a byte's sign: where char is signed, 0xff adds -1, not 255.
unsigned hashBytes (const TUID cid)
{
    unsigned value = 0;

    for (int i = 0; i < 16; ++i)
        value = value * 31 + (unsigned) (int) cid[i];

    return value;
}

unsigned hashWords (const TUID cid)
{
    unsigned value = 0;

    for (int i = 0; i < 16; i += 4)
    {
        // Bytes are read as unsigned here, so a high one cannot spread its sign over the word. The
        // first is the most significant: 01 02 03 04 gives 0x01020304.
        const auto* b = reinterpret_cast<const unsigned char*> (cid) + i;
        value = value * 31 + ((unsigned) b[0] << 24 | (unsigned) b[1] << 16 | (unsigned) b[2] << 8 | b[3]);
    }

    return value;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
        return 1;

    const std::string bundle (argv[1]);
    const auto slash = bundle.find_last_of ('/');
    auto stem = bundle.substr (slash == std::string::npos ? 0 : slash + 1);
    // "/a/Foo.vst3" has become "Foo.vst3" and now becomes "Foo". Without a dot, rfind gives npos
    // and the whole name stays.
    stem = stem.substr (0, stem.rfind ('.'));

    utsname machine;
    uname (&machine);
    const auto binary = bundle + "/Contents/" + machine.machine + "-linux/" + stem + ".so";

    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open
    // instead of a later call.
    auto* library = dlopen (binary.c_str(), RTLD_LOCAL | RTLD_NOW);

    if (library == nullptr)
    {
        std::printf ("ERROR: cannot open %s\n", binary.c_str());
        return 1;
    }

    using Entry = bool (PLUGIN_API*) (void*);
    using Exit = bool (PLUGIN_API*)();
    using GetFactory = IPluginFactory*(PLUGIN_API*) ();

    // The module's own set-up runs before its factory is requested, and receives the dlopen
    // handle. A library without this symbol is used as it is.
    if (auto entry = (Entry) dlsym (library, "ModuleEntry"))
        entry (library);

    auto* factory = ((GetFactory) dlsym (library, "GetPluginFactory"))();

    struct stat bundleInfo;
    stat (bundle.c_str(), &bundleInfo);
    const auto fileTime = (long long) bundleInfo.st_mtim.tv_sec * 1000;
    timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    // Both times are in milliseconds, but fileTime is built from whole seconds while this one
    // keeps its millisecond part.
    const auto updateTime = (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000;

    PFactoryInfo factoryInfo;
    factory->getFactoryInfo (&factoryInfo);

    auto* factory2 = queryFrom<IPluginFactory2> (factory, IPluginFactory2_iid);
    auto* factory3 = queryFrom<IPluginFactory3> (factory, IPluginFactory3_iid);
    Host host;
    std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SCAN_RESULT>\r\n";

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        factory->getClassInfo (i, &info);

        if (std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        std::string category, version;
        PClassInfo2 info2;
        PClassInfoW infoW;

        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
        {
            category = info2.subCategories;
            version = info2.version;
        }

        // Runs after the PClassInfo2 query so that the Unicode values replace the narrow ones. If
        // neither query succeeds, both strings stay empty.
        if (factory3 != nullptr && factory3->getClassInfoUnicode (i, &infoW) == kResultOk)
        {
            category = infoW.subCategories;
            version = utf8 (infoW.version);
        }

        void* object = nullptr;

        if (factory->createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
            continue;

        auto* component = static_cast<Vst::IComponent*> (object);
        int inputs = 0, outputs = 0;

        // After a failed initialize, terminate is skipped and both counts stay 0, but the class is
        // still reported and the component still released.
        if (component->initialize (&host) == kResultOk)
        {
            inputs = channels (*component, Vst::kInput);
            outputs = channels (*component, Vst::kOutput);
            component->terminate();
        }

        component->release();

        char ids[3][16];
        std::snprintf (ids[0], sizeof (ids[0]), "%x", hashWords (info.cid));
        std::snprintf (ids[1], sizeof (ids[1]), "%x", hashBytes (info.cid));
        const auto hex = [] (long long v) { char t[24]; std::snprintf (t, sizeof (t), "%llx", v); return std::string (t); };

        const std::pair<const char*, std::string> attributes[] = {
            { "name", info.name },
            { "format", "VST3" },
            { "category", category },
            { "manufacturer", factoryInfo.vendor },
            { "version", version },
            { "file", bundle },
            { "uniqueId", ids[0] },
            { "isInstrument", category.find ("Instrument") != std::string::npos ? "1" : "0" },
            { "fileTime", hex (fileTime) },
            { "infoUpdateTime", hex (updateTime) },
            { "numInputs", std::to_string (inputs) },
            { "numOutputs", std::to_string (outputs) },
            { "isShell", "0" },
            { "hasARAExtension", "0" },
            { "uid", ids[1] },
        };

        // The same line wrapping as JUCE's XML writer: a new line once the attributes on this one
        // take more than 60 bytes.
        std::string line = "  <PLUGIN";
        size_t attributeBytes = 0;

        for (const auto& [key, value] : attributes)
        {
            // Tested before an attribute is added, so a line may pass 60 bytes: at 50, a 30-byte
            // attribute still fits on it and the next one starts a new line. Only attribute text
            // counts, after escaping.
            if (attributeBytes > 60)
            {
                report += line + "\r\n";
                // As wide as "  <PLUGIN", so continued attributes line up with the first.
                line = "         ";
                attributeBytes = 0;
            }

            const auto text = std::string (" ") + key + "=\"" + escaped (value) + "\"";
            line += text;
            attributeBytes += text.size();
        }

        report += line + "/>\r\n";
    }

    report += "</SCAN_RESULT>\r\n\n";

    // The interfaces' code lives in the library, so every reference goes back before ModuleExit
    // and dlclose.
    if (factory3 != nullptr) factory3->release();
    if (factory2 != nullptr) factory2->release();
    factory->release();

    if (auto exit = (Exit) dlsym (library, "ModuleExit"))
        exit();

    dlclose (library);

    // The report holds its own copies of the module's strings, so it can be written after the
    // library is closed.
    std::fwrite (report.data(), 1, report.size(), stdout);
    std::fflush (stdout);
    return 0;
}
