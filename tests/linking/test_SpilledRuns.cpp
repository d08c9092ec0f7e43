// Pixel runs put aside in a temporary file: read back as they were, by
// region, in any order; the file never visible in its directory; a directory
// that cannot take it refused with a message.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "TempDir.h"
#include "linking/SpilledRuns.h"

namespace {

using linking::PixelRun;
using linking::SpilledRuns;

std::vector<PixelRun> runsOf(int seed, int count) {
    std::vector<PixelRun> runs;
    for (int k = 0; k < count; ++k) runs.push_back({seed + k, seed - k, seed + 2 * k});
    return runs;
}

TEST(SpilledRuns, ReadBackAsWrittenInAnyOrder) {
    testsupport::TempDir dir;
    SpilledRuns spilled(dir.str());
    EXPECT_TRUE(boost::filesystem::is_empty(dir.str()));
    // Enough runs to fill the write buffer more than once.
    const std::vector<int> counts = {3, 0, 70000, 1, 5000, 2};
    std::vector<SpilledRuns::Ref> refs;
    for (std::size_t k = 0; k < counts.size(); ++k)
        refs.push_back(spilled.append(runsOf(static_cast<int>(k), counts[k])));
    spilled.flush();
    for (std::size_t k = counts.size(); k-- > 0;)
        EXPECT_EQ(spilled.read(refs[k]), runsOf(static_cast<int>(k), counts[k])) << k;
    EXPECT_TRUE(boost::filesystem::is_empty(dir.str()));
}

TEST(SpilledRuns, ReadBeforeFlushIsRefused) {
    testsupport::TempDir dir;
    SpilledRuns spilled(dir.str());
    const SpilledRuns::Ref ref = spilled.append(runsOf(1, 4));
    EXPECT_THROW(spilled.read(ref), std::logic_error);
}

TEST(SpilledRuns, MissingDirectoryIsRefusedWithItsName) {
    testsupport::TempDir dir;
    const std::string missing = dir / "no such dir";
    try {
        SpilledRuns spilled(missing);
        ADD_FAILURE() << "made";
    } catch (const linking::SpillError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot make a temporary file in " + missing + ": No such file or directory");
    }
}

}  // namespace
