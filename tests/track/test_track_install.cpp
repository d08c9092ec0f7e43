// Installs the track and region object modules into a scratch prefix, checks
// what lands there, and builds outside tracking programs from the prefix
// alone: their own main, the installed headers and objects, and either the
// installed CellTrack or one of their own with the six virtual slots, whose
// add and change they call through a CellTrack reference to a CellTrackP.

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

// Four pixels in a 2 by 2 square give area 4 and centroid 4.5, 4.5. The track has id 5 and starts
// at 3, so the first add fills time 3 and the add at 5 leaves time 4 missing. The printed line is
// then length 3, one missing, average area 2 from (4 + 0 + 4) / 3, and first phagocytosis at 3.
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

// A tracking program's own base: the same data members as the installed
// header and the six virtual slots in their order; its plain-region operations
// report what reached them.
const char* const kOwnBaseHeader = R"(#pragma once
#include <vector>
#include "region/Region.h"
class CellTrack {
  public:
    CellTrack(int id, int start);
    virtual ~CellTrack();
    virtual void add(Region& region);
    virtual void add(Region& region, const int& t);
    virtual void add(std::vector<Region>& regions);
    virtual void add(CellTrack& other);
    virtual void change(const Region& region, const int& t);
    int getID();
    int getStartTime();
  protected:
    int trackId;
    int startTime;
};
)";

// The bodies only print and store no region, so a call that lands here leaves the number of
// entries in the derived track as it was. The destructor prints the id, which makes the moment and
// order of destruction visible in the output.
const char* const kOwnBaseSource = R"(#include "CellTrack.h"
#include <iostream>
CellTrack::CellTrack(int id, int start) : trackId(id), startTime(start) {}
CellTrack::~CellTrack() { std::cout << "~CellTrack " << trackId << "\n"; }
void CellTrack::add(Region& r) { std::cout << "add area " << r.getArea() << " to " << trackId << "\n"; }
void CellTrack::add(Region& r, const int& t) {
    std::cout << "add area " << r.getArea() << " at " << t << " from " << startTime << "\n";
}
void CellTrack::add(std::vector<Region>& rs) { std::cout << "add " << rs.size() << " regions\n"; }
void CellTrack::add(CellTrack& other) { std::cout << "join " << other.getID() << "\n"; }
void CellTrack::change(const Region& r, const int& t) {
    std::cout << "change at " << t << " to area " << r.getArea() << "\n";
}
int CellTrack::getID() { return trackId; }
int CellTrack::getStartTime() { return startTime; }
)";

// The RegionP goes in through the derived type and becomes the track's one entry; the five calls
// after it use a CellTrack reference, so they go through the virtual slots. The reset before the
// return fixes the order of the last lines: locals are destroyed in reverse order of declaration,
// so without it track 9 would report its end before track 7.
const char* const kProgramCallingTheBase = R"(#include <iostream>
#include <memory>

#include "track/CellTrackP.h"

int main() {
    Region region;
    region.addRegionPixels({{4, 4}, {4, 5}, {5, 4}});
    region.computeContour();
    region.computeCentroid();
    RegionP cell(region);
    std::unique_ptr<CellTrack> owned = std::make_unique<CellTrackP>(7, 2);
    CellTrackP& derived = static_cast<CellTrackP&>(*owned);
    derived.add(cell);
    CellTrack& base = *owned;
    std::vector<Region> regions{region, region};
    CellTrackP other(9, 1);
    base.add(region);
    base.add(region, 4);
    base.add(regions);
    base.add(other);
    base.change(region, 2);
    std::cout << "entries " << derived.getLength() << " from " << base.getStartTime() << "\n";
    owned.reset();
    return 0;
}
)";

// Returns paths relative to root, so the result does not depend on where the scratch directory
// lies. Directories are left out, which means an empty one goes unnoticed.
std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (fs::is_regular_file(it->path()))
            files.push_back(fs::relative(it->path(), root).generic_string());
    }
    // Directory iteration has no specified order, so the comparison with a fixed list needs the
    // sort.
    std::sort(files.begin(), files.end());
    return files;
}

