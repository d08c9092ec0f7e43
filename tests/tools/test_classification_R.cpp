// Runs src/classification.R with the R interpreter on hand-made feature tables
// and compares the classification table, its plot, the messages and the status.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::filesIn;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

const std::string kScript = std::string(SC_SOURCE_DIR) + "/src/classification.R";
// Twenty tab-separated columns. row() writes its values in this order, and the script refuses a
// table whose header differs, so the two have to change together.
const std::string kHeader =
    "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
    "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";
const std::string kResultHeader = "t\tID\tclass\tstate\n";

// GoogleTest makes a new fixture object for each test, so each one works in its own dir_. The
// script is started with dir_ as its working directory, which is why some tests can pass bare file
// names.
class ClassificationScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the bodies can rely on a
        // non-empty rscript_.
        rscript_ = testsupport::findRscript();
        if (rscript_.empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    testsupport::RunResult classify(const std::string& features, const std::string& result) {
        // No model is named here. Tests that need a third argument or a file size limit call
        // runProgram themselves.
        return runProgram(rscript_, {kScript, features, result}, dir_.str());
    }

    void write(const std::string& path, const std::string& text) {
        boost::filesystem::save_string_file(path, text);
    }

    std::string rscript_;
    TempDir dir_;
};

// One feature row; the other columns hold plausible values.
// A_gray = 100 pi gives the phagocyte body a disc radius of 10.
std::string row(int t, int id, const std::string& dGray, const std::string& dGreen,
                const std::string& aGray, const std::string& fr, const std::string& rr) {
    // The measured values arrive as strings so that a test can pass "nan" or choose the exact
    // digits. Other tests edit the finished line by searching for fixed fragments such as
    // "\t0.8\t", "\t7.5\t" and "\t0.05", so changing these constants means changing those tests.
    return std::to_string(t) + "\t50\t60\t49\t60\t" + dGray + "\t55\t61\t" + dGreen +
           "\t7.5\t400\t" + aGray + "\t40\t" + fr + "\t" + rr + "\t30\t24\t0.8\t0.05\t" +
           std::to_string(id) + "\n";
}

TEST_F(ClassificationScript, RowsOfKnownClassGiveTheExpectedTableInTableOrder) {
    // The separation in the notes is (d_gray + d_green) / sqrt(A_gray / pi): (1 + 11) / 10 = 1.2
    // for the first row and (0.5 + 3) / 10 = 0.35 for the second. The third row has the same
    // distances as the second and differs in RR, which is enough to make it dead. Frames are
    // deliberately out of order, since the result must keep the order of the input.
    write(
        dir_ / "features.csv",
        kHeader + row(2, 1, "1", "11", "314.159", "0.1", "0") +  // separation 1.2: outside
            row(2, 2, "0.5", "3", "314.159", "0.1", "0.02") +    // separation 0.35: inside
            row(1, 1, "0.5", "3", "314.159", "0.1", "0.3") +     // dead stain over 30 %
            row(1, 2, "0", "0", "0", "1", "0") +                 // fungus alone
            row(1, 3, "0", "2", "40", "0.9", "0") +              // fungal ratio at the limit
            row(1, 4, "0", "2", "314.159", "1", "0.13") +        // dead stain just below the limit
            row(1, 5, "0", "2", "314.159", "1", "0.14") +   // just above it, whatever the trees say
            row(3, 7, "0", "0", "0", "0.2", "0") +          // no areas (scale 0)
            row(3, 8, "2", "7.7", "314.159", "0.1", "0") +  // separation 0.97
            row(3, 9, "2", "7.9", "314.159", "0.1", "0"));  // separation 0.99: outside
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    // A successful run is silent on both streams.
    EXPECT_EQ(run.out + run.err, "");
    // The last column is a number fixed by the class: 1, 2, 3 and then 6 for DEAD_CELLS, so it is
    // not a running index.
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader +
                                                         "2\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                         "2\t2\tPHAGOCYTOSED\t3\n"
                                                         "1\t1\tDEAD_CELLS\t6\n"
                                                         "1\t2\tFUNGAL_CELLS\t1\n"
                                                         "1\t3\tFUNGAL_CELLS\t1\n"
                                                         "1\t4\tFUNGAL_CELLS\t1\n"
                                                         "1\t5\tDEAD_CELLS\t6\n"
                                                         "3\t7\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                         "3\t8\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                         "3\t9\tIMMUNE_TOUCHING_PATHOGEN\t2\n");
}

