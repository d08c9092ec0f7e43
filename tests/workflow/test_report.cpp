// Runs the workflow's target report on two small sample experiments and opens
// results/report.html in headless Chromium: every picture must load from the
// file itself, every table must hold its results file's text, and the names
// of conditions must reach the page as text, never as markup. Skipped where
// snakemake is not installed; fails where Chromium is missing or cannot
// start (scripts/setup.sh installs it).

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "TempDir.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::findOnPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kBuild = SC_BINARY_DIR;
const std::vector<std::string> kNames = {"alpha", "beta-2"};
const int kFrames = 3;

// Appended to a copy of the report: once every picture has loaded or failed,
// it writes into the page how many pictures there are and how many have no
// pixels, and the text of every table (cells tab-separated, a line per row)
// behind the results file it shows, both percent-encoded so that the dumped
// page carries them unaltered.
const char* const kCheckScript = R"(<script>
window.addEventListener("load", function () {
  var broken = 0;
  for (const image of document.images) if (!image.complete || image.naturalWidth === 0) ++broken;
  var out = "images " + document.images.length + " broken " + broken + "\n";
  for (const table of document.querySelectorAll("table[data-source]")) {
    var text = "";
    for (const row of table.rows) text += Array.from(row.cells, c => c.textContent).join("\t") + "\n";
    out += encodeURIComponent(table.dataset.source) + " " + encodeURIComponent(text) + "\n";
  }
  var pre = document.createElement("pre");
  pre.id = "report-check";
  pre.textContent = out;
  document.body.appendChild(pre);
});
</script>
)";

// What the browser made of the report.
struct PageView {
    std::string images;                         // "images <n> broken <m>"
    std::map<std::string, std::string> tables;  // results file -> the table's text
};

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class Report : public ::testing::Test {
  protected:
    void SetUp() override {
        snakemake_ = findOnPath("snakemake");
        if (snakemake_.empty()) GTEST_SKIP() << "snakemake is not installed";
    }

    // Two sample experiments under the given conditions, then the target report.
    void runReport(const std::vector<std::string>& conditions) {
        std::string sheet = "name\tgray\tbinary\tfungal\tdead\tcondition\tframe_interval\n";
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const std::string data = "data/" + kNames[i];
            const RunResult made = runProgram(kBuild + "/tools/make_sample_experiment",
                                              {data, "--frames", std::to_string(kFrames), "--size",
                                               "256", "--seed", std::to_string(i + 1)},
                                              dir_.str());
            ASSERT_EQ(made.status, 0) << made.out << made.err;
            sheet += kNames[i] + "\t" + data + "/gray\t" + data + "/binary\t" + data + "/fungal\t" +
                     data + "/dead\t" + conditions[i] + "\t2.5\n";
        }
        writeText(dir_ / "experiments.tsv", sheet);
        const RunResult run = runProgram(snakemake_, snakemakeArgs({"report"}), dir_.str());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(fs::exists(result("report.html"))) << run.out << run.err;
    }

    // The targets and options `extra`, then the settings and the programs.
    static std::vector<std::string> snakemakeArgs(std::vector<std::string> extra) {
        const std::vector<std::string> settings = {
            "-s",
            std::string(SC_SOURCE_DIR) + "/workflow/Snakefile",
            "-j",
            "2",
            "--config",
            "experiments=experiments.tsv",
            "results=results",
            "state_classifier=" + kBuild + "/app/state_classifier",
            "render_overlay=" + kBuild + "/tools/render_overlay",
            "track_cells=" + kBuild + "/tools/track_cells",
            "project_root=" + std::string(SC_SOURCE_DIR)};
        extra.insert(extra.end(), settings.begin(), settings.end());
        return extra;
    }

    std::string result(const std::string& name) const { return dir_ / ("results/" + name); }

    // The report as headless Chromium shows it once loaded. The copy lets
    // the check script run, which the report's own policy forbids.
    PageView openInBrowser() const {
        const std::string chromium = findOnPath("chromium");
        if (chromium.empty()) {
            ADD_FAILURE() << "chromium is not installed (scripts/setup.sh installs it)";
            return {};
        }
        std::string page = readFile(result("report.html"));
        const std::string policy = "default-src 'none';";
        const std::size_t at = page.find(policy);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the report has no content security policy";
            return {};
        }
        page.insert(at + policy.size(), " script-src 'unsafe-inline';");
        writeText(dir_ / "opened.html", page + kCheckScript);
        const RunResult run = runProgram(
            chromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + dir_ / "profile",
             "--virtual-time-budget=10000", "--dump-dom", "file://" + dir_ / "opened.html"},
            dir_.str());
        const std::string start = "<pre id=\"report-check\">";
        const std::size_t from = run.out.find(start);
        const std::size_t to = run.out.find("</pre>", from);
        if (run.status != 0 || from == std::string::npos || to == std::string::npos) {
            ADD_FAILURE() << "chromium (status " << run.status << ") did not show the report:\n"
                          << run.err;
            return {};
        }
        std::istringstream lines(run.out.substr(from + start.size(), to - from - start.size()));
        PageView view;
        std::getline(lines, view.images);
        std::string source, text;
        while (lines >> source >> text) view.tables[percentDecoded(source)] = percentDecoded(text);
        return view;
    }

    // Every table the report must show: the results files, as they are.
    std::map<std::string, std::string> expectedTables() const {
        std::map<std::string, std::string> tables;
        for (const std::string& name : kNames) {
            for (const char* table : {"kinetics_summary.csv", "kinetics_uptake.csv"}) {
                const std::string file = "experiments/" + name + "/tracks/" + table;
                tables[file] = readFile(result(file));
            }
        }
        for (const char* file : {"kinetics_conditions.csv", "kinetics_logrank.csv"}) {
            tables[file] = readFile(result(file));
        }
        return tables;
    }

    // The kinetics plot and a QC picture per frame of every experiment, its
    // class plot where R drew one, and the compared curves of the conditions.
    int expectedPictures() const {
        int pictures = 1;
        for (const std::string& name : kNames) {
            pictures +=
                1 + kFrames + fs::exists(result("experiments/" + name + "/classification.png"));
        }
        return pictures;
    }

    std::string snakemake_;
    TempDir dir_;
};

