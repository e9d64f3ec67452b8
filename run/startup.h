#pragma once
#include <cstdio>

namespace cox {

// The whole program: title, parameter file, header, files, workspace, the model
// driver and the time stamps, then the stop text. Returns the exit status:
// 0 after a normal end, 1 after any error stop.
int startup(int argc, char** argv, std::FILE* console);

}  // namespace cox
