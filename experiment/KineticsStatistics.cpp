/*
 * Runs the R script on an output directory as a child process and waits for it to end. Results of
 * an earlier run are deleted first, and both a failed start and a failed script become an
 * InputError.
 */
#include "experiment/KineticsStatistics.h"

#include <spawn.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "classification/RHome.h"
#include "experiment/ExperimentTables.h"

extern char** environ;

namespace experiment {

const char* const kKineticsStatisticsFiles[5] = {"kinetics_uptake.csv", "kinetics_death.csv",
                                                 "kinetics_summary.csv", "kinetics.png",
                                                 "kinetics.svg"};

namespace {

// Enough digits that R reads back the same double.
std::string exactText(double value) {
    char text[32];
    // 17 significant digits identify any double; 0.1 is written as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The wait status of the finished program, or -1 with errno set when it could
// not be started.
int runWithoutShell(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers refer to the strings in args, which must outlive the call; the null pointer
    // added next ends the list.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        // posix_spawnp returns its error number instead of setting errno.
        errno = spawned;
        return -1;
    }
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so only other errors give
        // up.
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

void runKineticsStatistics(const std::string& outDir,
                           const std::optional<double>& minutesPerFrame) {
    // Deleted up front, so a failed run does not leave old results that look new. A file that is
    // missing is no error.
    for (const char* name : kKineticsStatisticsFiles) {
        boost::system::error_code ignored;
        boost::filesystem::remove(boost::filesystem::path(outDir) / name, ignored);
    }
    const std::string script = state_classification::findRHome().directory + "/src/kinetics.R";
    std::vector<std::string> args = {"Rscript", script, outDir};
    if (minutesPerFrame) args.push_back(exactText(*minutesPerFrame));
    const int status = runWithoutShell(args);
    if (status == -1) {
        throw InputError(
            "cannot start Rscript, so the Kaplan-Meier tables and plots are not written (R with "
            "the packages survival and ggplot2 is needed)");
    }
    // A script ended by a signal has no exit code and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw InputError("the kinetics statistics (" + script + ") failed");
    }
}

}  // namespace experiment
