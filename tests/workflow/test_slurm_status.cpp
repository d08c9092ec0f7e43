// Runs the Slurm profile's job status command against stand-in sacct and
// scontrol programs: which Slurm answers turn into running, success and
// failed, what it asks Slurm, and how it judges a job that Slurm has
// forgotten. Skipped where python3 is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::findOnPath;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kStatusScript =
    std::string(SC_SOURCE_DIR) + "/workflow/profiles/slurm/slurm_status.py";
// The interpreter itself, not a launcher such as a pyenv shim that needs
// PATH, looked up before any test narrows PATH to its stand-ins.
std::string pythonInterpreter() {
    const std::string launcher = findOnPath("python3");
    if (launcher.empty()) return "";
    const RunResult run =
        testsupport::runProgram(launcher, {"-c", "import sys; print(sys.executable)"}, "/");
    return run.status == 0 && run.out.size() > 1 ? run.out.substr(0, run.out.size() - 1) : "";
}

const std::string kPython = pythonInterpreter();

// What a stand-in Slurm command prints and ends with.
struct Reply {
    std::string out;
    std::string err;
    int status = 0;
};

const Reply kAccountingOff{"", "sacct: error: Slurm accounting storage is disabled\n", 1};
const Reply kNotRecordedYet{"", "", 0};
const Reply kForgotten{"", "slurm_load_jobs error: Invalid job id specified\n", 1};
const Reply kControllerDown{
    "", "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n", 1};

Reply sacctSays(const std::string& state) { return {state + "\n", "", 0}; }

Reply scontrolSays(const std::string& state) {
    return {"JobId=1234 JobName=classify.alpha UserId=root(0) JobState=" + state +
                " Reason=None Dependency=(null)\n",
            "", 0};
}

// A directory of stand-in Slurm commands that is all of PATH while the
// object lives, so the machine's own Slurm is never asked. Every call is
// recorded as one line "<command> <arguments>".
class StandInSlurm {
  public:
    StandInSlurm() {
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        setenv("PATH", dir_.str().c_str(), 1);
    }
    ~StandInSlurm() { setenv("PATH", oldPath_.c_str(), 1); }
    StandInSlurm(const StandInSlurm&) = delete;
    StandInSlurm& operator=(const StandInSlurm&) = delete;

    void answer(const std::string& command, const Reply& reply) const {
        const std::string path = dir_ / command;
        std::ofstream(path) << "#!/bin/sh\n"
                            << "echo \"" << command << " $*\" >> '" << callsPath() << "'\n"
                            << "printf '%s' '" << reply.out << "'\n"
                            << "printf '%s' '" << reply.err << "' >&2\n"
                            << "exit " << reply.status << "\n";
        chmod(path.c_str(), 0755);
    }

    std::string calls() const { return readFile(callsPath()); }

  private:
    std::string callsPath() const { return dir_ / "calls"; }

    TempDir dir_;
    std::string oldPath_;
};

class SlurmStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kPython.empty()) GTEST_SKIP() << "python3 is not installed";
    }

    // The exit status the job script recorded before Slurm forgot the job.
    void recordExitStatus(const std::string& job, const std::string& status) const {
        const std::string directory = work_ / ".snakemake/slurm_logs";
        boost::filesystem::create_directories(directory);
        std::ofstream(directory + "/" + job + ".status") << status << "\n";
    }

    RunResult askAbout(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {kStatusScript};
        command.insert(command.end(), args.begin(), args.end());
        return testsupport::runProgram(kPython, command, work_.str());
    }

    TempDir work_;  // Snakemake's working directory
    StandInSlurm slurm_;
};

struct StatusCase {
    std::string label;
    std::optional<Reply> sacct;  // none: sacct is not installed
    std::optional<Reply> scontrol;
    std::optional<std::string> recordedExitStatus;
    std::string answer;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.label; }

