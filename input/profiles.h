#pragma once
#include "state/context.h"

namespace cox {

// The covariate profiles of --predict (run.opt.predict) into run.profiles,
// after the parameter file's header has been read: each non-blank line holds
// a model number, a quoted label and the model's NBETA values, separated by
// blanks or commas. The model blocks are read beforehand (silently, from a
// second reading of the parameter file) for their number of covariates. A
// model that does not exist, a wrong number of values, or a value that is not
// a number stops the run before it starts: false after the message (file,
// line and field) on standard error. A block that cannot be read ends that
// first reading; profiles of the models after it are kept unchecked (the run
// stops at that block), and so are all of them when the parameter file is not
// a regular file (a pipe cannot be read twice). A profile whose number of
// values turns out wrong for its model is then left out of the curves.
bool read_profiles(Run& run);

}  // namespace cox
