// Runs the real state_classifier and compares its console output, its files
// and its exit status for the command line and configuration cases.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "RunBinary.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"

namespace {

using testsupport::maskDate;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;

const std::string& kBinary = testsupport::kStateClassifier;
const std::string kListing =
    "Options:\n"
    "  --help \n"
    "  -c [ --config ] arg   Directory where the config.json is located\n";
const std::string kUsage = "Basic Command Line Parameter App: -c <path to config.json>\n";

// Expected start of each run's standard output. `<DATE>` only matches once the real output has
// gone through `maskDate`, so callers mask before they compare; the working directory is compared
// as it stands.
std::string startup(const std::string& cwd) {
    return " [0.0] Start State-Classification at Date:\t\t<DATE>\n\n [0.1] Working directory:\t\t" +
           cwd + "\n";
}

std::string configError(const std::string& libraryText) {
    return " [ERROR] The configuration cannot be used:\n" + libraryText + "\n";
}

// Takes the expected wording from the JSON library itself, by parsing the same text in the test
// process, so the cases don't spell out the parser's message. Text that parses gives an empty
// string, as nothing is thrown.
std::string parseErrorOf(const std::string& text) {
    try {
        const auto parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a program started afterwards reads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// One experiment of `frames` 32 x 32 frames per sequence: black, but for a
// square of cell and fungus (masks without any foreground are warned about).
void writeExperiment(const TempDir& dir, int frames) {
    for (const char* name : {"g", "b", "f", "d"}) {
        boost::filesystem::create_directories(dir / name);
        cv::Mat frame = cv::Mat::zeros(32, 32, CV_8UC1);
        // `name` is a `const char*`, so one side has to be a `std::string`; comparing it with the
        // literals directly would compare addresses.
        if (name == std::string("b") || name == std::string("f")) {
            // The rectangle is a view into `frame`, so `setTo` changes the frame itself: rows and
            // columns 8 to 13 become 255. The cell and fungus masks get the same square, while
            // gray and dead frames stay black.
            frame(cv::Rect(8, 8, 6, 6)).setTo(255);
        }
        for (int i = 0; i < frames; ++i) {
            // All frames of a sequence are the same picture, written as 0.png, 1.png and so on.
            // With the one to three frames used here the numbers have one digit, so sorting by
            // name and by number agree.
            cv::imwrite(dir / (std::string(name) + "/" + std::to_string(i) + ".png"), frame);
        }
    }
}

// The output path is relative, so `out/` lands in the temporary directory the program is started
// in, and the echoed text is the same for every run.
nlohmann::json validConfig() { return testsupport::runConfig("out/", 1); }

// `threads` is the number as the program echoes it, not as the configuration gives it: 4.9 in the
// file is expected as "4".
std::string echoLines(const std::string& threads) {
    return "\t\tinput-binary directory:\t\tb\n\t\tinput-fungiCells directory:\tf\n"
           "\t\tinput-deadCells directory:\td\n\t\toutput directory:\t\tout/\n"
           "\t\tnumber of threads:\t\t" +
           threads + "\n";
}

// One mode line for each of the four sequences, followed by a size line unless `size` is empty.
// "[32 x 32]" therefore gives eight lines.
std::string loaderLines(const std::string& size) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";
        if (!size.empty()) text += " [INFO] io::read_images - image size: " + size + "\n";
    }
    return text;
}

// Holds only when all four sequences have the same length; the test with an empty sequence spells
// out its own counts.
std::string countLines(int n) {
    const std::string c = std::to_string(n);
    return " [0.2] Number of loaded -brightfield- images:\t\t" + c +
           "\n [0.3] Number of loaded -brightfield_binary- images:\t" + c +
           "\n [0.4] Number of loaded -fungi_binary- images:\t\t" + c +
           "\n [0.5] Number of loaded -dead_binary- images:\t\t" + c + "\n";
}

// A run that has to stop on its configuration. The texts are split by stream: `outBeforeStartup`
// is standard output ahead of the startup lines, `errBeforeFailure` is standard error ahead of the
// error block, and `libraryText` is the exception text inside that block. `configText` is a bare
// pointer, so what it points to must outlive the test run.
struct ConfigFailure {
    const char* name;
    std::vector<std::string> args;
    const char* configText;  // written to config.json unless null
    std::string outBeforeStartup;
    std::string errBeforeFailure;
    std::string libraryText;
};

// GoogleTest finds this overload by argument type and shows the case name in its messages instead
// of a dump of the struct's bytes.
void PrintTo(const ConfigFailure& c, std::ostream* os) { *os << c.name; }

class ConfigFailureTest : public testing::TestWithParam<ConfigFailure> {};

TEST_P(ConfigFailureTest, StopsAtTheFirstUnusableKey) {
    const ConfigFailure& c = GetParam();
    TempDir dir;
    if (c.configText) writeText(dir / "config.json", c.configText);
    // Made for every case, though only `DirectoryAsConfig` names it on the command line.
    boost::filesystem::create_directories(dir / "adir");
    const auto result = runProgram(kBinary, c.args, dir.str());
    // Both streams are compared whole, so the configuration echo or a loader line appearing before
    // the stop would fail the case.
    EXPECT_EQ(maskDate(result.out), c.outBeforeStartup + startup(dir.str()));
    EXPECT_EQ(result.err, c.errBeforeFailure + configError(c.libraryText));
    EXPECT_EQ(result.status, 1);
    // The failure has to come before the output directory is created, even when the bad key is not
    // `output`.
    EXPECT_FALSE(boost::filesystem::exists(dir / "out"));
}

// Expected on standard output despite its wording; the parser's own message goes to standard
// error.
const std::string kNotFound = " ERROR:\t JSON not found\n";
const std::string kEmptyInput = parseErrorOf("");
const std::string kFull = validConfig().dump();
// Replaces or adds one key in an otherwise valid configuration, so a failure can only come from
// that key.
std::string withValue(const char* key, const nlohmann::json& value) {
    nlohmann::json config = validConfig();
    config[key] = value;
    return config.dump();
}
// These texts are named constants because `ConfigFailure` keeps only the `c_str()` pointer; a
// temporary's text would be gone before the test reads it.
const std::string kDebugAsOne = withValue("debug", 1);
const std::string kThreadsAsText = withValue("n_threads", "4");
const std::string kThreadsTooLarge = withValue("n_threads", 1e300);
// Below the smallest 32-bit int, -2147483648. The literal is a double, which is why the expected
// message shows it as -3000000000.0.
const std::string kThreadsTooSmall = withValue("n_threads", -3e9);
const std::string kFrameOrderCapitalised = withValue("frame_order", "Natural");
const std::string kNoOutput = [] {
    nlohmann::json config = validConfig();
    config.erase("output");
    return config.dump();
}();

// Bad options, help alone and unreadable files don't stop the program at once: it still prints the
// startup lines and fails at the first key lookup, with status 1. The type named in the error
// tells the cases apart: null when no file was read, number after a failed parse, array for a
// top-level array.
INSTANTIATE_TEST_SUITE_P(
    Cli, ConfigFailureTest,
    testing::Values(
        ConfigFailure{"NoArguments",
                      {},
                      nullptr,
                      "Please choose path to config.json\n",
                      "",
                      "[json.exception.type_error.304] cannot use at() with null"},
        ConfigFailure{"HelpAlone",
                      {"--help"},
                      nullptr,
                      kUsage + kListing + "\nPlease choose path to config.json\n",
                      "",
                      "[json.exception.type_error.304] cannot use at() with null"},
        ConfigFailure{"ShortHelpIsUnknown",
                      {"-h"},
                      nullptr,
                      "",
                      "ERROR: unrecognised option '-h'\n\n" + kListing + "\n",
                      "[json.exception.type_error.304] cannot use at() with null"},
        ConfigFailure{
            "ConfigGivenTwice",
            {"-c", "a.json", "-c", "b.json"},
            nullptr,
            "",
            "ERROR: option '--config' cannot be specified more than once\n\n" + kListing + "\n",
            "[json.exception.type_error.304] cannot use at() with null"},
        ConfigFailure{"MissingFile",
                      {"-c", "missing.json"},
                      nullptr,
                      "Path to config.json: missing.json\n" + kNotFound,
                      kEmptyInput + "\n",
                      "[json.exception.type_error.304] cannot use at() with number"},
        ConfigFailure{"DirectoryAsConfig",
                      {"-c", "adir"},
                      nullptr,
                      "Path to config.json: adir\n" + kNotFound,
                      kEmptyInput + "\n",
                      "[json.exception.type_error.304] cannot use at() with number"},
        ConfigFailure{"SyntaxError",
                      {"-c", "config.json"},
                      "{\"input_gray\": }",
                      "Path to config.json: config.json\n" + kNotFound,
                      parseErrorOf("{\"input_gray\": }") + "\n",
                      "[json.exception.type_error.304] cannot use at() with number"},
        ConfigFailure{"TopLevelArray",
                      {"-c", "config.json"},
                      "[1, 2]",
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.type_error.304] cannot use at() with array"},
        ConfigFailure{"DebugAsNumber",
                      {"-c", "config.json"},
                      kDebugAsOne.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.type_error.302] type must be boolean, but is number"},
        ConfigFailure{"ThreadsAsString",
                      {"-c", "config.json"},
                      kThreadsAsText.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.type_error.302] type must be number, but is string"},
        ConfigFailure{"ThreadsBeyondInt",
                      {"-c", "config.json"},
                      kThreadsTooLarge.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.type_error.302] n_threads 1e+300 is outside the range of "
                      "int"},
        ConfigFailure{"ThreadsBelowInt",
                      {"-c", "config.json"},
                      kThreadsTooSmall.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.type_error.302] n_threads -3000000000.0 is outside the "
                      "range of int"},
        ConfigFailure{"MissingKey",
                      {"-c", "config.json"},
                      kNoOutput.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.out_of_range.403] key 'output' not found"},
        ConfigFailure{"FrameOrderNotKnown",
                      {"-c", "config.json"},
                      kFrameOrderCapitalised.c_str(),
                      "Path to config.json: config.json\n",
                      "",
                      "[json.exception.other_error.501] frame_order \"Natural\" is neither "
                      "\"name\" nor \"natural\""}),
    testsupport::caseName);

