#pragma once
// Where the programs find the R code of src/ (the classifier, its model, the
// kinetics statistics): the R home, the directory whose src/ holds it. One
// rule for every program, the first of
//   1. the working directory, when it holds src/classification.R (the
//      project root: the place the classifier's command line has always been
//      run from, and where a run may bring R code of its own);
//   2. the R code installed with the program, <prefix>/share/state_classifier
//      for a program in <prefix>/bin, found from the program's own path
//      (/proc/self/exe), when it holds src/classification.R;
//   3. the source tree the program was built from.

#include <string>

namespace state_classification {

struct RHome {
    enum class Source { WorkingDirectory, Installed, SourceTree };

    std::string directory;  // absolute, without a trailing '/'
    Source source;
};

RHome findRHome();

}  // namespace state_classification