TEST_F(Report, ShowsEveryPictureAndTableInABrowser) {
    runReport({"control", "infected"});
    const PageView view = openInBrowser();
    EXPECT_EQ(view.images, "images " + std::to_string(expectedPictures()) + " broken 0");
    EXPECT_EQ(view.tables, expectedTables());
}

// Conditions are free text: markup characters and quotes in them are shown
// as the characters they are, in the headings and in the tables.
TEST_F(Report, ShowsTheNamesOfConditionsAsText) {
    const std::string condition = "<i>infected</i> & 'drug' 2<3";
    runReport({condition, "control"});
    const std::string page = readFile(result("report.html"));
    EXPECT_NE(page.find("<p>Condition: &lt;i&gt;infected&lt;/i&gt; &amp; &#x27;drug&#x27; "
                        "2&lt;3</p>"),
              std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("'drug'"), std::string::npos);
    const PageView view = openInBrowser();
    EXPECT_EQ(view.images, "images " + std::to_string(expectedPictures()) + " broken 0");
    EXPECT_EQ(view.tables, expectedTables());
    const auto compared = view.tables.find("kinetics_conditions.csv");
    ASSERT_NE(compared, view.tables.end());
    EXPECT_NE(compared->second.find("\n" + condition + "\t"), std::string::npos)
        << compared->second;
}

// A picture that is not a PNG file fails the report, which leaves neither a
// report nor a part of one behind; the message names the picture.
TEST_F(Report, AFailedReportLeavesNoFile) {
    runReport({"control", "infected"});
    const std::string plot = "results/experiments/alpha/tracks/kinetics.png";
    writeText(dir_ / plot, "no picture\n");
    const RunResult run =
        runProgram(snakemake_, snakemakeArgs({"report", "--forcerun", "report"}), dir_.str());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE((run.out + run.err).find("the picture " + plot + " is not a PNG file"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_FALSE(fs::exists(result("report.html")));
    for (const auto& entry : fs::directory_iterator(dir_ / "results")) {
        EXPECT_EQ(entry.path().filename().string().find(".report-"), std::string::npos)
            << entry.path();
    }
}

}  // namespace
