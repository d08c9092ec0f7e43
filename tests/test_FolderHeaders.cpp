// Every folder header gives its whole folder (docs/contracts.md, "Folder
// headers"): a header added to a folder and left out of the folder header
// fails here, naming it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CaseName.h"

namespace {

namespace fs = boost::filesystem;

const fs::path kSource(SC_SOURCE_DIR);

// The headers of the source tree that `header` includes, itself among them,
// directly or through the others; paths relative to the source root.
// Includes that are not paths from the root (a program's own CellTrack.h, a
// generated header) are not followed.
std::set<std::string> reachedFrom(const std::string& header) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::set<std::string> reached;
    std::vector<std::string> pending{header};
    while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        if (!reached.insert(next).second) continue;
        std::ifstream in((kSource / next).string());
        std::smatch match;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_search(line, match, include) &&
                fs::is_regular_file(kSource / match[1].str()))
                pending.push_back(match[1].str());
        }
    }
    return reached;
}

// The headers below `folder` but those only the folder's own sources include
// (*Internal.h) and those below `leftOut`.
std::vector<std::string> headersBelow(const std::string& folder, const std::string& leftOut) {
    std::vector<std::string> headers;
    for (fs::recursive_directory_iterator it(kSource / folder), end; it != end; ++it) {
        const std::string path = fs::relative(it->path(), kSource).generic_string();
        const std::string name = it->path().filename().string();
        if (!leftOut.empty() && path.rfind(leftOut, 0) == 0) continue;
        if (it->path().extension() != ".h" || name.find("Internal.h") != std::string::npos)
            continue;
        headers.push_back(path);
    }
    return headers;
}

struct FolderCase {
    const char* name;
    const char* folder;
    const char* header;
    const char* leftOut;  // a sub-folder that is no part of the folder's library
};

const FolderCase kFolders[] = {
    {"io", "io", "io/IOputs.h", ""},
    {"io_frames", "io/frames", "io/frames/Frames.h", ""},
    {"io_output", "io/output", "io/output/Output.h", ""},
    {"io_setup", "io/setup", "io/setup/Setup.h", ""},
    {"io_progress", "io/progress", "io/progress/ProgressLine.h", ""},
    {"classification", "classification", "classification/state_classification.h", ""},
    {"toolbox", "toolbox", "toolbox/ImageProcessingToolbox.h", ""},
    {"region", "region", "region/RegionModel.h", ""},
    {"segmentation", "segmentation", "segmentation/Segmentation.h", ""},
    {"track", "track", "track/CellTrackP.h", "track/example/"},
    {"linking", "linking", "linking/Linking.h", ""},
    {"experiment", "experiment", "experiment/Experiment.h", ""},
    {"samplegen", "samplegen", "samplegen/SampleGenerator.h", ""},
};

void PrintTo(const FolderCase& folder, std::ostream* out) { *out << folder.header; }

class FolderHeader : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderHeader, IncludesEveryHeaderOfItsFolder) {
    const FolderCase& folder = GetParam();
    const std::set<std::string> reached = reachedFrom(folder.header);
    for (const std::string& header : headersBelow(folder.folder, folder.leftOut))
        EXPECT_TRUE(reached.count(header)) << folder.header << " does not include " << header;
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderHeader, testing::ValuesIn(kFolders), testsupport::caseName);

}  // namespace
