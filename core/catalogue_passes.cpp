/*
 * Searches passes for each object of a catalogue, possibly from several threads at once. Each Run
 * claims object indices from the shared next_ counter. It fills that object's Slot and then counts
 * it in done_. Passes and Failures read only the slots marked done.
 */
#include "core/catalogue_passes.h"

#include "core/text.h"

#include <algorithm>

namespace virelo {

CataloguePassSearch::CataloguePassSearch(std::vector<CatalogueObject> objects, const Observer& observer,
                                         UtcTime from, std::chrono::seconds span, PassOptions options)
    : objects_(std::move(objects)),
      observer_(observer),
      from_(from),
      span_(span),
      options_(options),
      slots_(new Slot[objects_.size()])
{
    // These override the caller's settings, so the shared cancel_ flag stops searches that are
    // already inside FindPasses.
    options_.boundedSteps = true;
    options_.cancel = &cancel_;
}

std::size_t CataloguePassSearch::Run(std::size_t maxObjects)
{
    std::size_t count = 0;
    while (count < maxObjects && !Cancelled()) {
        // Each index is handed out once, so each Slot has a single writer and needs no lock. An
        // index taken when the search is cancelled is never retried.
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= objects_.size()) break;
        const Sgp4 model(objects_[i].elements);
        PassSearch search = FindPasses(model, observer_, from_, from_ + span_, options_);
        Slot& slot = slots_[i];
        slot.passes = std::move(search.passes);
        slot.error = search.error;
        slot.errorTime = search.errorTime;
        // A search cut short by Cancel leaves the object out: it was not
        // searched through.
        if (search.stop == PassSearchStop::Cancelled) {
            slot.passes.clear();
            break;
        }
        slot.done = true;
        // Release pairs with the acquire in CurrentProgress, so a reader that sees the count also
        // sees the finished slot.
        done_.fetch_add(1, std::memory_order_release);
        ++count;
    }
    return count;
}

std::vector<CataloguePass> CataloguePassSearch::Passes() const
{
    std::vector<CataloguePass> all;
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (slots_[i].done)
            for (const Pass& p : slots_[i].passes) all.push_back({i, p});
    // Ties on AOS fall back to the name, then the index, so the order does not depend on which
    // thread did which object.
    std::sort(all.begin(), all.end(), [this](const CataloguePass& a, const CataloguePass& b) {
        if (a.pass.aos != b.pass.aos) return a.pass.aos < b.pass.aos;
        const std::string& na = objects_[a.object].elements.name;
        const std::string& nb = objects_[b.object].elements.name;
        if (na != nb) return na < nb;
        return a.object < b.object;
    });
    return all;
}

std::vector<CataloguePassSearch::Failure> CataloguePassSearch::Failures() const
{
    std::vector<Failure> out;
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (slots_[i].done && slots_[i].error != Sgp4Error::None)
            out.push_back({i, slots_[i].error, slots_[i].errorTime});
    return out;
}

std::vector<CataloguePass> FilterPasses(const std::vector<CataloguePass>& passes,
                                        const std::vector<CatalogueObject>& objects, const CatalogueFilter& filter)
{
    const std::string wanted = AsciiLower(Trim(filter.name));
    std::vector<CataloguePass> out;
    for (const CataloguePass& p : passes) {
        if (p.object >= objects.size()) continue;
        const Tle& t = objects[p.object].elements;
        // Matches without regard to Latin case in the name, or in the catalogue number's digits:
        // "12" matches 41234.
        if (!wanted.empty() && AsciiLower(t.name).find(wanted) == std::string::npos &&
            std::to_string(t.catalogNumber).find(wanted) == std::string::npos)
            continue;
        if (p.pass.maxElevationDeg < filter.minMaxElevationDeg) continue;
        if (filter.now && p.pass.los < *filter.now) continue;
        // The window applies only with now set. A pass already under way has its AOS before now +
        // window, so it stays.
        if (filter.startWithinMinutes && filter.now &&
            p.pass.aos > *filter.now + std::chrono::duration_cast<UtcTime::duration>(
                                           std::chrono::duration<double, std::ratio<60>>(*filter.startWithinMinutes)))
            continue;
        out.push_back(p);
    }
    return out;
}

}  // namespace virelo