// The part of a completed run's standard output up to the hand-over.
std::string runPrefix(const std::string& outBeforeStartup, const std::string& cwd,
                      const std::string& threads, const std::string& directoryLine) {
    // Fits runs with one frame per sequence, as it uses `countLines(1)`. `directoryLine` is the
    // part that differs between a first run, which creates the output directory, and a later one,
    // which finds it.
    return outBeforeStartup + startup(cwd) + echoLines(threads) + directoryLine + countLines(1) +
           " [2.0] Perform State-Classification\n";
}

const std::string kCreated = " [INFO] Create directory: out/\tworked: 1\n";

struct AcceptedCommandLine {
    const char* name;
    std::vector<std::string> args;
    std::string outBeforeStartup;
};

void PrintTo(const AcceptedCommandLine& c, std::ostream* os) { *os << c.name; }

class AcceptedCommandLineTest : public testing::TestWithParam<AcceptedCommandLine> {};

TEST_P(AcceptedCommandLineTest, RunsToTheEnd) {
    const AcceptedCommandLine& c = GetParam();
    TempDir dir;
    writeExperiment(dir, 1);
    nlohmann::json config = validConfig();
    // A fractional thread count is accepted and cut to 4, not rounded to 5; the prefix below
    // checks the echoed "4".
    config["n_threads"] = 4.9;
    config["unused_key"] = "ignored";
    writeText(dir / "config.json", config.dump());
    // Declared before the run and kept in a named variable, so it exists for as long as the
    // program is running.
    const StubRscript rscript;
    const auto result = runProgram(kBinary, c.args, dir.str());
    const std::string out = maskDate(result.out);
    const std::string prefix = runPrefix(c.outBeforeStartup, dir.str(), "4", kCreated);
    // Only the start and the end are fixed text, since the elapsed time stands between them. If
    // the output is shorter than the prefix, `substr` returns what there is and the comparison
    // fails.
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    EXPECT_NE(out.find("\n [10] End StateClassification, took\t"), std::string::npos);
    // Nine characters: the space, the seven letters and the newline.
    EXPECT_EQ(out.substr(out.size() - 9), " seconds\n");
    EXPECT_EQ(result.err, loaderLines("[32 x 32]"));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(boost::filesystem::is_directory(dir / "out"));
}

