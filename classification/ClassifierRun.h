#pragma once
// The classifier subprocess: "Rscript ./src/classification.R" started through
// the shell on a run's tables, in a process group of its own that an
// interruption of this program ends too, sharing the output's lock (see
// io/output/OutputLock.h). Its status is printed, never raised.

#include <optional>
#include <string>

namespace state_classification {

// `text` as one POSIX shell word that reaches the command unchanged.
std::string shellQuote(const std::string& text);

// The classifier's command line: "Rscript ./src/classification.R <features>
// <classification>", and the model file as a third argument when `modelPath`
// is not empty (the configuration's classifier_model); without it the script
// finds its model itself. It runs from the working directory, or, when the R
// home (RHome.h) is the R code installed with the program, as
// "cd <R home> && Rscript ./src/classification.R ..." with the paths made
// absolute.
std::string classifierCommand(const std::string& featuresPath,
                              const std::string& classificationPath,
                              const std::string& modelPath = {});

// Runs classifierCommand(...) through /bin/sh, printing the command and its
// wait status; an error while it runs is printed too. A
// temporary classification table left by a classifier that was killed is
// removed afterwards. A model that is missing or no model ends the script
// with status 1 and no table. Returns the printed wait status; none where the
// classifier could not be run.
std::optional<int> runClassifier(const std::string& featuresPath,
                                 const std::string& classificationPath,
                                 const std::string& modelPath = {});

}  // namespace state_classification