TEST_F(ClassificationScript, NotANumberAndInfinityAreAcceptedAsNumbers) {
    std::string unusual = row(1, 1, "0.5", "3", "314.159", "0.1", "0");
    // Both searched fragments are five characters long, tabs included, which is the count given to
    // replace. They occur in the constant part of row(), so find cannot miss.
    unusual.replace(unusual.find("\t0.8\t"), 5, "\tinf\t");
    unusual.replace(unusual.find("\t7.5\t"), 5, "\tnan\t");
    // Ratios that are not numbers match neither the dead nor the fungal rule.
    write(dir_ / "features.csv", kHeader + unusual +
                                     row(1, 2, "0.5", "3", "314.159", "nan", "nan") +
                                     row(1, 3, "1", "11", "314.159", "-nan", "nan"));
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    // With FR and RR out of play the separation decides: 0.35 in the first two rows reads as
    // engulfed, 1.2 in the third as outside. The odd values in aspect_ratio and d_green2 do not
    // change the first row.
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
    // A table without regions is a valid result, so the plot is written for it as well.
    EXPECT_TRUE(boost::filesystem::exists(dir_ / "classification.png"));
}

TEST_F(ClassificationScript, PlotOfTheClassesPerFrameIsWrittenBesideTheTable) {
    boost::filesystem::create_directories(dir_ / "out");
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0") +
                                     row(2, 1, "0.5", "3", "314.159", "0.1", "0"));
    // Features and result lie in different directories here, which shows that the plot follows the
    // result and not the input.
    const auto run = classify(dir_ / "features.csv", dir_ / "out/classification.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat plot = cv::imread(dir_ / "out/classification.png", cv::IMREAD_COLOR);
    EXPECT_EQ(plot.size(), cv::Size(900, 540));
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.png"));
}

// The plot is drawn into a temporary file, which cannot be renamed onto the
// directory: status 1, and the table, complete before the plot is begun, stays.
TEST_F(ClassificationScript, PlotThatCannotBeWrittenFailsAndKeepsTheTable) {
    boost::filesystem::create_directories(dir_ / "classification.png");
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "classification.R: cannot write the plot '" + dir_ / "classification.png" + "'\n");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
    // The full listing also proves that no temporary plot file is left behind; the
    // classification.png in it is the directory made above.
    EXPECT_EQ(
        filesIn(dir_.str()),
        (std::vector<std::string>{"classification.csv", "classification.png", "features.csv"}));
}

// A file size limit of 2 KiB stands in for a full disk under the plot: the
// table fits, the PNG (some 17 KB here) does not, and the PNG writer fails only
// when the device closes, without an error in R. Status 1, the message alone
// (not the PNG writer's own "Write Error"), the table whole, and neither the
// cut-off plot nor the plot of an earlier run.
TEST_F(ClassificationScript, FullDiskUnderThePlotLeavesNoPlot) {
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    write(dir_ / "classification.png", "the plot of an earlier run");
    // Bare names keep the temporary directory out of the expected message. The table takes 36
    // bytes, far below the limit of 2048, so the failure can only come from the plot.
    const auto run = runProgram(rscript_, {kScript, "features.csv", "classification.csv"},
                                dir_.str(), {2048, std::nullopt});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "classification.R: cannot write the plot './classification.png'\n");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
    // The plot of the earlier run must be gone too, because beside a new table it would show the
    // wrong data.
    EXPECT_EQ(filesIn(dir_.str()),
              (std::vector<std::string>{"classification.csv", "features.csv"}));
}

