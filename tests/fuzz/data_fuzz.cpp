// The data loader and the whole fit: the input's first byte picks one of the
// end-to-end cases (its parameter file, with small run limits), the rest is
// the data file that parameter file then names.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    constexpr std::size_t ncases = std::size(coxfuzz::kCases);
    const std::size_t k = data[0] % ncases;
    coxfuzz::workdir();
    static std::string pars[ncases];
    if (pars[k].empty()) {
        const std::string c = coxfuzz::kCases[k];
        pars[k] = coxfuzz::slurp(coxfuzz::fs::path(COXSURVEY_SRC) / "tests/e2e" / c / "run.par");
        pars[k].replace(pars[k].find("'" + c + ".dat'"), c.size() + 6, "'fuzz.dat'");
    }
    coxfuzz::put(coxfuzz::at("fuzz.dat"), std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    coxfuzz::put(coxfuzz::at("fuzz.par"), pars[k]);
    coxfuzz::run_program("fuzz.par");
    coxfuzz::clean();
    return 0;
}
