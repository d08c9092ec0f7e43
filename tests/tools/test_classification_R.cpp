// Runs src/classification.R with the R interpreter on hand-made feature tables
// and compares the classification table, its plot, the messages and the status.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

const std::string kScript = std::string(SC_SOURCE_DIR) + "/src/classification.R";
const std::string kHeader =
    "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
    "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";
const std::string kResultHeader = "t\tID\tclass\tstate\n";

class ClassificationScript : public ::testing::Test {
  protected:
    void SetUp() override {
        rscript_ = testsupport::findRscript();
        if (rscript_.empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    testsupport::RunResult classify(const std::string& features, const std::string& result) {
        return runProgram(rscript_, {kScript, features, result}, dir_.str());
    }

    void write(const std::string& path, const std::string& text) {
        boost::filesystem::save_string_file(path, text);
    }

    std::string rscript_;
    TempDir dir_;
};

// One feature row; the columns the rule does not read hold plausible values.
// A_gray = 100 pi gives the phagocyte body a disc radius of 10.
std::string row(int t, int id, const std::string& dGray, const std::string& dGreen,
                const std::string& aGray, const std::string& fr, const std::string& rr) {
    return std::to_string(t) + "\t50\t60\t49\t60\t" + dGray + "\t55\t61\t" + dGreen +
           "\t7.5\t400\t" + aGray + "\t40\t" + fr + "\t" + rr + "\t30\t24\t0.8\t0.05\t" +
           std::to_string(id) + "\n";
}

TEST_F(ClassificationScript, RowsOfKnownClassGiveTheExpectedTableInTableOrder) {
    write(dir_ / "features.csv",
          kHeader + row(2, 1, "1", "11", "314.159", "0.1", "0") +  // separation 1.2: outside
              row(2, 2, "0.5", "3", "314.159", "0.1", "0.02") +    // separation 0.35: inside
              row(1, 1, "0.5", "3", "314.159", "0.1", "0.3") +     // dead stain over 30 %
              row(1, 2, "0", "0", "0", "1", "0") +                 // fungus alone
              row(1, 3, "0", "2", "40", "0.9", "0") +              // fungal ratio at the limit
              row(1, 4, "0", "2", "314.159", "1", "0.25") +        // dead ratio at the limit wins
              row(3, 7, "0", "0", "0", "0.2", "0") +               // no areas (scale 0)
              row(3, 8, "2", "7.7", "314.159", "0.1", "0") +       // separation 0.97: inside
              row(3, 9, "2", "7.9", "314.159", "0.1", "0"));       // separation 0.99: outside
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader +
                                                         "2\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                         "2\t2\tPHAGOCYTOSED\t3\n"
                                                         "1\t1\tDEAD_CELLS\t6\n"
                                                         "1\t2\tFUNGAL_CELLS\t1\n"
                                                         "1\t3\tFUNGAL_CELLS\t1\n"
                                                         "1\t4\tDEAD_CELLS\t6\n"
                                                         "3\t7\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                         "3\t8\tPHAGOCYTOSED\t3\n"
                                                         "3\t9\tIMMUNE_TOUCHING_PATHOGEN\t2\n");
}

TEST_F(ClassificationScript, NotANumberAndInfinityAreAcceptedAsNumbers) {
    std::string unusual = row(1, 1, "0.5", "3", "314.159", "0.1", "0");
    unusual.replace(unusual.find("\t0.8\t"), 5, "\tinf\t");
    unusual.replace(unusual.find("\t7.5\t"), 5, "\tnan\t");
    // Ratios that are not numbers match neither the dead nor the fungal rule.
    write(dir_ / "features.csv", kHeader + unusual +
                                     row(1, 2, "0.5", "3", "314.159", "nan", "nan") +
                                     row(1, 3, "1", "11", "314.159", "-nan", "nan"));
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "classification.csv"),
              kResultHeader +
                  "1\t1\tPHAGOCYTOSED\t3\n1\t2\tPHAGOCYTOSED\t3\n"
                  "1\t3\tIMMUNE_TOUCHING_PATHOGEN\t2\n");
}

TEST_F(ClassificationScript, HeaderOnlyTableGivesHeaderOnlyResult) {
    write(dir_ / "features.csv", kHeader);
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader);
    EXPECT_TRUE(boost::filesystem::exists(dir_ / "classification.png"));
}

TEST_F(ClassificationScript, PlotOfTheClassesPerFrameIsWrittenBesideTheTable) {
    boost::filesystem::create_directories(dir_ / "out");
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0") +
                                     row(2, 1, "0.5", "3", "314.159", "0.1", "0"));
    const auto run = classify(dir_ / "features.csv", dir_ / "out/classification.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat plot = cv::imread(dir_ / "out/classification.png", cv::IMREAD_COLOR);
    EXPECT_EQ(plot.size(), cv::Size(900, 540));
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.png"));
}

TEST_F(ClassificationScript, PlotThatCannotBeWrittenOnlyWarns) {
    boost::filesystem::create_directories(dir_ / "classification.png");
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0);
    const std::string plot = dir_ / "classification.png";
    EXPECT_EQ(run.err, "classification.R: warning: no plot '" + plot + "': could not open file '" +
                           plot + "'\n");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
}