// Compiles work/main.cpp with the CellTrack.h and CellTrack.cpp of baseDir.
std::vector<std::string> compileCommand(const std::string& prefix, const std::string& work,
                                        const std::string& baseDir) {
    // Include directories are searched in the order given, the prefix before baseDir. The
    // installed include tree has no CellTrack.h, so that name is found in baseDir; one installed
    // directly under include would hide a program's own header.
    std::vector<std::string> args = {"-std=c++17", "-I" + prefix + "/include", "-I" + baseDir};
    // Each directory becomes an argument of its own, so "a|b" turns into -Ia and -Ib.
    for (const std::string& dir : testsupport::splitFields(SC_OPENCV_INCLUDE_DIRS, '|'))
        args.push_back("-I" + dir);
    const std::string objects = prefix + "/lib/objects/";
    // Just the base class and main.cpp are compiled here; the modules and the region units are
    // linked as the installed object files.
    const std::vector<std::string> inputs = {work + "/main.cpp",
                                             baseDir + "/CellTrack.cpp",
                                             objects + "track_module.o",
                                             objects + "region_module.o",
                                             objects + "region_unit/Region.cpp.o",
                                             objects + "region_unit/Calcs.cpp.o"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Libraries follow the objects that use them, because a linker that resolves symbols from left
    // to right may otherwise drop a library before anything has asked for it.
    for (const std::string& library : testsupport::splitFields(SC_OPENCV_LIBRARIES, '|'))
        args.push_back(library);
    args.insert(args.end(), {"-o", work + "/outside"});
    return args;
}

// Installs from the existing build tree and limits the install to one component, so the prefix
// holds what that component ships and nothing from the others.
testsupport::RunResult installModules(const TempDir& prefix, const TempDir& work) {
    return runProgram(
        SC_CMAKE_COMMAND,
        {"--install", SC_BINARY_DIR, "--prefix", prefix.str(), "--component", "track_module"},
        work.str());
}

TEST(TrackInstall, InstallsObjectsAndHeadersThatAnOutsideProgramLinks) {
    TempDir prefix, work;
    const auto install = installModules(prefix, work);
    // A failed install ends the test here with the installer's output, instead of as a confusing
    // compiler error later.
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    // The whole list is compared, so an extra file fails the test just as a missing one does. A
    // header or object added to the component has to be added here too, in sorted position.
    EXPECT_EQ(filesBelow(prefix.str()),
              (std::vector<std::string>{
                  "include/region/Calcs.h", "include/region/Region.h", "include/region/RegionP.h",
                  "include/track/CellTrackP.h", "lib/objects/region_module.o",
                  "lib/objects/region_unit/Calcs.cpp.o", "lib/objects/region_unit/Region.cpp.o",
                  "lib/objects/track_module.o", "share/state_classifier/celltrack/CellTrack.cpp",
                  "share/state_classifier/celltrack/CellTrack.h"}));

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compiler reads it.
    std::ofstream(work / "main.cpp") << kOutsideProgram;
    const auto build = runProgram(
        SC_CXX_COMPILER,
        compileCommand(prefix.str(), work.str(), prefix / "share/state_classifier/celltrack"),
        work.str());
    ASSERT_EQ(build.status, 0) << build.out << build.err;

    const auto run = runProgram(work / "outside", {work / "cell_"}, work.str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "3 1 2 3\n");
    // The file name joins the prefix given as argument, "cell_", with the track id 5. Time 4 has a
    // row without a position, and id 8 is expected at both measured times.
    EXPECT_EQ(readFile(work / "cell_5.txt"),
              "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities\n"
              "3\t4.5\t4.5\t5\t0\t4\t0\t1\t0\t0\t0\t0\t8\n"
              "4\tnan\tnan\t5\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
              "5\t4.5\t4.5\t5\t0\t4\t0\t1\t0\t0\t0\t0\t8\n");
}

// The module dispatches add and change through the base's virtual table, so
// a program's own base with the six slots gets every call, with the track's
// id and start time, and the track is destroyed through its base.
TEST(TrackInstall, AnOutsideBaseWithSixSlotsGetsTheCallsMadeThroughIt) {
    TempDir prefix, work;
    const auto install = installModules(prefix, work);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::ofstream(work / "CellTrack.h") << kOwnBaseHeader;
    std::ofstream(work / "CellTrack.cpp") << kOwnBaseSource;
    std::ofstream(work / "main.cpp") << kProgramCallingTheBase;
    // The work directory is also passed as baseDir, so the CellTrack.h and CellTrack.cpp written
    // above are used in place of the installed pair.
    const auto build = runProgram(SC_CXX_COMPILER,
                                  compileCommand(prefix.str(), work.str(), work.str()), work.str());
    ASSERT_EQ(build.status, 0) << build.out << build.err;

    const auto run = runProgram(work / "outside", {}, work.str());
    EXPECT_EQ(run.status, 0);
    // Area 3 comes from the three pixels of the region, and "from 2" shows that the start time
    // given to CellTrackP reached this base. The count stays at 1 because the base's add calls
    // only print.
    EXPECT_EQ(run.out,
              "add area 3 to 7\n"
              "add area 3 at 4 from 2\n"
              "add 2 regions\n"
              "join 9\n"
              "change at 2 to area 3\n"
              "entries 1 from 2\n"
              "~CellTrack 7\n"
              "~CellTrack 9\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