// "%d" too: the PNG devices read it as the page number unless it is escaped.
TEST_F(ClassificationScript, PathsWithSpacesQuotesDollarsAndPercentsArePlainNames) {
    // The name mixes characters that a shell would expand with a page number pattern. The
    // directory is used for the input, the table and the plot, so all three paths are put to the
    // test.
    const std::string odd = dir_ / "a b'c\"$HOME`x`%d%s";
    boost::filesystem::create_directories(odd);
    write(odd + "/features $1.csv", kHeader + row(1, 5, "0", "0", "0", "1", "0"));
    const auto run = classify(odd + "/features $1.csv", odd + "/class 'x'.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(odd + "/class 'x'.csv"), kResultHeader + "1\t5\tFUNGAL_CELLS\t1\n");
    // The plot is called classification.png even though the table has another name; only the
    // directory is taken from the result path.
    EXPECT_TRUE(boost::filesystem::exists(odd + "/classification.png"));
}

TEST_F(ClassificationScript, NamesThatRGivesAMeaningStayFileNames) {
    // R's file() reads "stdin" as the standard input and "clipboard" as the system clipboard. The
    // script has to open files of these names in its working directory instead.
    write(dir_ / "stdin", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    const auto run = classify("stdin", "clipboard");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "clipboard"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
}

TEST_F(ClassificationScript, MissingTableIsReportedByName) {
    const auto run = classify(dir_ / "none.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The / of TempDir binds tighter than +, so the path is put together first and then placed
    // between the quotes.
    EXPECT_EQ(run.err, "classification.R: cannot classify the feature table '" + dir_ / "none.csv" +
                           "': no such file\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

TEST_F(ClassificationScript, UnwritableResultIsReportedByName) {
    write(dir_ / "features.csv", kHeader);
    // The script does not create missing directories for its result.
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
    // Forty rows give 17 bytes of header, nine lines of 19 bytes and 31 lines of 20 bytes, 808 in
    // all, well beyond the limit of 300.
    for (int id = 1; id <= 40; ++id) rows += row(1, id, "0", "0", "0", "1", "0");
    write(dir_ / "features.csv", kHeader + rows);
    const auto run = runProgram(rscript_, {kScript, "features.csv", "classification.csv"},
                                dir_.str(), {300, std::nullopt});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "classification.R: cannot write the classification table "
              "'classification.csv'\n");
    EXPECT_EQ(filesIn(dir_.str()), std::vector<std::string>{"features.csv"});
}

TEST_F(ClassificationScript, ReplacesAnOldTableWhole) {
    write(dir_ / "features.csv", kHeader + row(1, 1, "0", "0", "0", "1", "0"));
    // The old text is not a table and has many more lines than the new one, so anything left of it
    // would show in the exact comparison.
    write(dir_ / "classification.csv", "an old and much longer table\n\n\n\n\n\n\n\n");
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader + "1\t1\tFUNGAL_CELLS\t1\n");
}

TEST_F(ClassificationScript, WrongNumberOfArgumentsShowsTheUsage) {
    const auto run = runProgram(rscript_, {kScript, "only-one"}, dir_.str());
    // Wrong usage gives status 2, while failures of the work itself give 1 in the other tests.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "usage: Rscript classification.R <features.csv> <classification.csv> "
              "[<model.rds>]\n");
}

// The evidence table has one line for each fungus, so a region with two fungi has two lines with
// the same t and ID and a different fungus number. All eight columns must be whole numbers.
const std::string kEvidenceHeader =
    "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area\n";

// Two regions with the same feature row (the centroids of one engulfed fungus
// and of two attached on opposite sides alike): only the evidence table tells
// them apart.
const std::string kTwinRows =
    row(1, 1, "0.5", "3", "314.159", "0.15", "0") + row(1, 2, "0.5", "3", "314.159", "0.15", "0");
// Region 1 has one fungus whose edge lies wholly on the cell (edge_outside 0). Region 2 has two
// fungi, each with 12 edge units on the outside. Constants in one source file are initialised from
// top to bottom, so kEvidenceHeader has to stay above this one.
const std::string kTwinEvidence = kEvidenceHeader +
                                  "1\t1\t1\t60\t30\t0\t0\t400\n"
                                  "1\t2\t1\t30\t10\t0\t12\t400\n"
                                  "1\t2\t2\t30\t10\t0\t12\t400\n";

TEST_F(ClassificationScript, EvidenceBesideTheTableSeparatesEngulfedFromAttachedOnBothSides) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    // The script is not told about this file. It finds fungi.csv by its name in the directory of
    // the feature table.
    write(dir_ / "fungi.csv", kTwinEvidence);
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader +
                                                         "1\t1\tPHAGOCYTOSED\t3\n"
                                                         "1\t2\tIMMUNE_TOUCHING_PATHOGEN\t2\n");
}

// Without the evidence the twins cannot be told apart: both get the class of
// their shared feature row, where a fungal centroid near the body's centre
// reads as engulfed.
TEST_F(ClassificationScript, WithoutEvidenceTheFeatureTableAloneDecides) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(readFile(dir_ / "classification.csv"), kResultHeader +
                                                         "1\t1\tPHAGOCYTOSED\t3\n"
                                                         "1\t2\tPHAGOCYTOSED\t3\n");
}

// A cell of 1000 pixels with a fungus attached (edges on the outside) and one
// more fungus enclosed: whether that one counts as engulfed depends on its
// share of the cell's pixels, at least 0.5 %. Specks and fragments of an
// outline that a noisy mask leaves inside a cell are smaller.
struct EnclosedFungus {
    // Counted against a cell of 1000 pixels, so 5 is exactly the limit of 0.5 %.
    int area;
    // Class and state with the tab between them, as they end the result line.
    std::string expected;
};

void PrintTo(const EnclosedFungus& fungus, std::ostream* out) { *out << fungus.area << " pixels"; }

// Takes the fixture with its R lookup and helpers, and adds the parameter through
// WithParamInterface because TestWithParam would bring in a second Test base.
class EnclosedFungusShare : public ClassificationScript,
                            public ::testing::WithParamInterface<EnclosedFungus> {};

