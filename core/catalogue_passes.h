#pragma once

// The passes of every object of the loaded element files over one station:
// the table an operator picks a pass to track from. A catalogue of tens of
// thousands of objects takes seconds, so the search is made to run off the
// GUI thread: its owner calls Run from one worker thread or several at once,
// each call searching a slice of objects, and reads Progress in between or
// from another thread; Cancel stops every Run at its next object (or sooner,
// inside a long one). Passes() is read once every Run has returned.

#include "core/element_formats.h"
#include "core/passes.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

struct CatalogueObject {
    Tle elements;
    std::size_t file = 0;  // which of the loaded files it came from
};

struct CataloguePass {
    std::size_t object = 0;  // index into CataloguePassSearch::Objects()
    Pass pass;
};

class CataloguePassSearch {
public:
    // `options.cancel` is not used: Cancel() stops the search.
    // boundedSteps is turned on (see PassOptions).
    CataloguePassSearch(std::vector<CatalogueObject> objects, const Observer& observer, UtcTime from,
                        std::chrono::seconds span, PassOptions options = {});
    CataloguePassSearch(const CataloguePassSearch&) = delete;
    CataloguePassSearch& operator=(const CataloguePassSearch&) = delete;

    // Searches objects no other call has taken, one at a time, until
    // `maxObjects` are done, none are left, or the search is cancelled.
    // Returns how many this call did. Safe from several threads at once.
    std::size_t Run(std::size_t maxObjects = static_cast<std::size_t>(-1));

    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    struct Progress {
        std::size_t done = 0, total = 0;
    };
    Progress CurrentProgress() const { return {done_.load(std::memory_order_acquire), objects_.size()}; }
    bool Finished() const { return CurrentProgress().done == objects_.size(); }

    // Every pass found, by AOS (then by object name). Call once no Run is
    // under way; after a cancellation, the objects done so far.
    std::vector<CataloguePass> Passes() const;
    // Objects whose model failed within the span (decayed, mostly), with
    // the first error; those searched only up to it.
    struct Failure {
        std::size_t object;
        Sgp4Error error;
        UtcTime at;
    };
    std::vector<Failure> Failures() const;

    const std::vector<CatalogueObject>& Objects() const { return objects_; }
    UtcTime From() const { return from_; }
    UtcTime To() const { return from_ + span_; }

private:
    struct Slot {
        std::vector<Pass> passes;
        Sgp4Error error = Sgp4Error::None;
        UtcTime errorTime;
        bool done = false;
    };

    std::vector<CatalogueObject> objects_;
    Observer observer_;
    UtcTime from_;
    std::chrono::seconds span_;
    PassOptions options_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> cancel_{false};
};

// What the operator narrows the table to.
struct CatalogueFilter {
    // A part of the name (Latin letters in either case) or of the catalogue
    // number; empty: every object.
    std::string name;
    // Passes that climb at least this high.
    double minMaxElevationDeg = -90;
    // Passes that start within this many minutes of `now`, or are under way.
    std::optional<double> startWithinMinutes;
    // Passes over before this are dropped (the table moves on with time).
    std::optional<UtcTime> now;
};

std::vector<CataloguePass> FilterPasses(const std::vector<CataloguePass>& passes,
                                        const std::vector<CatalogueObject>& objects, const CatalogueFilter& filter);

}  // namespace virelo
