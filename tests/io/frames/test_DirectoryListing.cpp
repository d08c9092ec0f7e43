// Listing a directory in frame order and finding a file below it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "io/frames/DirectoryListing.h"

namespace {

using testsupport::TempDir;
namespace fs = boost::filesystem;

TEST(ReadFilenames, ListsEveryEntrySortedAndAppends) {
    TempDir dir;
    std::ofstream(dir / "b.png") << "";
    std::ofstream(dir / ".hidden") << "";
    fs::create_directory(dir / "a_sub");
    // This entry is there before the call and must come out last, behind the new paths: existing
    // names are kept, and the order holds for the whole vector. Hidden files and directories are
    // listed as well.
    std::vector<std::string> names{"zzz"};
    io::read_filenames(dir.str(), names);
    const std::vector<std::string> expected{dir / ".hidden", dir / "a_sub", dir / "b.png", "zzz"};
    EXPECT_EQ(names, expected);
}

// Twelve frames numbered without leading zeros, as acquisition programs
// name them.
std::vector<std::string> unpaddedFrames(const TempDir& dir) {
    // The paths are returned in order of their numbers, which is the order natural sorting has to
    // reproduce. The files stay empty, as only their names matter.
    std::vector<std::string> names;
    for (int t = 1; t <= 12; ++t) {
        names.push_back(dir / ("img_" + std::to_string(t) + ".png"));
        std::ofstream(names.back()) << "";
    }
    return names;
}

TEST(ReadFilenames, NaturalOrderTakesNumbersByValue) {
    TempDir dir;
    const std::vector<std::string> frames = unpaddedFrames(dir);
    std::vector<std::string> names;
    io::read_filenames(dir.str(), names, io::FrameOrder::Natural);
    EXPECT_EQ(names, frames);
    // read_filenames adds to the vector, so the first listing has to go.
    names.clear();
    io::read_filenames(dir.str(), names);
    // Byte-wise, "img_1.png" comes first because '.' sorts before '0'; "img_10.png" follows at
    // index 1, ahead of "img_2.png".
    EXPECT_EQ(names[1], dir / "img_10.png");
}

// Leading zeros decide only when all else is equal: "a1" precedes "a01b" because its rest is
// shorter, while "a01b" precedes "a1b" on the zero alone. The two longest numbers exceed a signed
// 64-bit integer, so digits cannot simply be converted to one.
TEST(NaturallyBefore, OrdersNamesByTheirNumbers) {
    // Each name comes naturally before the next one.
    // clang-format off
    const std::vector<std::string> ordered = {
        "", "0", "00", "01", "1", "2", "10", "a", "a0", "a1", "a01b", "a1b", "a2", "a10",
        "a10b2", "a10b10", "a000011", "a99999999999999999999", "a100000000000000000000", "b",
        "img_2.png", "img_10.png"};
    // clang-format on
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE(ordered[i] + " < " + ordered[i + 1]);
        EXPECT_TRUE(io::naturallyBefore(ordered[i], ordered[i + 1]));
        EXPECT_FALSE(io::naturallyBefore(ordered[i + 1], ordered[i]));
    }
    // A strict order must not put a name before itself.
    EXPECT_FALSE(io::naturallyBefore("a1", "a1"));
}

TEST(FirstNaturalSwap, NamesTheFirstTwoFilesThatChangePlaces) {
    TempDir dir;
    unpaddedFrames(dir);
    std::vector<std::string> byName;
    io::read_filenames(dir.str(), byName);
    const auto swap = io::firstNaturalSwap(byName);
    // The test must stop here when there is no swap, since the optional is dereferenced below.
    ASSERT_TRUE(swap);
    // The two orders first differ at index 1, where byte-wise order has img_10.png and natural
    // order img_2.png. The pair holds full paths; the warning shows just the file names.
    EXPECT_EQ(swap->first, dir / "img_10.png");
    EXPECT_EQ(swap->second, dir / "img_2.png");
    EXPECT_EQ(io::frameOrderWarning("frames/gray", *swap),
              " [WARNING] The frames in frames/gray are taken in byte-wise name order, which puts "
              "img_10.png before img_2.png; if the numbers in the names count the frames, set "
              "\"frame_order\": \"natural\" in the configuration");
}

TEST(FirstNaturalSwap, NothingWhereBothOrdersAgree) {
    // Padded numbers, names without numbers and single digits sort alike both ways, and an empty
    // list has nothing to swap.
    for (const std::vector<std::string>& byName :
         {std::vector<std::string>{},
          {"frame_0001.png", "frame_0002.png", "frame_0010.png"},
          {"a.png", "b.png"},
          {"img_1.png", "img_2.png", "img_3.png"}}) {
        EXPECT_FALSE(io::firstNaturalSwap(byName));
    }
}

TEST(FindFile, FindsTheFirstMatchBelowTheDirectory) {
    TempDir dir;
    fs::create_directories(dir / "x/y");
    std::ofstream(dir / "x/y/target.txt") << "";
    const auto found = io::find_file(dir.str(), "target.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), dir / "x/y/target.txt");
    EXPECT_FALSE(io::find_file(dir.str(), "absent.txt"));
    // A missing directory gives an empty result like a missing file, not an exception.
    EXPECT_FALSE(io::find_file(dir / "missing", "target.txt"));
}

}  // namespace