TEST_P(EnclosedFungusShare, DecidesWhetherItIsEngulfed) {
    write(dir_ / "features.csv", kHeader + row(1, 1, "0.5", "3", "314.159", "0.15", "0"));
    // Fungus 1 has an outside edge of 12 and so is attached. Fungus 2 has an edge on the cell of 8
    // and none elsewhere, so it is enclosed, and its area is the one value that changes between
    // the cases.
    write(dir_ / "fungi.csv", kEvidenceHeader + "1\t1\t1\t30\t10\t0\t12\t1000\n1\t1\t2\t" +
                                  std::to_string(GetParam().area) + "\t8\t0\t0\t1000\n");
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir_ / "classification.csv"),
              kResultHeader + "1\t1\t" + GetParam().expected + "\n");
}

// 4 of 1000 pixels is 0.4 % and leaves the region merely touching; 5 of 1000 is 0.5 % and already
// counts, so the limit itself is included.
INSTANTIATE_TEST_SUITE_P(SpeckToFungus, EnclosedFungusShare,
                         ::testing::Values(EnclosedFungus{1, "IMMUNE_TOUCHING_PATHOGEN\t2"},
                                           EnclosedFungus{4, "IMMUNE_TOUCHING_PATHOGEN\t2"},
                                           EnclosedFungus{5, "PHAGOCYTOSED\t3"},
                                           EnclosedFungus{13, "PHAGOCYTOSED\t3"}));

// Shared by two fixtures that put the bytes in different files: UnusableModel writes them beside
// the table, GivenModel into the file named as the third argument.
struct BadModel {
    std::string name;
    std::string bytes;  // of <prefix>classifier_model.rds beside the table
    // UnusableModel puts the quoted path in front of this text itself, while the cases of
    // GivenModel carry the path inside it. A case cannot be moved from one to the other unchanged.
    std::string reason;
};

void PrintTo(const BadModel& model, std::ostream* out) { *out << model.name; }

class UnusableModel : public ClassificationScript,
                      public ::testing::WithParamInterface<BadModel> {};

TEST_P(UnusableModel, IsReportedAndNoTableIsWritten) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    // The name alone makes the script pick this file up. A broken one has to stop the run: falling
    // back silently to the default model would give classes the user did not ask for.
    write(dir_ / "classifier_model.rds", GetParam().bytes);
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "classification.R: cannot use the model: '" + dir_ / "classifier_model.rds" +
                           "' " + GetParam().reason + "\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableModel,
    ::testing::Values(BadModel{"Text", "not a model\n", "is not a model file of this classifier"},
                      BadModel{"Empty", "", "is not a model file of this classifier"}),
    [](const ::testing::TestParamInfo<BadModel>& info) { return info.param.name; });

// The configuration's classifier_model reaches the script as a third argument
// and takes precedence over a model beside the table.
class GivenModel : public ClassificationScript, public ::testing::WithParamInterface<BadModel> {};

TEST_P(GivenModel, ThatCannotBeUsedIsReportedAndNoTableIsWritten) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    // A working model lies beside the table, so a script that fell back to it would succeed and
    // fail this test.
    boost::filesystem::copy_file(std::string(SC_SOURCE_DIR) + "/src/classifier_model.rds",
                                 dir_ / "classifier_model.rds");
    // The "Missing" case leaves the file out, so the named path does not exist.
    if (GetParam().name != "Missing") write(dir_ / "my model.rds", GetParam().bytes);
    const auto run = runProgram(
        rscript_, {kScript, "features.csv", "classification.csv", "my model.rds"}, dir_.str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "classification.R: cannot use the model: " + GetParam().reason + "\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, GivenModel,
    ::testing::Values(BadModel{"Missing", "", "no model file 'my model.rds'"},
                      BadModel{"Corrupt", "X\n\x1f\x8b garbage",
                               "'my model.rds' is not a model file of this classifier"}),
    [](const ::testing::TestParamInfo<BadModel>& info) { return info.param.name; });

TEST_F(ClassificationScript, AGivenModelIsUsedInsteadOfTheOneBesideTheTable) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    // The reverse of the test above: the file beside the table is unusable, so the run can succeed
    // only if the named model takes its place.
    write(dir_ / "classifier_model.rds", "not a model\n");
    boost::filesystem::copy_file(std::string(SC_SOURCE_DIR) + "/src/classifier_model.rds",
                                 dir_ / "given.rds");
    const auto run = runProgram(
        rscript_, {kScript, "features.csv", "classification.csv", "given.rds"}, dir_.str());
    EXPECT_EQ(run.status, 0) << run.err;
    // No evidence table is written here, so both twins get the class of their common feature row,
    // as in the test without evidence.
    EXPECT_EQ(readFile(dir_ / "classification.csv"),
              kResultHeader + "1\t1\tPHAGOCYTOSED\t3\n1\t2\tPHAGOCYTOSED\t3\n");
}