class SlurmStatusAnswers : public SlurmStatus, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SlurmStatusAnswers, AsSnakemakeExpects) {
    const StatusCase& c = GetParam();
    if (c.sacct) slurm_.answer("sacct", *c.sacct);
    if (c.scontrol) slurm_.answer("scontrol", *c.scontrol);
    if (c.recordedExitStatus) recordExitStatus("1234", *c.recordedExitStatus);
    const RunResult run = askAbout({"1234"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.answer + "\n") << run.err;
}

const StatusCase kStatusCases[] = {
    // sacct, where accounting runs, is asked first and is enough.
    {"SacctCompleted", sacctSays("COMPLETED"), std::nullopt, std::nullopt, "success"},
    {"SacctPending", sacctSays("PENDING"), std::nullopt, std::nullopt, "running"},
    {"SacctRunning", sacctSays("RUNNING"), std::nullopt, std::nullopt, "running"},
    {"SacctSuspended", sacctSays("SUSPENDED"), std::nullopt, std::nullopt, "running"},
    {"SacctRequeued", sacctSays("REQUEUED"), std::nullopt, std::nullopt, "running"},
    {"SacctCancelledByUser", sacctSays("CANCELLED by 0"), std::nullopt, std::nullopt, "failed"},
    {"SacctFailed", sacctSays("FAILED"), std::nullopt, std::nullopt, "failed"},
    {"SacctTimeout", sacctSays("TIMEOUT"), std::nullopt, std::nullopt, "failed"},
    {"SacctOutOfMemory", sacctSays("OUT_OF_MEMORY"), std::nullopt, std::nullopt, "failed"},
    {"SacctNodeFail", sacctSays("NODE_FAIL"), std::nullopt, std::nullopt, "failed"},
    {"SacctPreempted", sacctSays("PREEMPTED"), std::nullopt, std::nullopt, "failed"},
    {"SacctBootFail", sacctSays("BOOT_FAIL"), std::nullopt, std::nullopt, "failed"},
    {"SacctDeadline", sacctSays("DEADLINE"), std::nullopt, std::nullopt, "failed"},
    // A requeued job has a record per run; the last one is the job's state now.
    {"SacctLastRecordCounts", Reply{"NODE_FAIL\nRUNNING\n", "", 0}, std::nullopt, std::nullopt,
     "running"},
    // Without accounting, or before it has the job, the controller answers.
    {"NoAccountingCompleted", kAccountingOff, scontrolSays("COMPLETED"), std::nullopt, "success"},
    {"NoAccountingCompleting", kAccountingOff, scontrolSays("COMPLETING"), std::nullopt, "running"},
    {"NoAccountingCancelled", kAccountingOff, scontrolSays("CANCELLED"), std::nullopt, "failed"},
    {"NoAccountingTimeout", kAccountingOff, scontrolSays("TIMEOUT"), std::nullopt, "failed"},
    {"NoAccountingOutOfMemory", kAccountingOff, scontrolSays("OUT_OF_MEMORY"), std::nullopt,
     "failed"},
    {"NotRecordedYetRunning", kNotRecordedYet, scontrolSays("RUNNING"), std::nullopt, "running"},
    {"NotRecordedYetNodeFail", kNotRecordedYet, scontrolSays("NODE_FAIL"), std::nullopt, "failed"},
    {"NoSacctPending", std::nullopt, scontrolSays("PENDING"), std::nullopt, "running"},
    {"NoSacctCompleted", std::nullopt, scontrolSays("COMPLETED"), std::nullopt, "success"},
    // Slurm has forgotten the job: the job script's own record decides.
    {"ForgottenRecordedSuccess", kAccountingOff, kForgotten, "0", "success"},
    {"ForgottenRecordedFailure", kAccountingOff, kForgotten, "1", "failed"},
    {"ForgottenKilledBeforeRecording", kAccountingOff, kForgotten, std::nullopt, "failed"},
    {"ForgottenEmptyRecord", kAccountingOff, kForgotten, "", "failed"},
    // No answer from the controller is no news: the job may still run.
    {"ControllerDown", kAccountingOff, kControllerDown, std::nullopt, "running"},
    {"NoSlurmAtAll", std::nullopt, std::nullopt, std::nullopt, "running"},
};

INSTANTIATE_TEST_SUITE_P(Slurm, SlurmStatusAnswers, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return info.param.label; });

// sbatch --parsable on a multi-cluster site prints "<id>;<cluster>".
TEST_F(SlurmStatus, AsksSlurmAboutTheJobIdAlone) {
    slurm_.answer("sacct", kAccountingOff);
    slurm_.answer("scontrol", scontrolSays("RUNNING"));
    const RunResult run = askAbout({"1234;cluster2"});
    EXPECT_EQ(run.out, "running\n") << run.err;
    EXPECT_EQ(slurm_.calls(),
              "sacct -j 1234 -X -n -P -o State\n"
              "scontrol show job -o 1234\n");
}

TEST_F(SlurmStatus, SaysWhyTheControllerGaveNoState) {
    slurm_.answer("sacct", kAccountingOff);
    slurm_.answer("scontrol", kControllerDown);
    const RunResult run = askAbout({"1234"});
    EXPECT_EQ(run.err,
              "slurm_status: no state for job 1234 from scontrol: slurm_load_jobs error: Unable to "
              "contact slurm controller (connect failure)\n");
}

TEST_F(SlurmStatus, RefusesAnythingButOneJobId) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"abc"}, {"12", "34"}, {""}, {";cluster"}}) {
        const RunResult run = askAbout(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "usage: slurm_status.py <Slurm job id>\n");
        EXPECT_EQ(slurm_.calls(), "");
    }
}

}  // namespace
