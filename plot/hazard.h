// The cumulative hazard file: one record per output time, 
//   model, block, time, null hazard, baseline hazard, # at risk, # events,
//   weight at risk, weight of the events
// in the columns I3, 1X, I8, 3(1X, E15.8), 2(1X, I8), 2(1X, E15.8).
#pragma once
#include <string>
#include <vector>

namespace coxplot {

struct HazardRecord {
    int model = 0;
    int block = 0;
    double time = 0;
    double null_hazard = 0;      // NaN where the file holds a field of '*'
    double baseline_hazard = 0;  // (a value it could not represent)
    long long at_risk = 0;
    long long events = 0;
    long line = 0;  // of the file, for messages
};

// One block's curve of one model, in file order.
struct HazardCurve {
    int block = 0;
    std::vector<HazardRecord> points;
};

// Reads the whole file. Returns 0, or 1 with `err` naming the file, the line
// and what is wrong with it.
int read_hazard(const std::string& path, std::vector<HazardRecord>& recs, std::string& err);
int parse_hazard(const std::string& text, const std::string& name, std::vector<HazardRecord>& recs,
                 std::string& err);

// One run of coxsurvey writes its models in increasing number, each model's
// blocks in increasing number and each block's times in order, never going
// back; every block begins with a record of nothing at risk and no events.
// Runs appended to one file (two runs writing the same FOR021) are told apart
// where that order starts again: a record that goes back (a lower model
// number, a lower block of the same model, an earlier time in the same block)
// and begins a block begins the next run. A record that goes back in the
// middle of a block belongs to no run: the file is refused.
//
// Keeps in `recs` the records of run `run` (1 the first); with `run` 0 the
// file must hold one run. Returns 0, or 1 with `err` naming the file, the
// line and the model, and the runs found.
int select_run(std::vector<HazardRecord>& recs, const std::string& name, int run, std::string& err);

// The curves of `model`, one per block in order of first appearance.
std::vector<HazardCurve> hazard_curves(const std::vector<HazardRecord>& recs, int model);

}  // namespace coxplot
