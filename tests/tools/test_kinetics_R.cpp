// Runs src/kinetics.R on hand-made per-track tables and compares every table
// it writes whole with values worked out by hand (below, beside each case):
// the Kaplan-Meier estimate S(t) = prod (1 - d/n) over the event times up to
// t, its Greenwood variance of log S, v(t) = sum d / (n (n - d)), and the 95 %
// band S exp(-/+ 1.959964 sqrt(v)) with its upper end cut at 1. The tables
// give the cumulative share 1 - S and the band turned over: lower95 =
// 1 - upper S, upper95 = 1 - lower S. Where S reaches 0 the variance is
// infinite and the band NA. The median is the first time with S <= 0.5, its
// interval the first times the upper and the lower band reach 0.5.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExperimentFiles.h"
#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeText;

const std::string kScript = std::string(SC_SOURCE_DIR) + "/src/kinetics.R";
const std::string kTracksHeader =
    "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\tfirst_dead\t"
    "contact_observed\ttime_to_uptake\tuptake_observed\ttime_to_death\tdeath_observed\n";
const std::string kFrames =
    "t\tphagocytes\tattached\tengulfed\tdead\tattached_fraction\tengulfed_fraction\t"
    "dead_fraction\n"
    "1\t2\t1\t0\t0\t0.5\t0\t0\n"
    "2\t2\t1\t1\t0\t0.5\t0.5\t0\n"
    "3\t0\t0\t0\t0\tNA\tNA\tNA\n";
const std::string kUptakeHeader = "time\tat_risk\tuptakes\tcensored\ttaken_up\tlower95\tupper95\n";
const std::string kDeathHeader = "time\tat_risk\tdeaths\tcensored\tdead\tlower95\tupper95\n";
const std::string kSummaryHeader =
    "tracks\tobserved_contacts\tuptakes\tcensored\tmedian_time\tmedian_lower95\t"
    "median_upper95\ttime_unit\tuptake_rate\trate_unit\n";

// One per-track row with an observed contact: its times to uptake and death.
std::string observed(int track, const std::string& uptake, const std::string& death) {
    return std::to_string(track) + "\t1\t9\t2\tNA\tNA\tNA\t1\t" + uptake + "\t" + death + "\n";
}

struct KmCase {
    const char* name;
    std::string tracks;    // rows under the header
    std::string interval;  // minutes per frame, "" for frames
    std::string uptake, death, summary;
};