TEST_F(ClassificationScript, MissingDefaultModelIsReportedAndNoTableIsWritten) {
    // The script without the model that ships beside it.
    boost::filesystem::create_directories(dir_ / "src");
    // These three files make the script able to start. The model is left out on purpose, so the
    // default cannot be found.
    for (const char* name : {"classification.R", "classifier_model.R", "helpers.R"}) {
        boost::filesystem::copy_file(std::string(SC_SOURCE_DIR) + "/src/" + name,
                                     dir_ / (std::string("src/") + name));
    }
    write(dir_ / "features.csv", kHeader + kTwinRows);
    const auto run =
        runProgram(rscript_, {"src/classification.R", "features.csv", "out.csv"}, dir_.str());
    EXPECT_EQ(run.status, 1);
    // The script reports the resolved path of its own directory, so the expected text needs
    // canonical() as well, in case the temporary directory is reached through a symbolic link.
    EXPECT_EQ(run.err, "classification.R: cannot use the model: no model file '" +
                           boost::filesystem::canonical(dir_ / "src").string() +
                           "/classifier_model.rds'\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "out.csv"));
}

TEST_F(ClassificationScript, MalformedEvidenceIsReportedAndNoTableIsWritten) {
    write(dir_ / "features.csv", kHeader + kTwinRows);
    write(dir_ / "fungi.csv", kEvidenceHeader + "1\t1\t1\t60\tmany\t0\t0\t400\n");
    const auto run = classify(dir_ / "features.csv", dir_ / "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "classification.R: cannot classify: line 2 of the evidence table '" +
                           dir_ / "fungi.csv" + "' is not 8 whole numbers\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

// ---------------------------------------------------------------- fit_classifier.R

const std::string kFit = std::string(SC_SOURCE_DIR) + "/src/fit_classifier.R";
// The position in this list is the class number used below: regions 1 to 5 belong to the first
// name, 6 to 10 to the second and so on, by (id - 1) / 5. The recall lines and warnings follow the
// same order, and the states array in classifiedAsLabelled() has to match it.
const std::vector<std::string> kClassNames = {"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN",
                                              "PHAGOCYTOSED", "DEAD_CELLS"};

// Five regions per class in frame 1, IDs 1 to 20, each with evidence.
std::string fitFeatures() {
    std::string table = kHeader;
    for (int id = 1; id <= 20; ++id) {
        // k is the class number and the remainders add some spread inside a class. Region 7 has k
        // = 1, FR "0.12", RR "0.01" and d_green 3 + 1 + 1 = 5. Class 0 stands out by FR 1 and
        // class 3 by RR 0.6; classes 1 and 2 differ mainly in the evidence.
        const int k = (id - 1) / 5;
        const std::string fr = k == 0 ? "1" : "0.1" + std::to_string(id % 5);
        const std::string rr = k == 3 ? "0.6" : "0.0" + std::to_string(id % 3);
        table += row(1, id, "0.5", std::to_string(3 + k + id % 2), "314.159", fr, rr);
    }
    return table;
}

std::string fitEvidence() {
    std::string table = kEvidenceHeader;
    for (int id = 1; id <= 20; ++id) {
        const int k = (id - 1) / 5;
        // Class 2 has no edge on the outside and class 0 has no cell at all. Region 7 gets an
        // outside edge of 5 + 7 = 12 and a cell of 400.
        const std::string outside = k == 2 ? "0" : std::to_string(5 + id);
        const std::string cell = k == 0 ? "0" : "400";
        table += "1\t" + std::to_string(id) + "\t1\t40\t20\t0\t" + outside + "\t" + cell + "\n";
    }
    return table;
}

std::string fitLabels() {
    std::string table = "t\tID\tclass\n";
    for (int id = 1; id <= 20; ++id) {
        // Region id stands on line id + 1 of the label file, which is where the line numbers in
        // the expected messages come from.
        table += "1\t" + std::to_string(id) + "\t" + kClassNames[(id - 1) / 5] + "\n";
    }
    return table;
}

// Adds a feature table and an evidence table to the working directory before each test; the labels
// come from the test through fit().
class FitClassifier : public ClassificationScript {
  protected:
    void SetUp() override {
        ClassificationScript::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (rscript_.empty()) return;
        write(dir_ / "features.csv", fitFeatures());
        write(dir_ / "fungi.csv", fitEvidence());
    }

    testsupport::RunResult fit(const std::string& labels,
                               const std::vector<std::string>& options = {}) {
        // Writes the labels first and then passes bare names, so that messages hold "labels.tsv"
        // without a path. Options go before the three file names, and the model is to be written
        // to model.rds.
        write(dir_ / "labels.tsv", labels);
        std::vector<std::string> args = {kFit};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"features.csv", "labels.tsv", "model.rds"});
        return runProgram(rscript_, args, dir_.str());
    }
};

// The report of a fit on five labels per class: the model, the estimate with
// its spread, one warning per class on standard error, the next-labels table.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Changes the first occurrence only. The searched text must be there: otherwise find returns
    // npos and replace throws std::out_of_range.
    return text.replace(text.find(from), from.size(), to);
}

