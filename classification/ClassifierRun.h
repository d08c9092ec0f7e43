#pragma once
// The classifier subprocess: "Rscript ./src/classification.R" started through
// the shell on a run's tables, in a process group of its own that an
// interruption of this program ends too, sharing the output's lock (see
// io/OutputLock.h). Its status is printed, never raised.

#include <string>

namespace state_classification {

// `text` as one POSIX shell word that reaches the command unchanged.
std::string shellQuote(const std::string& text);

// Runs "Rscript ./src/classification.R <features> <classification>" from the
// current working directory, printing the command and its wait status; an
// error while it runs is printed too. A temporary classification table left by
// a classifier that was killed is removed afterwards.
void runClassifier(const std::string& featuresPath, const std::string& classificationPath);

}  // namespace state_classification
