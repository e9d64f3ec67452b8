#include "report/outfile.h"

#include "text/layout.h"

namespace cox {

void output_file_error(Writer& print, const char* name) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to open file = ", A)~");
    m.write(print, {name});
    print.flush();
}

}  // namespace cox
