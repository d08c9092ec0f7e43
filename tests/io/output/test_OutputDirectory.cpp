// Making the output directory and reporting it.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <optional>
#include <string>

#include "ExpectWrite.h"
#include "TempDir.h"
#include "io/output/OutputDirectory.h"

namespace {

using testsupport::TempDir;
namespace fs = boost::filesystem;

// The cases share one directory and depend on their order: the first and third create a path, and
// the second and fourth find it there.
TEST(CreateDirectory, CreatesOnceAndReportsExistingPaths) {
    TempDir dir;
    const struct {
        std::string directory;
        // Joined with exactly one slash, so "a" and "a/" with "b" both give a/b. Without it the
        // path comes back as given, trailing slash included.
        std::optional<std::string> sub;
        std::string path;
        std::string line;
    } cases[] = {
        {dir / "out/", std::nullopt, dir / "out/",
         " [INFO] Create directory: " + (dir / "out/") + "\tworked: 1\n"},
        {dir / "out/", std::nullopt, dir / "out/",
         " [INFO] IOputs::createDirectory: " + (dir / "out/") + " already exist\n"},
        {dir / "a", "b", dir / "a/b",
         " [INFO] Create directory: " + (dir / "a/b") + "\tworked: 1\n"},
        {dir / "a/", "b", dir / "a/b",
         " [INFO] IOputs::createDirectory: " + (dir / "a/b") + " already exist\n"},
    };
    for (const auto& c : cases) {
        // One call is checked for both its result and its output; a second call would already find
        // the directory.
        EXPECT_WRITE(stdout, EXPECT_EQ(io::create_directory(c.directory, c.sub), c.path), c.line);
        EXPECT_TRUE(fs::is_directory(c.path));
    }
}

TEST(CreateDirectory, RegularFileCountsAsExisting) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_WRITE(stdout, io::create_directory(dir / "file"),
                 " [INFO] IOputs::createDirectory: " + (dir / "file") + " already exist\n");
    // Nothing can be created below a regular file, so this error reaches the caller.
    EXPECT_THROW(io::create_directory(dir / "file", "sub"), fs::filesystem_error);
}

}  // namespace
