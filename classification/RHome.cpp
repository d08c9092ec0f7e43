/*
 * Picks the directory whose src/ holds the R code. Filesystem errors count as a miss, so the
 * search falls through to the compiled-in source tree, which is returned without a look at the
 * disk.
 */
#include "classification/RHome.h"

#include <boost/filesystem.hpp>
#include <optional>

namespace state_classification {

namespace {

namespace fs = boost::filesystem;

bool holdsRCode(const fs::path& directory) {
    boost::system::error_code ignored;
    return fs::is_regular_file(directory / "src" / "classification.R", ignored);
}

std::optional<fs::path> installedHome() {
    boost::system::error_code failed;
    const fs::path program = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return std::nullopt;
    // canonical resolves links and dot-dot steps and fails when the path does not exist, which
    // also ends this lookup.
    const fs::path home = fs::canonical(program.parent_path() / SC_R_HOME_FROM_BINDIR, failed);
    if (failed || !holdsRCode(home)) return std::nullopt;
    return home;
}

}  // namespace

RHome findRHome() {
    boost::system::error_code failed;
    const fs::path workingDirectory = fs::current_path(failed);
    if (!failed && holdsRCode(workingDirectory)) {
        return {workingDirectory.string(), RHome::Source::WorkingDirectory};
    }
    if (const std::optional<fs::path> installed = installedHome()) {
        return {installed->string(), RHome::Source::Installed};
    }
    return {SC_SOURCE_TREE, RHome::Source::SourceTree};
}

}  // namespace state_classification