const std::vector<KmCase> kCases = {
    {"CensoringTiesAndTimeZero",
     // uptake (time, event): (0,1) (1,1) (2,1) (2,1) (2,0) (3,0) (4,1) (4,1)
     // (6,0) (8,1), and track 11 whose contact was not observed.
     observed(1, "0\t1", "3\t1") + observed(2, "1\t1", "1\t0") + observed(3, "2\t1", "2\t1") +
         observed(4, "2\t1", "2\t1") + observed(5, "2\t0", "NA\tNA") +
         observed(6, "3\t0", "NA\tNA") + observed(7, "4\t1", "4\t1") + observed(8, "4\t1", "5\t0") +
         observed(9, "6\t0", "NA\tNA") + observed(10, "8\t1", "0\t0") +
         "11\t1\t9\t1\t1\tNA\tNA\t0\tNA\tNA\tNA\tNA\n",
     "",
     // t=0 n=10 d=1: S=.9, v=1/90=.0111111, S band .732012 .. 1
     // t=1 n=9 d=1: S=.8, v+=1/72 -> .025, band .586818 .. 1
     // t=2 n=8 d=2 c=1 (the censored one still at risk): S=.6, v+=2/48 ->
     //     .0666667, band .36172 .. .995246
     // t=3 n=5 c=1: unchanged
     // t=4 n=4 d=2: S=.3, v+=2/8 -> .316667, band .0995688 .. .903897
     // t=6 n=2 c=1: unchanged
     // t=8 n=1 d=1: S=0, band NA
     "0\t10\t1\t0\t0.1\t0\t0.267988\n"
     "1\t9\t1\t0\t0.2\t0\t0.413182\n"
     "2\t8\t2\t1\t0.4\t0.00475376\t0.63828\n"
     "3\t5\t0\t1\t0.4\t0.00475376\t0.63828\n"
     "4\t4\t2\t0\t0.7\t0.0961026\t0.900431\n"
     "6\t2\t0\t1\t0.7\t0.0961026\t0.900431\n"
     "8\t1\t1\t0\t1\tNA\tNA\n",
     // death after uptake, the seven tracks taken up: (3,1) (1,0) (2,1)
     // (2,1) (4,1) (5,0) (0,0)
     // t=0, t=1: one censored each, S=1, v=0
     // t=2 n=5 d=2: S=.6, v=2/15=.133333, band .293316 .. 1
     // t=3 n=3 d=1: S=.4, v+=1/6 -> .3, band .136722 .. 1
     // t=4 n=2 d=1: S=.2, v+=1/2 -> .8, band .0346491 .. 1
     // t=5 n=1 c=1: unchanged
     "0\t7\t0\t1\t0\t0\t0\n"
     "1\t6\t0\t1\t0\t0\t0\n"
     "2\t5\t2\t0\t0.4\t0\t0.706684\n"
     "3\t3\t1\t0\t0.6\t0\t0.863278\n"
     "4\t2\t1\t0\t0.8\t0\t0.965351\n"
     "5\t1\t0\t1\t0.8\t0\t0.965351\n",
     // median 4 (S=.3); lower band below .5 first at 2 (.36172); the upper
     // band never reaches .5 before S is 0 and its band undefined: NA.
     // 7 uptakes over 0+1+2+2+2+3+4+4+6+8 = 32 frames at risk.
     "11\t10\t7\t3\t4\t2\tNA\tframes\t0.21875\tper_cell_frame\n"},
    {"OnlyCensoredInMinutes", observed(1, "3\t0", "NA\tNA") + observed(2, "4.5\t0", "NA\tNA"),
     "1.5",
     // S stays 1 with v = 0: no uptake, a band of width 0
     "3\t2\t0\t1\t0\t0\t0\n"
     "4.5\t1\t0\t1\t0\t0\t0\n",
     "",
     // no median; 0 uptakes over 7.5 minutes
     "2\t2\t0\t2\tNA\tNA\tNA\tmin\t0\tper_cell_hour\n"},
    {"UptakesPerCellHour",
     // (5,1) (10,1) (15,0) minutes: t=5 n=3 d=1 S=2/3 v=1/6, band
     // .299507 .. 1; t=10 n=2 d=1 S=1/3, v+=1/2 -> .666667, band
     // .0672784 .. 1; median 10, lower band below .5 at 5, upper never.
     // 2 uptakes over 30 minutes = 0.5 cell-hours.
     observed(1, "5\t1", "0\t0") + observed(2, "10\t1", "2.5\t1") + observed(3, "15\t0", "NA\tNA"),
     "2.5",
     "5\t3\t1\t0\t0.333333\t0\t0.700493\n"
     "10\t2\t1\t0\t0.666667\t0\t0.932722\n"
     "15\t1\t0\t1\t0.666667\t0\t0.932722\n",
     // deaths: (0,0) (2.5,1): t=0 censored, t=2.5 n=1 d=1 S=0
     "0\t2\t0\t1\t0\t0\t0\n"
     "2.5\t1\t1\t0\t1\tNA\tNA\n",
     "3\t3\t2\t1\t10\t5\tNA\tmin\t4\tper_cell_hour\n"},
    {"NoObservedContact",
     "1\t1\t3\t1\t1\tNA\tNA\t0\tNA\tNA\tNA\tNA\n"
     "2\t2\t3\tNA\tNA\tNA\t3\t0\tNA\tNA\tNA\tNA\n",
     "", "", "", "2\t0\t0\t0\tNA\tNA\tNA\tframes\tNA\tper_cell_frame\n"},
};