// The same configuration reached through each accepted spelling, including an abbreviated long
// option. Help given together with a configuration prints the usage first and the run still goes
// to its end.
INSTANTIATE_TEST_SUITE_P(
    Cli, AcceptedCommandLineTest,
    testing::Values(
        AcceptedCommandLine{"Short", {"-c", "config.json"}, "Path to config.json: config.json\n"},
        AcceptedCommandLine{
            "ShortAttached", {"-cconfig.json"}, "Path to config.json: config.json\n"},
        AcceptedCommandLine{
            "LongWithEquals", {"--config=config.json"}, "Path to config.json: config.json\n"},
        AcceptedCommandLine{
            "LongPrefix", {"--conf", "config.json"}, "Path to config.json: config.json\n"},
        AcceptedCommandLine{"HelpWithConfig",
                            {"--help", "-c", "config.json"},
                            kUsage + kListing + "\nPath to config.json: config.json\n"}),
    testsupport::caseName);

// On a terminal standard error shows how far the frame loop has come, and
// the line is cleared before the run goes on; run through a pseudo-terminal
// by script(1), whose output holds both streams. Without a terminal nothing
// of it appears (every other test compares standard error whole).
TEST(Cli, ShowsItsProgressOnATerminalOnly) {
    TempDir dir;
    writeExperiment(dir, 3);
    writeText(dir / "config.json", validConfig().dump());
    const StubRscript rscript;
    // `-e` passes on the exit status of the command, without which the status check would say
    // nothing about the classifier; `-q` drops the start and end messages, `-f` flushes each
    // write, and the typescript goes to /dev/null.
    const auto result = runProgram("/usr/bin/script",
                                   {"-qefc", kBinary + " -c config.json", "/dev/null"}, dir.str());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string last = "\rstate_classifier: 3/3 frames";
    const std::size_t shown = result.out.find(last);
    ASSERT_NE(shown, std::string::npos) << result.out;
    // The search starts one past `shown` to skip the carriage return that opens the progress line
    // and find the one that ends it.
    const std::size_t lineEnd = result.out.find('\r', shown + 1);
    ASSERT_NE(lineEnd, std::string::npos) << result.out;
    // Characters between the two carriage returns. If the line ends at "frames" that is 28, and
    // clearing it takes a return, 28 spaces and another return: 30 characters, the `width + 2`
    // compared below.
    const std::size_t width = lineEnd - shown - 1;
    EXPECT_EQ(result.out.substr(lineEnd, width + 2), "\r" + std::string(width, ' ') + "\r");
}

