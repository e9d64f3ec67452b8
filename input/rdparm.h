#pragma once
#include <cstdint>
#include <vector>

#include "state/context.h"

namespace cox {

// Read and echo the next model block. IEND = 1 when the parameter file holds no
// further block. Returns ST_STOP after a format or limit error (message written).
int RDPARM(Run& run, int32_t& IEND);

// A model block read ahead of the run: its parameters and the data-file
// column of each covariate.
struct ModelBlock {
    Model m;
    std::vector<int32_t> IX;
};

// Every model block of the parameter file, read by RDPARM into a run of its
// own with no print file and no notes, before the run reads them itself (after
// the header). `complete` false when a block could not be read (the list then
// ends before it), and when the parameter file is not a regular file: a pipe
// is read once, by the run itself, and its models are not known beforehand.
std::vector<ModelBlock> read_models_ahead(const Run& run, bool& complete);

}  // namespace cox
