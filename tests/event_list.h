// The event-time list as data loading leaves it, for the estimation tests that
// fill the workspace themselves: entries collected in file order, then ordered
// by block, time, kind (ties keep their order) into EBLOCK, ETIME, ETYPE, EREC.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "state/context.h"

namespace coxtest {

struct ListEntry {
    int32_t block;
    double time;
    int32_t kind, rec;
};

inline void store_ordered_list(std::vector<ListEntry>& list, cox::Workspace& ws, cox::DataCounts& d) {
    std::stable_sort(list.begin(), list.end(), [](const ListEntry& a, const ListEntry& b) {
        if (a.block != b.block) return a.block < b.block;
        if (a.time != b.time) return a.time < b.time;
        return a.kind < b.kind;
    });
    d.NENTRY = 0;
    for (const ListEntry& e : list) {
        ++d.NENTRY;
        ws.EBLOCK(d.NENTRY) = e.block;
        ws.ETIME(d.NENTRY) = e.time;
        ws.ETYPE(d.NENTRY) = e.kind;
        ws.EREC(d.NENTRY) = e.rec;
    }
}

}  // namespace coxtest