// `estimate`: the agreement and the four recalls as the report prints them.
std::string fitReport(
    const std::string& model, const std::string& next, int nextRows,
    const std::vector<std::string>& estimate = std::vector<std::string>(5, "1.000 (sd 0.000)")) {
    std::string out =
        "fit_classifier.R: model of 20 labelled regions (20 with evidence) "
        "written to '" +
        model + "'\n";
    out += "fit_classifier.R: cross-validated estimate (5 folds, 4 repeats): agreement " +
           estimate[0] + "\n";
    // Entry 0 of estimate is the agreement, so the recall of class k is entry k + 1; the vector
    // needs five entries.
    for (std::size_t k = 0; k < kClassNames.size(); ++k) {
        out += "fit_classifier.R:   recall " + kClassNames[k] + " " + estimate[k + 1] + "\n";
    }
    return out + "fit_classifier.R: " + std::to_string(nextRows) +
           " regions to label next written to '" + next + "'\n";
}

std::string fewLabelWarnings() {
    std::string err;
    for (const std::string& name : kClassNames) {
        // Five labels are enough to fit a class but fewer than the 15 below which its recall is
        // called unreliable, so all four classes get a line.
        err += "fit_classifier.R: warning: class " + name +
               " has only 5 labelled regions; its estimated recall means little below 15\n";
    }
    return err;
}

std::string classifiedAsLabelled() {
    std::string expected = kResultHeader;
    const char* states[] = {"1", "2", "3", "6"};
    for (int id = 1; id <= 20; ++id) {
        expected += "1\t" + std::to_string(id) + "\t" + kClassNames[(id - 1) / 5] + "\t" +
                    states[(id - 1) / 5] + "\n";
    }
    return expected;
}

TEST_F(FitClassifier, WritesAModelThatClassifiesItsOwnRegionsAsLabelled) {
    const auto run = fit(fitLabels());
    ASSERT_EQ(run.status, 0) << run.err;
    // The name of the second file comes from the model: model.rds gives model_next_labels.tsv. All
    // twenty regions are labelled, so nothing is left to suggest and that file holds its header
    // alone.
    EXPECT_EQ(run.out, fitReport("model.rds", "model_next_labels.tsv", 0));
    EXPECT_EQ(run.err, fewLabelWarnings());
    EXPECT_EQ(readFile(dir_ / "model_next_labels.tsv"), "features\tt\tID\tguess\tcertainty\n");
    ASSERT_EQ(classify("features.csv", "classification.csv").status, 0);
    EXPECT_EQ(readFile(dir_ / "classification.csv"), classifiedAsLabelled());
    // The same model named as the third argument, wherever it is.
    ASSERT_EQ(runProgram(rscript_, {kScript, "features.csv", "given.csv", "model.rds"}, dir_.str())
                  .status,
              0);
    EXPECT_EQ(readFile(dir_ / "given.csv"), classifiedAsLabelled());
}

// Models of format 1 (the shipped one, and those fitted by earlier releases)
// are what --trees still fits; the script applies them as before. Trees from
// the labels alone learn little from sixteen regions, as the estimate shows;
// the dead cells are found by their share of dead pixels, which no fit moves.
TEST_F(FitClassifier, TreesAloneFitAModelOfTheEarlierFormat) {
    // Does not use fit(), because the model gets another name here and the report and the
    // suggestion file must follow it.
    write(dir_ / "labels.tsv", fitLabels());
    const auto run = runProgram(
        rscript_, {kFit, "--trees", "features.csv", "labels.tsv", "trees.rds"}, dir_.str());
    ASSERT_EQ(run.status, 0) << run.err;
    // The classes are equally large, so the agreement matches the mean of the recalls: (0.850 +
    // 1.000 + 0.000 + 1.000) / 4 = 0.7125, shown as 0.713.
    EXPECT_EQ(run.out, fitReport("trees.rds", "trees_next_labels.tsv", 0,
                                 {"0.713 (sd 0.092)", "0.850 (sd 0.366)", "1.000 (sd 0.000)",
                                  "0.000 (sd 0.000)", "1.000 (sd 0.000)"}));
    // Reads the format entry back with R itself, so the test does not depend on how the file is
    // laid out.
    const auto format =
        runProgram(rscript_, {"-e", "cat(readRDS('trees.rds')$format)"}, dir_.str());
    EXPECT_EQ(format.out, "state_classifier interaction model 1");
    ASSERT_EQ(
        runProgram(rscript_, {kScript, "features.csv", "out.csv", "trees.rds"}, dir_.str()).status,
        0);
    EXPECT_EQ(readFile(dir_ / "out.csv"), classifiedAsLabelled());
}

