// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPlan.h"
#include "System.h"
#include "common/BundleFiles.h"

namespace
{

// Whether a module that timed out may now be given longer than the limit it reached.
bool mayNowTakeLonger (const CachedModule& cached, const PlanRules& rules)
{
    return cached.kind == vst3scan::ScanOutcome::Kind::timedOut && cached.timeLimit.count() > 0
        && (rules.timeLimit.count() == 0 || rules.timeLimit > cached.timeLimit);
}

// Whether what is remembered of a module still holds for this run.
bool isStillValid (const CachedModule& cached, const juce::String& fingerprint, const PlanRules& rules)
{
    return ! rules.rescan && cached.scanner == rules.scanner && isSameFingerprint (cached.fingerprint, fingerprint)
        && ! (rules.retry && vst3scan::meaningOf (cached.kind).retried) && ! mayNowTakeLonger (cached, rules);
}

// The time a module may take: the run's limit, or twice what its last scan that described it took.
std::chrono::milliseconds timeLimitFor (const CachedModule* cached, const PlanRules& rules)
{
    if (rules.timeLimit.count() == 0 || cached == nullptr || cached->kind != vst3scan::ScanOutcome::Kind::described)
        return rules.timeLimit;

    return std::max<std::chrono::milliseconds> (rules.timeLimit, 2 * cached->scanTime);
}

// The bytes of code a scan of the module may load: where no scan time is known, the stand-in for one.
juce::uint64 codeSize (const juce::String& path)
{
    const juce::File module (path);
    juce::uint64 size = 0;

    for (const auto& binary : module.isDirectory() ? moduleBinaries (module) : juce::Array<juce::File> { module })
        if (const auto status = fileStatus (binary))
            size += status->size;

    return size;
}

// The modules to scan, the slowest first so that none starts last: by the time each last took where
// known (a changed module takes about as long as before), then the rest by the size of their code.
void orderSlowestFirst (Plan& plan, const std::vector<std::chrono::milliseconds>& lastTimes)
{
    struct Entry
    {
        std::chrono::milliseconds time;
        juce::uint64 size;
        int index;
    };

    std::vector<Entry> entries;

    for (int i = 0; i < plan.toScan.size(); ++i)
    {
        const auto time = lastTimes[(size_t) i];
        entries.push_back ({ time, time.count() > 0 ? 0 : codeSize (plan.toScan[i]), i });
    }

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
        return std::tie (a.time, a.size) > std::tie (b.time, b.size);
    });

    juce::StringArray modules, prints;
    std::vector<std::chrono::milliseconds> limits;

    for (const auto& entry : entries)
    {
        modules.add (plan.toScan[entry.index]);
        prints.add (plan.fingerprints[entry.index]);
        limits.push_back (plan.timeLimits[(size_t) entry.index]);
    }

    plan.toScan = std::move (modules);
    plan.fingerprints = std::move (prints);
    plan.timeLimits = std::move (limits);
}

// Each module found: kept from the cache where that still holds, else to be scanned (keeping what
// is known of it meanwhile). The time each of those last took, 0 where not known.
std::vector<std::chrono::milliseconds> takeFound (Plan& plan, ScanCache& cache, const PlanRules& rules)
{
    std::vector<std::chrono::milliseconds> lastTimes;
    const auto& modules = plan.found.modules;

    for (int i = 0; i < modules.size(); ++i)
    {
        const auto& fingerprint = plan.found.fingerprints[(size_t) i];
        std::chrono::milliseconds lastTime {}, timeLimit = rules.timeLimit;

        if (auto cached = cache.modules.extract (modules[i]))
        {
            const auto valid = isStillValid (cached.mapped(), fingerprint, rules);
            lastTime = cached.mapped().scanTime;
            timeLimit = timeLimitFor (&cached.mapped(), rules);
            plan.known.modules.insert (std::move (cached));

            if (valid)
                continue;
        }

        plan.toScan.add (modules[i]);
        plan.fingerprints.add (fingerprint);
        plan.timeLimits.push_back (timeLimit);
        lastTimes.push_back (lastTime);
    }

    return lastTimes;
}

// What the cache knows of places this run did not look at stays; whether anything it knew is dropped.
bool keepTheRest (Plan& plan, ScanCache& cache, const std::vector<SearchRoot>& roots)
{
    auto dropped = false;

    for (auto& [path, module] : cache.modules)
    {
        if (isWithin (path, roots) || ! juce::File (path).exists())
            dropped = true;
        else
            plan.known.modules.emplace (path, std::move (module));
    }

    for (const auto& name : cache.undecodable)
        if (! isWithin (name, roots))
            plan.known.undecodable.add (name);

    for (const auto& name : plan.found.undecodable)
        if (isUndecodableModule (name))
            plan.known.undecodable.add (name);

    return dropped;
}

} // namespace

bool isUndecodableModule (const juce::String& escapedName)
{
    return escapedName.endsWithIgnoreCase (".vst3");
}

juce::String listStampOf (const juce::File& listFile, const FoundModules& found)
{
    juce::uint64 digest = 0;

    for (const auto& module : found.modules)
        digest = digest * 1000003 ^ (juce::uint64) module.hashCode64();

    return fileStamp (listFile) + " " + juce::String::toHexString ((juce::int64) digest);
}

Plan planRun (const PlanRules& rules, const std::vector<SearchRoot>& roots, ScanCache cache, FoundModules found)
{
    Plan plan;
    plan.found = std::move (found);
    plan.known.scanner = rules.scanner;

    const auto lastTimes = takeFound (plan, cache, rules);
    const auto dropped = keepTheRest (plan, cache, roots);

    // Nothing to scan and nothing gone: writing the cache again would be most of such a run's time.
    plan.cacheIsCurrent = plan.toScan.isEmpty() && ! dropped && cache.scanner == rules.scanner
        && plan.known.undecodable == cache.undecodable && rules.cacheFileExists;

    // Then the list made from the same would be the same bytes: it is neither read nor made again.
    plan.listIsCurrent = plan.cacheIsCurrent && rules.listFile != juce::File()
        && cache.listFile == rules.listFile.getFullPathName() && cache.listStamp == listStampOf (rules.listFile, plan.found);

    if (plan.listIsCurrent)
        std::tie (plan.known.listFile, plan.known.listStamp) = std::tie (cache.listFile, cache.listStamp);

    orderSlowestFirst (plan, lastTimes);
    return plan;
}
