#pragma once
// The time-to-event statistics of the kinetics tables: src/kinetics.R of the R
// home (classification/RHome.h) run by Rscript on a track_cells output
// directory (see the script for its files).
// Rscript is found on PATH and started directly, without a shell, so the
// directory name reaches R as it is.

#include <optional>
#include <string>

namespace experiment {

// The files src/kinetics.R writes into an output directory.
extern const char* const kKineticsStatisticsFiles[5];

// Removes the statistics of an earlier run from outDir, then runs the script
// there, with the frame interval in minutes when there is one. Throws
// InputError when Rscript cannot be started or the script fails; its own
// message went to standard error then.
void runKineticsStatistics(const std::string& outDir, const std::optional<double>& minutesPerFrame);

}  // namespace experiment