class KineticsR : public testing::TestWithParam<KmCase> {
  protected:
    void SetUp() override {
        rscript_ = testsupport::findRscript();
        if (rscript_.empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    testsupport::RunResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {kScript};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(rscript_, all, dir_.str());
    }

    std::string rscript_;
    TempDir dir_;
};

bool wholeSvg(const std::string& path) {
    const std::string text = readFile(path);
    return text.find("<svg") != std::string::npos && text.rfind("</svg>") != std::string::npos &&
           text.find_first_not_of(" \n", text.rfind("</svg>") + 6) == std::string::npos;
}

TEST_P(KineticsR, TablesMatchTheHandWorkedEstimates) {
    const KmCase& c = GetParam();
    const std::string out = dir_ / "out dir $(x)";
    boost::filesystem::create_directories(out);
    writeText(out + "/kinetics_tracks.csv", kTracksHeader + c.tracks);
    writeText(out + "/kinetics.csv", kFrames);
    std::vector<std::string> args = {out};
    if (!c.interval.empty()) args.push_back(c.interval);
    const auto result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(out + "/kinetics_uptake.csv"), kUptakeHeader + c.uptake);
    EXPECT_EQ(readFile(out + "/kinetics_death.csv"), kDeathHeader + c.death);
    EXPECT_EQ(readFile(out + "/kinetics_summary.csv"), kSummaryHeader + c.summary);
    EXPECT_EQ(cv::imread(out + "/kinetics.png").size(), cv::Size(1100, 450));
    EXPECT_TRUE(wholeSvg(out + "/kinetics.svg"));
    EXPECT_EQ(testsupport::filesIn(out),
              (std::vector<std::string>{"kinetics.csv", "kinetics.png", "kinetics.svg",
                                        "kinetics_death.csv", "kinetics_summary.csv",
                                        "kinetics_tracks.csv", "kinetics_uptake.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KineticsR, testing::ValuesIn(kCases), testsupport::caseName);

class KineticsConditionsR : public KineticsR {};

// Conditions a: (1,1) (3,1), b: (2,1) (4,0). Log-rank, observed minus
// expected uptakes of a over the event times:
//   t=1 n=4 (2 of a) d=1 of a: E=.5,  V=1 * .5 * .5 * 3/3 = .25
//   t=2 n=3 (1 of a) d=1 of b: E=1/3, V=(1/3)(2/3)(2/2) = .222222
//   t=3 n=2 (1 of a) d=1 of a: E=.5,  V=.25
//   O-E = 2 - 4/3 = 2/3, V = 13/18, chisq = (4/9)/(13/18) = 8/13 = .615385,
//   df 1, p = erfc(sqrt(4/13)) = .432768
TEST_F(KineticsConditionsR, SummaryPerConditionAndLogRank) {
    const std::string out = dir_.str();
    const std::string row = "\t1\t9\t2\tNA\tNA\tNA\t1\t";
    writeText(dir_ / "merged.csv", "experiment\tcondition\t" + kTracksHeader + "e1\ta\t1" + row +
                                       "1\t1\t0\t0\n" + "e1\ta\t2" + row + "3\t1\t0\t0\n" +
                                       "e2\tb\t1" + row + "2\t1\t0\t0\n" + "e2\tb\t2" + row +
                                       "4\t0\tNA\tNA\n");
    const auto result = run({"--conditions", dir_ / "merged.csv", out});
    ASSERT_EQ(result.status, 0) << result.err;
    // a: S .5 at 1, 0 at 3: median 1 (S=.5 reached at 1, and the curve
    // leaves .5 at 3: survival takes the midpoint 2); b: S .5 at 2 and
    // flat to the censoring at 4: median 2 .. undefined beyond, NA.
    EXPECT_EQ(readFile(out + "/kinetics_logrank.csv"), "chisq\tdf\tp\n0.615385\t1\t0.432768\n");
    const std::string conditions = readFile(out + "/kinetics_conditions.csv");
    EXPECT_EQ(conditions.substr(0, conditions.find('\n') + 1), "condition\t" + kSummaryHeader);
    EXPECT_NE(conditions.find("\na\t2\t2\t2\t0\t"), std::string::npos) << conditions;
    EXPECT_NE(conditions.find("\nb\t2\t2\t1\t1\t"), std::string::npos) << conditions;
    EXPECT_EQ(cv::imread(out + "/kinetics_conditions.png").empty(), false);
    EXPECT_TRUE(wholeSvg(out + "/kinetics_conditions.svg"));
}

TEST_F(KineticsConditionsR, OneConditionGivesNoTest) {
    writeText(dir_ / "merged.csv", "experiment\tcondition\t" + kTracksHeader +
                                       "e1\ta\t1\t1\t9\t2\tNA\tNA\tNA\t1\t1\t1\t0\t0\n");
    ASSERT_EQ(run({"--conditions", dir_ / "merged.csv", dir_.str()}).status, 0);
    EXPECT_EQ(readFile(dir_ / "kinetics_logrank.csv"), "chisq\tdf\tp\nNA\tNA\tNA\n");
}

struct Refusal {
    const char* name;
    std::string tracks;  // the whole kinetics_tracks.csv
    std::vector<std::string> extra;
    int status;
    std::string err;  // with <DIR> for the output directory
};

const std::vector<Refusal> kRefusals = {
    {"WrongHeader",
     "track\tt\n1\t2\n",
     {},
     1,
     "kinetics.R: the table '<DIR>/kinetics_tracks.csv' has not the columns track first_frame "
     "last_frame first_contact first_attached first_uptake first_dead contact_observed "
     "time_to_uptake uptake_observed time_to_death death_observed\n"},
    {"ObservedContactWithoutTime",
     kTracksHeader + "1\t1\t9\t2\tNA\tNA\tNA\t1\tNA\tNA\tNA\tNA\n",
     {},
     1,
     "kinetics.R: the table '<DIR>/kinetics_tracks.csv' has a track with contact_observed 1 and "
     "no time to uptake\n"},
    {"ZeroInterval",
     kTracksHeader,
     {"0"},
     2,
     "kinetics.R: the frame interval '0' is not a positive number of minutes\n"},
};

class KineticsRRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(KineticsRRefuses, WithAMessageAndNoTables) {
    const std::string rscript = testsupport::findRscript();
    if (rscript.empty()) GTEST_SKIP() << "Rscript is not installed";
    const Refusal& r = GetParam();
    TempDir dir;
    writeText(dir / "kinetics_tracks.csv", r.tracks);
    writeText(dir / "kinetics.csv", kFrames);
    std::vector<std::string> args = {kScript, dir.str()};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const auto result = runProgram(rscript, args, dir.str());
    EXPECT_EQ(result.status, r.status);
    std::string expected = r.err;
    const std::size_t at = expected.find("<DIR>");
    if (at != std::string::npos) expected.replace(at, 5, dir.str());
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(testsupport::filesIn(dir.str()),
              (std::vector<std::string>{"kinetics.csv", "kinetics_tracks.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KineticsRRefuses, testing::ValuesIn(kRefusals),
                         testsupport::caseName);

}  // namespace