TEST_F(ClassificationScript, PathsWithSpacesQuotesAndDollarsArePlainNames) {
    const std::string odd = dir_ / "a b'c\"$HOME`x`";
    boost::filesystem::create_directories(odd);
    write(odd + "/features $1.csv", kHeader + row(1, 5, "0", "0", "0", "1", "0"));
    const auto run = classify(odd + "/features $1.csv", odd + "/class 'x'.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(odd + "/class 'x'.csv"), kResultHeader + "1\t5\tFUNGAL_CELLS\t1\n");
    EXPECT_TRUE(boost::filesystem::exists(odd + "/classification.png"));
}

TEST_F(ClassificationScript, NamesThatRGivesAMeaningStayFileNames) {
    write(dir_ / "stdin", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    const auto run = classify("stdin", "clipboard");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "clipboard"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
}

TEST_F(ClassificationScript, MissingTableIsReportedByName) {
    const auto run = classify(dir_ / "none.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "classification.R: cannot classify the feature table '" + dir_ / "none.csv" +
                           "': no such file\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

TEST_F(ClassificationScript, UnwritableResultIsReportedByName) {
    write(dir_ / "features.csv", kHeader);
    const auto run = classify(dir_ / "features.csv", dir_ / "no/such/dir/classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "classification.R: cannot write the classification table '" +
                           dir_ / "no/such/dir/classification.csv" + "'\n");
}

// A file size limit of 300 bytes stands in for a full disk: the table is cut
// off while it is written or flushed at closing, which R reports only as a
// warning. Either way: status 1, a message, and neither the table nor its
// temporary file.
TEST_F(ClassificationScript, FullDiskLeavesNoTable) {
    std::string rows;
    for (int id = 1; id <= 40; ++id) rows += row(1, id, "0", "0", "0", "1", "0");
    write(dir_ / "features.csv", kHeader + rows);
    const auto run = runProgram(rscript_, {kScript, "features.csv", "classification.csv"},
                                dir_.str(), {300, std::nullopt});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "classification.R: cannot write the classification table "
              "'classification.csv'\n");
    std::vector<std::string> left;
    for (const auto& entry : boost::filesystem::directory_iterator(dir_.str()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"features.csv"});
}

TEST_F(ClassificationScript, ReplacesAnOldTableWhole) {
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    write(dir_ / "classification.csv", "an old and much longer table\n\n\n\n\n\n\n\n");
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
}

TEST_F(ClassificationScript, WrongNumberOfArgumentsShowsTheUsage) {
    const auto run = runProgram(rscript_, {kScript, "only-one"}, dir_.str());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "usage: Rscript classification.R <features.csv> <classification.csv>\n");
}

struct Malformed {
    std::string name;
    std::string table;
    std::string reason;
};

void PrintTo(const Malformed& table, std::ostream* out) { *out << table.name; }

class MalformedTable : public ClassificationScript,
                       public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTable, IsReportedByNameAndWritesNothing) {
    write(dir_ / "features.csv", GetParam().table);
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "classification.R: cannot classify the feature table '" +
                           dir_ / "features.csv" + "': " + GetParam().reason + "\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

const std::string kGood = row(1, 1, "0", "0", "0", "1", "0");

std::string withField(std::string line, const std::string& from, const std::string& to) {
    return line.replace(line.find(from), from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MalformedTable,
    ::testing::Values(
        Malformed{"Empty", "", "it is empty (no header line)"},
        Malformed{"WrongHeader", withField(kHeader, "FR", "fr") + kGood,
                  "line 1 is not the header of a feature table"},
        Malformed{"MissingField", kHeader + kGood + withField(kGood, "\t0.05", ""),
                  "line 3 has 19 fields instead of 20"},
        Malformed{"ExtraField", kHeader + withField(kGood, "\t1\n", "\t1\t2\n"),
                  "line 2 has 21 fields instead of 20"},
        Malformed{"TrailingTab", kHeader + withField(kGood, "\t0.05", "\t0.05\t"),
                  "line 2 has 21 fields instead of 20"},
        Malformed{"EmptyField", kHeader + withField(kGood, "\t0.05", "\t"),
                  "line 2 has an empty field"},
        Malformed{"BlankLine", kHeader + "\n" + kGood, "line 2 is empty"},
        Malformed{"NoTabs", kHeader + "1 50 60\n", "line 2 has 1 field instead of 20"},
        Malformed{"Word", kHeader + kGood + withField(kGood, "\t0.05", "\tround"),
                  "line 3, column sf: 'round' is not a number"},
        Malformed{"NotAvailable", kHeader + withField(kGood, "1\t50", "NA\t50"),
                  "line 2, column t: 'NA' is not a number"},
        Malformed{"EarliestLineFirst",
                  kHeader + withField(kGood, "\t0.05", "\tx") + withField(kGood, "1\t50", "y\t50"),
                  "line 2, column sf: 'x' is not a number"},
        Malformed{"DecimalComma", kHeader + withField(kGood, "\t0.05", "\t0,05"),
                  "line 2, column sf: '0,05' is not a number"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

}  // namespace