TEST(Cli, SecondRunFindsTheOutputDirectory) {
    TempDir dir;
    writeExperiment(dir, 1);
    writeText(dir / "config.json", validConfig().dump());
    const StubRscript rscript;
    // Run only for the directory it leaves behind; its result is not checked.
    runProgram(kBinary, {"-c", "config.json"}, dir.str());
    const auto second = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    const std::string prefix = runPrefix("Path to config.json: config.json\n", dir.str(), "1",
                                         " [INFO] IOputs::createDirectory: out/ already exist\n");
    EXPECT_EQ(maskDate(second.out).substr(0, prefix.size()), prefix);
    EXPECT_EQ(second.status, 0);
}

TEST(Cli, EmptySequenceEndsWith255AndWritesNoTable) {
    TempDir dir;
    writeExperiment(dir, 1);
    boost::filesystem::remove_all(dir / "d");
    writeText(dir / "config.json", validConfig().dump());
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    // Written out because only the dead-cell count is 0, which `countLines` cannot express.
    const std::string counts =
        " [0.2] Number of loaded -brightfield- images:\t\t1\n"
        " [0.3] Number of loaded -brightfield_binary- images:\t1\n"
        " [0.4] Number of loaded -fungi_binary- images:\t\t1\n"
        " [0.5] Number of loaded -dead_binary- images:\t\t0\n";
    // Compared whole: the output directory is created before the images are counted, and the state
    // classification is never announced. That is why the last check looks for the table and not
    // for `out`.
    EXPECT_EQ(maskDate(result.out),
              "Path to config.json: config.json\n" + startup(dir.str()) + echoLines("1") +
                  kCreated + counts +
                  "\n [INFO] One of the required images are not available. Check your directories "
                  "path in the config file!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(boost::filesystem::exists(dir / "out/features.csv"));
}

// One configuration key is set to a path that the file system refuses; `err` is the text standard
// error must end with.
struct FilesystemFailure {
    const char* name;
    const char* key;
    const char* value;
    std::string err;
};

void PrintTo(const FilesystemFailure& c, std::ostream* os) { *os << c.name; }

class FilesystemFailureTest : public testing::TestWithParam<FilesystemFailure> {};

TEST_P(FilesystemFailureTest, EndsWithTheLibraryText) {
    const FilesystemFailure& c = GetParam();
    TempDir dir;
    writeExperiment(dir, 1);
    writeText(dir / "regular", "x");
    // A link that points to itself, so resolving it can never finish and the system reports too
    // many levels of symbolic links.
    boost::filesystem::create_symlink("loop", dir / "loop");
    nlohmann::json config = validConfig();
    config[c.key] = c.value;
    writeText(dir / "config.json", config.dump());
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 1);
    // Guards the subtraction in the next check, which would wrap around if standard error were
    // shorter than the expected text.
    ASSERT_GE(result.err.size(), c.err.size());
    // Only the tail is compared, so lines printed before the failure are left open.
    EXPECT_EQ(result.err.substr(result.err.size() - c.err.size()), c.err);
}

// The first case asks for a directory below a regular file, and the message names the path without
// its trailing slash. The second gives the self-referring link as the gray input.
INSTANTIATE_TEST_SUITE_P(
    Cli, FilesystemFailureTest,
    testing::Values(
        FilesystemFailure{
            "OutputUnderRegularFile", "output", "regular/sub/",
            "boost::filesystem::create_directory: Not a directory: \"regular/sub\"\n"},
        FilesystemFailure{"UnlistableInput", "input_gray", "loop",
                          "boost::filesystem::status: Too many levels of symbolic links: "
                          "\"loop\"\n"}),
    testsupport::caseName);

}  // namespace
