// The parameter file, header and model blocks, through the real start-up: the
// input is the parameter file; the data files it may name are the end-to-end
// cases', in a private working directory.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!coxfuzz::names_stay_inside(data, size)) return 0;
    coxfuzz::workdir();
    coxfuzz::put(coxfuzz::at("fuzz.par"), std::string_view(reinterpret_cast<const char*>(data), size));
    coxfuzz::run_program("fuzz.par");
    coxfuzz::clean();
    return 0;
}
