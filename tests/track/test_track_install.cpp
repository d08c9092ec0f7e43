// Installs the track and region object modules into a scratch prefix, checks
// what lands there, and builds an outside tracking program from the prefix
// alone: its own main and CellTrack, the installed headers and objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "TempDir.h"
#include "TextSplit.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

const char* const kOutsideProgram = R"(#include <iostream>

#include "track/CellTrackP.h"

int main(int, char** argv) {
    Region region;
    region.addRegionPixels({{4, 4}, {4, 5}, {5, 4}, {5, 5}});
    region.computeContour();
    region.computeCentroid();
    RegionP cell(region);
    CellTrackP track(5, 3);
    track.add(cell);
    track.add(cell, 5);
    track.addPhagocytosis(3, 8);
    std::cout << track.getLength() << " " << track.getNumberOfMissingMeasurements() << " "
              << track.getAverageArea() << " " << track.getFirstPhagocytosisTimepoint() << "\n";
    track.printToFile(argv[1]);
    return 0;
}
)";

std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (fs::is_regular_file(it->path()))
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> compileCommand(const std::string& prefix, const std::string& work) {
    std::vector<std::string> args = {"-std=c++17", "-I" + prefix + "/include",
                                     "-I" + prefix + "/share/state_classifier/celltrack"};
    for (const std::string& dir : testsupport::splitFields(SC_OPENCV_INCLUDE_DIRS, '|'))
        args.push_back("-I" + dir);
    const std::string objects = prefix + "/lib/objects/";
    const std::vector<std::string> inputs = {
        work + "/main.cpp",
        prefix + "/share/state_classifier/celltrack/CellTrack.cpp",
        objects + "track_module.o",
        objects + "region_module.o",
        objects + "region_unit/Region.cpp.o",
        objects + "region_unit/Calcs.cpp.o"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const std::string& library : testsupport::splitFields(SC_OPENCV_LIBRARIES, '|'))
        args.push_back(library);
    args.insert(args.end(), {"-o", work + "/outside"});
    return args;
}

TEST(TrackInstall, InstallsObjectsAndHeadersThatAnOutsideProgramLinks) {
    TempDir prefix, work;
    const auto install = runProgram(
        SC_CMAKE_COMMAND,
        {"--install", SC_BINARY_DIR, "--prefix", prefix.str(), "--component", "track_module"},
        work.str());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(filesBelow(prefix.str()),
              (std::vector<std::string>{
                  "include/region/Calcs.h", "include/region/Region.h", "include/region/RegionP.h",
                  "include/track/CellTrackP.h", "lib/objects/region_module.o",
                  "lib/objects/region_unit/Calcs.cpp.o", "lib/objects/region_unit/Region.cpp.o",
                  "lib/objects/track_module.o", "share/state_classifier/celltrack/CellTrack.cpp",
                  "share/state_classifier/celltrack/CellTrack.h"}));

    std::ofstream(work / "main.cpp") << kOutsideProgram;
    const auto build =
        runProgram(SC_CXX_COMPILER, compileCommand(prefix.str(), work.str()), work.str());
    ASSERT_EQ(build.status, 0) << build.out << build.err;

    const auto run = runProgram(work / "outside", {work / "cell_"}, work.str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "3 1 2 3\n");
    EXPECT_EQ(readFile(work / "cell_5.txt"),
              "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities\n"
              "3\t4.5\t4.5\t5\t0\t4\t0\t1\t0\t0\t0\t0\t8\n"
              "4\tnan\tnan\t5\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
              "5\t4.5\t4.5\t5\t0\t4\t0\t1\t0\t0\t0\t0\t8\n");
}

}  // namespace