// The rows of `table` (after its header line) of the regions `ids` of frame
// 1, moved to frame t: unlabelled copies of labelled regions.
std::string copiedToFrame(const std::string& table, int t, const std::vector<int>& ids) {
    std::istringstream lines(table);
    std::string line, copies;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        // Evidence lines have the ID in the second field, feature lines in the last, so both are
        // read and the header decides which one counts. Both fields must begin with a number in
        // either table, or stoi throws.
        const int id = std::stoi(line.substr(line.find('\t') + 1));
        const int lastId = std::stoi(line.substr(line.rfind('\t') + 1));
        const bool features = table.rfind(kHeader, 0) == 0;
        if (std::find(ids.begin(), ids.end(), features ? lastId : id) != ids.end()) {
            // Replaces the first field and keeps the rest from its tab onwards: the evidence line
            // of region 7 in frame 1 becomes "2\t7\t..." for t = 2.
            copies += std::to_string(t) + line.substr(line.find('\t')) + "\n";
        }
    }
    return copies;
}

// Without labels of free fungi the forest cannot give them; the prior's
// decision stays for them, as for the dead cells, and a warning says so.
TEST_F(FitClassifier, AClassWithTooFewLabelsIsLeftToThePrior) {
    std::string labels = fitLabels();
    for (int id = 1; id <= 5; ++id) {
        // Takes out the five FUNGAL_CELLS lines one by one. Their regions stay in the feature and
        // evidence tables, so they are still classified below.
        labels = replaced(labels, "1\t" + std::to_string(id) + "\tFUNGAL_CELLS\n", "");
    }
    const auto run = fit(labels);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string warnings = fewLabelWarnings();
    // FUNGAL_CELLS is the first class, so its warning is the first line. That line is exchanged
    // for the stronger one and the other three stay.
    warnings.replace(0, warnings.find('\n') + 1,
                     "fit_classifier.R: warning: class FUNGAL_CELLS has only 0 labelled regions, "
                     "fewer than 5; the model leaves it to the prior\n");
    EXPECT_EQ(run.err, warnings);
    ASSERT_EQ(
        runProgram(rscript_, {kScript, "features.csv", "out.csv", "model.rds"}, dir_.str()).status,
        0);
    // The regions that lost their labels still come out as FUNGAL_CELLS, now by the prior's
    // decision.
    EXPECT_EQ(readFile(dir_ / "out.csv"), classifiedAsLabelled());
}

// Unlabelled regions in two more frames: the least certain come first, taken
// by turns from each class the model gives, a frame not yet chosen first.
TEST_F(FitClassifier, TheNextLabelsAreTheLeastCertainSpreadOverFramesAndClasses) {
    // Two regions each of the first two classes and one each of the others. Six regions copied
    // into two frames give the 12 suggestions expected in the report.
    const std::vector<int> ids = {1, 6, 11, 16, 2, 7};
    write(dir_ / "features.csv", fitFeatures() + copiedToFrame(fitFeatures(), 2, ids) +
                                     copiedToFrame(fitFeatures(), 3, ids));
    // The evidence is copied with the features, so that each new region has its fungus line as its
    // labelled twin does.
    write(dir_ / "fungi.csv", fitEvidence() + copiedToFrame(fitEvidence(), 2, ids) +
                                  copiedToFrame(fitEvidence(), 3, ids));
    const auto run = fit(fitLabels());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fitReport("model.rds", "model_next_labels.tsv", 12));
    // The classes take turns in the order of their least certain region: 0.930, 0.980, 0.990,
    // 1.000. The first pick is from frame 2, so the next comes from frame 3. After two rounds
    // PHAGOCYTOSED and DEAD_CELLS have nothing left, and the other two alternate to the end.
    EXPECT_EQ(readFile(dir_ / "model_next_labels.tsv"),
              "features\tt\tID\tguess\tcertainty\n"
              "features.csv\t2\t7\tIMMUNE_TOUCHING_PATHOGEN\t0.930\n"
              "features.csv\t3\t1\tFUNGAL_CELLS\t0.980\n"
              "features.csv\t2\t11\tPHAGOCYTOSED\t0.990\n"
              "features.csv\t2\t16\tDEAD_CELLS\t1.000\n"
              "features.csv\t3\t7\tIMMUNE_TOUCHING_PATHOGEN\t0.930\n"
              "features.csv\t2\t1\tFUNGAL_CELLS\t0.980\n"
              "features.csv\t3\t11\tPHAGOCYTOSED\t0.990\n"
              "features.csv\t3\t16\tDEAD_CELLS\t1.000\n"
              "features.csv\t2\t6\tIMMUNE_TOUCHING_PATHOGEN\t0.950\n"
              "features.csv\t2\t2\tFUNGAL_CELLS\t0.987\n"
              "features.csv\t3\t6\tIMMUNE_TOUCHING_PATHOGEN\t0.950\n"
              "features.csv\t3\t2\tFUNGAL_CELLS\t0.987\n");
}

