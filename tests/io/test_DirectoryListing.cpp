// Listing a directory in frame order and finding a file below it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "io/DirectoryListing.h"

namespace {

using testsupport::TempDir;
namespace fs = boost::filesystem;

// Each test builds its entries in its own TempDir, calls one io function on it and compares the
// full paths that come back, absent targets included.
TEST(ReadFilenames, ListsEveryEntrySortedAndAppends) {
    TempDir dir;
    std::ofstream(dir / "b.png") << "";
    std::ofstream(dir / ".hidden") << "";
    fs::create_directory(dir / "a_sub");
    std::vector<std::string> names{"zzz"};
    io::read_filenames(dir.str(), names);
    // The name already in the vector is kept and ends up last; among the entries the byte '.'
    // comes before 'a', and 'a' before 'b'.
    const std::vector<std::string> expected{dir / ".hidden", dir / "a_sub", dir / "b.png", "zzz"};
    EXPECT_EQ(names, expected);
}

TEST(FindFile, FindsTheFirstMatchBelowTheDirectory) {
    TempDir dir;
    fs::create_directories(dir / "x/y");
    std::ofstream(dir / "x/y/target.txt") << "";
    const auto found = io::find_file(dir.str(), "target.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), dir / "x/y/target.txt");
    EXPECT_FALSE(io::find_file(dir.str(), "absent.txt"));
    EXPECT_FALSE(io::find_file(dir / "missing", "target.txt"));
}

}  // namespace
