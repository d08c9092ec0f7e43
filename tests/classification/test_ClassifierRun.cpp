// The hand-over to the classifier: shell quoting of the table paths and the
// status line of a classifier that succeeds, fails or is missing.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <optional>
#include <string>

#include "HandDrawnFrames.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "classification/ClassifierRun.h"
#include "classification/state_classification.h"

namespace sc = state_classification;

namespace {

using classification_test::blockFrame;
using classification_test::PipelineRun;
using classification_test::runPipeline;
using classification_test::Sequences;
using classification_test::stubArguments;
using testsupport::StubRscript;
using testsupport::TempDir;

// Inside single quotes the shell takes $, backquote, backslash and double quote literally, so only
// the single quote needs work: it closes the word, adds an escaped quote and opens the word again.
// Empty text still gives '', which keeps its place as an argument.
struct QuoteCase {
    const char* text;
    const char* quoted;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, MakesOneShellWord) { EXPECT_EQ(sc::shellQuote(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(Words, Quote,
                         testing::Values(QuoteCase{"", "''"}, QuoteCase{"out/", "'out/'"},
                                         QuoteCase{"a b", "'a b'"}, QuoteCase{"it's", "'it'\\''s'"},
                                         QuoteCase{"''", "''\\'''\\'''"},
                                         QuoteCase{"$(x);`y`\\\"", "'$(x);`y`\\\"'"}));

TEST(ClassifierCommand, GivesTheModelAsAThirdWordOnlyWhenThereIsOne) {
    EXPECT_EQ(sc::classifierCommand("o/features.csv", "o/classification.csv"),
              "Rscript ./src/classification.R 'o/features.csv' 'o/classification.csv'");
    EXPECT_EQ(sc::classifierCommand("o/features.csv", "o/classification.csv", "my 'model'.rds"),
              "Rscript ./src/classification.R 'o/features.csv' 'o/classification.csv' "
              "'my '\\''model'\\''.rds'");
}

// The space in the model's name would split it into two arguments if the quoting were lost on the
// way through the shell; the stub's record shows it arriving as one.
TEST(ClassifierCommand, TheModelReachesTheClassifierUnchanged) {
    TempDir dir;
    StubRscript rscript(0);
    sc::runClassifier(dir / "features.csv", dir / "classification.csv", "models/a b.rds");
    EXPECT_EQ(rscript.arguments(), "<./src/classification.R>\n<" + dir / "features.csv" + ">\n<" +
                                       dir / "classification.csv" + ">\n<models/a b.rds>\n");
}

struct ClassifierCase {
    const char* name;
    // The exit status the stub returns, or nullopt for a run in which no Rscript can be found.
    std::optional<int> stubStatus;
    // The raw value of std::system, which on Linux holds the exit code in the second byte: code 3
    // is printed as 3 * 256 = 768. The shell itself exits with 127 when it can't find the command.
    int status;
    const char* err;
};

void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

class ClassifierStatus : public testing::TestWithParam<ClassifierCase> {};

TEST_P(ClassifierStatus, IsPrintedAndNotRaised) {
    TempDir dir;
    StubRscript rscript(GetParam().stubStatus);
    // The space and the quote take the shell quoting through a whole pipeline run. The directory
    // has to exist before the run, as the table is written into it.
    const std::string output = dir / "a b'c/";
    boost::filesystem::create_directories(output);
    Sequences s;
    s.add(blockFrame(10, 3));
    const PipelineRun run = runPipeline(s, output, 1);
    // The path appears in two forms: as it is in step 2.2, and quoted for the shell in step 2.3,
    // where b'c becomes b'\''c.
    EXPECT_EQ(run.out, " [2.2] Write features.csv to:\t" + output +
                           "\n [2.3] R-Command:\tRscript ./src/classification.R '" + dir.str() +
                           "/a b'\\''c/features.csv' '" + dir.str() +
                           "/a b'\\''c/classification.csv'\n [2.4] std::system(cmd.c_str()):\t" +
                           std::to_string(GetParam().status) + "\n");
    EXPECT_EQ(run.err, GetParam().err);
    // The stub sees the path with the shell's quoting removed again. Without a stub nothing is
    // recorded.
    EXPECT_EQ(rscript.arguments(), GetParam().stubStatus ? stubArguments(output) : "");
}

// The text expected for the missing program is the wording of dash, so this case depends on which
// shell stands behind sh.
INSTANTIATE_TEST_SUITE_P(Pipeline, ClassifierStatus,
                         testing::Values(ClassifierCase{"Success", 0, 0, ""},
                                         ClassifierCase{"Failure", 3, 3 * 256, ""},
                                         ClassifierCase{"Missing", std::nullopt, 127 * 256,
                                                        "sh: 1: Rscript: not found\n"}),
                         [](const testing::TestParamInfo<ClassifierCase>& info) {
                             return info.param.name;
                         });

}  // namespace