struct BadLabels {
    std::string name;
    std::string labels;
    // Without the script name and the line end, which the test adds.
    std::string message;
    // The default lets the cases without options leave this member out.
    std::vector<std::string> options = {};  // before the tables
};

void PrintTo(const BadLabels& labels, std::ostream* out) { *out << labels.name; }

class FitClassifierRefuses : public FitClassifier,
                             public ::testing::WithParamInterface<BadLabels> {};

TEST_P(FitClassifierRefuses, WithAMessageAndNoModel) {
    const auto run = fit(GetParam().labels, GetParam().options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so a refusal must not be preceded by warnings about
    // small classes.
    EXPECT_EQ(run.err, "fit_classifier.R: " + GetParam().message + "\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "model.rds"));
}

INSTANTIATE_TEST_SUITE_P(
    Labels, FitClassifierRefuses,
    ::testing::Values(
        BadLabels{"UnknownRegion", fitLabels() + "1\t21\tDEAD_CELLS\n",
                  "labels.tsv: line 22: the feature table holds no region t 1, ID 21"},
        BadLabels{"UnknownFrame", replaced(fitLabels(), "1\t3\t", "2\t3\t"),
                  "labels.tsv: line 4: the feature table holds no region t 2, ID 3"},
        BadLabels{"UnknownClass",
                  replaced(fitLabels(), "1\t7\tIMMUNE_TOUCHING_PATHOGEN", "1\t7\tATTACHED"),
                  "labels.tsv: line 8: unknown class 'ATTACHED'"},
        BadLabels{"DuplicateRow", fitLabels() + "1\t4\tFUNGAL_CELLS\n",
                  "labels.tsv: line 22: region t 1, ID 4 is labelled again (first on line 5)"},
        BadLabels{"TreesWithTooFewOfAClass",
                  replaced(fitLabels(), "1\t20\tDEAD_CELLS\n", ""),
                  "class DEAD_CELLS has 4 labelled regions; at least 5 are needed",
                  {"--trees"}},
        BadLabels{"TreesWithAMissingClass",
                  "t\tID\tclass\n1\t1\tFUNGAL_CELLS\n1\t2\tFUNGAL_CELLS\n1\t3\tFUNGAL_CELLS\n"
                  "1\t4\tFUNGAL_CELLS\n1\t5\tFUNGAL_CELLS\n",
                  "class IMMUNE_TOUCHING_PATHOGEN has 0 labelled regions; at least 5 are "
                  "needed",
                  {"--trees"}},
        BadLabels{"NoLabelAtAll", "t\tID\tclass\n", "no region is labelled"},
        BadLabels{"PriorThatIsNoModel",
                  fitLabels(),
                  "cannot use the prior: 'features.csv' is not a model file of this classifier",
                  {"--prior", "features.csv"}},
        BadLabels{"ShortLine", fitLabels() + "1\t3\n",
                  "labels.tsv: line 22 does not have the three fields t, ID, class"},
        BadLabels{"WrongHeader", replaced(fitLabels(), "class", "label"),
                  "labels.tsv: line 1 is not the header t, ID, class"}),
    [](const ::testing::TestParamInfo<BadLabels>& info) { return info.param.name; });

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
    // The whole table is checked before anything is written, so a good first row does not leave a
    // partial result.
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "classification.csv"));
}

// A valid line that the cases below spoil in one place. Its "\t0.05" is the sf field and its
// "1\t50" the start of the line.
const std::string kGood = row(1, 1, "0", "0", "0", "1", "0");

std::string withField(std::string line, const std::string& from, const std::string& to) {
    // The first match is replaced and has to exist, or replace throws. Taking out "\t0.05" removes
    // a field with its tab and leaves 19; putting in "\t" keeps the tab and leaves an empty field.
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
