// The tables of an experiment refused before any image is read, each with the
// whole message the user sees. Tables that pass these checks go on to the
// configuration, which the tests leave missing: "cannot open <config>" then
// shows that the tables were taken. (Experiment.h is included whole here so
// that the folder header is compiled.)

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExperimentFiles.h"
#include "TempDir.h"
#include "experiment/Experiment.h"

namespace {

using testsupport::TempDir;
using testsupport::writeText;

// Frame 1 holds the objects with IDs 1 and 2, and kClasses gives a class to the same two, so the
// pair is accepted as it stands. A refused case replaces just one of the two tables, which leaves
// a single cause for its message.
const std::string kFeatures = "t\tID\tcx\tcy\n1\t1\t5\t5\n1\t2\t9\t9\n";
const std::string kClasses = "t\tID\tclass\n1\t1\tFUNGAL_CELLS\n1\t2\tDEAD_CELLS\n";

struct TablesCase {
    const char* name;
    std::string features, classes;
    // The message; {f}, {c} and {config} stand for the paths of the two
    // tables and of the configuration.
    std::string message;
};

const std::vector<TablesCase> kCases = {
    {"TablesTaken", kFeatures, kClasses, "cannot open {config}"},
    {"CommaSeparatedQuotedCrlf", "\"t\",\"ID\",\"cx\",\"cy\"\r\n1,1,5,5\r\n",
     "\"t\",\"ID\",\"class\"\r\n1,1,\"PHAGOCYTOSED\"\r\n", "cannot open {config}"},
    {"EmptyFeatures", "", kClasses, "{f}: no header line"},
    {"OnlyBlankLines", kFeatures, "\n\n", "{c}: no header line"},
    {"MissingFeatureColumn", "t\tID\tcx\n1\t1\t5\n", kClasses,
     "{f}: no column \"cy\" in the header"},
    {"MissingClassColumn", kFeatures, "t\tID\tklass\n1\t1\tFUNGAL_CELLS\n",
     "{c}: no column \"class\" in the header"},
    {"FractionalID", "t\tID\tcx\tcy\n1\t1.5\t5\t5\n", kClasses,
     "{f} line 2: \"1.5\" in column \"ID\" is not a whole number"},
    {"EmptyCentroid", "t\tID\tcx\tcy\n1\t1\t\t5\n", kClasses,
     "{f} line 2: \"\" in column \"cx\" is not a whole number"},
    {"FrameBeyondInt", kFeatures, "t\tID\tclass\n99999999999\t1\tFUNGAL_CELLS\n",
     "{c} line 2: \"99999999999\" in column \"t\" is not a whole number"},
    {"BlankLinesKeepTheirNumbers", "t\tID\tcx\tcy\n\n1\t1\t5\t5\n\n1\tx\t9\t9\n", kClasses,
     "{f} line 5: \"x\" in column \"ID\" is not a whole number"},
    {"ShortRow", "t\tID\tcx\tcy\n1\t1\t5\t5\n1\t2\t9\n", kClasses,
     "{f} line 3: 3 fields where the header has 4"},
    {"TrailingSeparator", kFeatures, "t\tID\tclass\n1\t1\tFUNGAL_CELLS\t\n",
     "{c} line 2: 4 fields where the header has 3"},
    {"UnknownClass", kFeatures, "t\tID\tclass\n1\t1\tFUNGAL_CELLS\n1\t2\tALIVE\n",
     "{c} line 3: unknown class \"ALIVE\""},
    {"ClassNotWrittenInTables", kFeatures, "t\tID\tclass\n1\t1\tPHAGOCYTOSED_INTERACTION_IMMUNE\n",
     "{c} line 2: unknown class \"PHAGOCYTOSED_INTERACTION_IMMUNE\""},
    {"DuplicatedFeatureRow", "t\tID\tcx\tcy\n1\t1\t5\t5\n1\t1\t9\t9\n", kClasses,
     "{f} line 3: frame 1 ID 1 is listed twice"},
    {"DuplicatedClassRow", kFeatures, "t\tID\tclass\n1\t2\tFUNGAL_CELLS\n1\t2\tDEAD_CELLS\n",
     "{c} line 3: frame 1 ID 2 is listed twice"},
    {"ClassWithoutFeatureRow", kFeatures, "t\tID\tclass\n1\t1\tFUNGAL_CELLS\n2\t1\tDEAD_CELLS\n",
     "{c} line 3: frame 2 ID 1 has no row in {f}"},
};

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, since an empty string is found at every
// position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

class Tables : public testing::TestWithParam<TablesCase> {};

TEST_P(Tables, RefusedWithTheWholeMessage) {
    const TablesCase& c = GetParam();
    TempDir dir;
    const std::string features = dir / "features.csv", classes = dir / "classification.csv",
                      config = dir / "config.json";
    writeText(features, c.features);
    writeText(classes, c.classes);
    std::string expected = c.message;
    replaceAll(expected, "{f}", features);
    // The closing brace belongs to the placeholder, so "{c}" does not match the start of
    // "{config}" and the order of these replacements does not matter.
    replaceAll(expected, "{c}", classes);
    replaceAll(expected, "{config}", config);
    try {
        // Refused tables throw here. Accepted ones go on to the next call, which throws because
        // config.json was named but never written, so each case has exactly one message to
        // compare.
        experiment::readExperimentTables(features, classes);
        experiment::openExperimentImages(config);
        FAIL() << "no error";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Tables, testing::ValuesIn(kCases), testsupport::caseName);

// The parameterised tests run under the suite name "Cases/Tables", so this plain test can use the
// name Tables without sharing their fixture.
TEST(Tables, MissingFileCannotBeOpened) {
    TempDir dir;
    try {
        experiment::readTable(dir / "none.csv");
        FAIL() << "no error";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (dir / "none.csv"));
    }
}

struct NumberCase {
    const char* name;
    std::string text;
    double value;  // when read; NaN when refused
};

// A field counts as a number only when its whole text is one and the value is finite: "2.5x" has
// text left over, and 1e400 lies beyond the largest double, about 1.8e308.
const std::vector<NumberCase> kNumbers = {
    {"Decimal", "2.5", 2.5},
    {"Exponent", "-1e-3", -0.001},
    {"Whole", "7", 7.0},
    {"TrailingText", "2.5x", std::nan("")},
    {"NotANumber", "nan", std::nan("")},
    {"Infinite", "inf", std::nan("")},
    {"OutOfRange", "1e400", std::nan("")},
};

class NumberField : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberField, FiniteAndWholeOrRefused) {
    const NumberCase& c = GetParam();
    TempDir dir;
    writeText(dir / "table.csv", "area\n" + c.text + "\n");
    const experiment::Table table = experiment::readTable(dir / "table.csv");
    // NaN can mark a refusal because the text "nan" is itself refused. The mark needs isnan, as
    // NaN compares unequal even to itself.
    if (!std::isnan(c.value)) {
        EXPECT_EQ(experiment::numberField(table, 0, 0), c.value);
        return;
    }
    try {
        experiment::numberField(table, 0, 0);
        FAIL() << "no error";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "table.csv") + " line 2: \"" + c.text +
                                             "\" in column \"area\" is not a number");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberField, testing::ValuesIn(kNumbers), testsupport::caseName);

}  // namespace
