#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixture_logs.h"
#include "report_lines.h"

// The built vblank-summary, run as its users run it: on files, on a pipe, with bad arguments.
namespace {

namespace fs = std::filesystem;
using fixture::Pass;

fs::path writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun runCommand(const std::vector<std::string>& arguments, const fs::path& folder) {
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  const int status = child::run({arguments, {}, folder.string()}, output);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          report::readFile(output.stdoutPath), report::readFile(output.stderrPath)};
}

ToolRun runSummary(std::vector<std::string> arguments, const fs::path& folder) {
  arguments.insert(arguments.begin(), VBLANK_SUMMARY_PATH);
  return runCommand(arguments, folder);
}

// Through a shell, for a pipe into the program's standard input.
ToolRun runShell(const std::string& command, const fs::path& folder) {
  return runCommand({"/bin/sh", "-c", command}, folder);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::vector<std::pair<std::size_t, Pass>> events = {
    {8, Pass::repeated}, {38, Pass::skipOne}, {48, Pass::skipTwo}, {58, Pass::late}};

TEST(SummaryTool, SummarisesACrlfLogAndNamesItsFaultyLines) {
  const fs::path folder = child::scratchFolder("summary-crlf");
  std::vector<std::pair<std::size_t, Pass>> withGarbage = events;
  for (const std::size_t at : {2U, 4U, 6U, 100U, 200U, 300U}) {
    withGarbage.emplace_back(at, Pass::garbage);
  }
  const fixture::Log log = fixture::makeLog(fixture::steadyWith(600, withGarbage), "\r\n");
  writeFile(folder / "run.txt", log.text + "Adjustment is: 1");

  const ToolRun run = runSummary({"run.txt"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "595 report lines from run.txt\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "Refresh rate: 59.999 Hz (median vsync interval 16667 us)\n"));
  EXPECT_TRUE(contains(run.out, "  at line 10\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "2  3 blanks skipped  at lines 40, 50\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "2  at lines 40, 60\n")) << run.out;
  // The first few faulty lines by number, then how many there were in all.
  EXPECT_EQ(run.err,
            "vblank-summary: run.txt:4: not a report line, skipped\n"
            "vblank-summary: run.txt:6: not a report line, skipped\n"
            "vblank-summary: run.txt:8: not a report line, skipped\n"
            "vblank-summary: run.txt:102: not a report line, skipped\n"
            "vblank-summary: run.txt:202: not a report line, skipped\n"
            "vblank-summary: 7 lines in all were not report lines and were skipped\n");
}

TEST(SummaryTool, TakesEachInputAsARunOfItsOwn) {
  const fs::path folder = child::scratchFolder("summary-runs");
  writeFile(folder / "a.txt", fixture::makeLog(fixture::steadyWith(100, {})).text);
  writeFile(folder / "b.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const ToolRun run = runShell(std::string(VBLANK_SUMMARY_PATH) + " a.txt - < b.txt", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "202 report lines from a.txt, standard input\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "First line of a run (a.txt:1)")) << run.out;
  EXPECT_TRUE(contains(run.out, "First line of a run (standard input:1)")) << run.out;
  EXPECT_TRUE(contains(run.out, "  at standard input:10\n")) << run.out;
}

struct Failure {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string message;  // a part of what it says on standard error
  bool summarises;
  friend void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }
};

class SummaryToolFails : public testing::TestWithParam<Failure> {};

TEST_P(SummaryToolFails, WithAMessageAndAStatus) {
  const fs::path folder = child::scratchFolder("summary-fails");
  writeFile(folder / "empty.txt", "");
  writeFile(folder / "garbage.txt", "hello\nAdjustment is: 1, dwm flush interval: 2\n\x01\x02\n");
  writeFile(folder / "good.txt", fixture::makeLog(fixture::steadyWith(10, {})).text);
  const ToolRun run = runSummary(GetParam().arguments, folder);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_TRUE(contains(run.err, GetParam().message)) << run.err;
  EXPECT_EQ(contains(run.out, "Refresh rate"), GetParam().summarises) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryToolFails,
    testing::Values(
        Failure{"EmptyInput", {"empty.txt"}, 1, "vblank-summary: no report lines were read", false},
        Failure{"OnlyGarbage", {"garbage.txt"}, 1, "garbage.txt:3: not a report line", false},
        Failure{"MissingFile", {"no-such.txt"}, 1, "cannot open no-such.txt", false},
        Failure{"OneFileMissing", {"good.txt", "no-such.txt"}, 1, "cannot open no-such.txt", true},
        Failure{"UnknownOption", {"--frobnicate", "good.txt"}, 2, "--frobnicate", false},
        Failure{"OptionWithoutValue", {"good.txt", "--csv"}, 2, "--csv", false},
        Failure{"UnwritableOutput",
                {"--svg", "no-such-folder/run.svg", "good.txt"},
                1,
                "cannot write no-such-folder/run.svg",
                false}),
    [](const auto& info) { return info.param.name; });

TEST(SummaryTool, HelpSaysHowPercentilesAreTaken) {
  const ToolRun run = runSummary({"--help"}, child::scratchFolder("summary-help"));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "nearest rank")) << run.out;
  EXPECT_TRUE(contains(run.out, "--live")) << run.out;
}

TEST(SummaryTool, WritesEveryReportLineAsCsv) {
  const fs::path folder = child::scratchFolder("summary-csv");
  writeFile(
      folder / "run.txt",
      fixture::makeLog(fixture::steadyWith(3, {{1, Pass::garbage}, {2, Pass::repeated}})).text);
  const ToolRun run = runSummary({"run.txt", "--csv", "run.csv"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(report::readFile((folder / "run.csv").string()),
            "pass,adjustment_us,flush_interval_us,vsync_interval_us\n"
            "1,57,3806066729,3806066666\n"
            "2,100,16667,16667\n"
            "3,102,16667,0\n");
}

TEST(SummaryTool, DrawsAnSvgThatARendererOpens) {
  const fs::path folder = child::scratchFolder("summary-svg");
  writeFile(folder / "run & <test>.txt",
            fixture::makeLog(fixture::steadyWith(3000, events), "\r\n").text);
  const ToolRun run = runSummary({"run & <test>.txt", "--svg", "run.svg"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const ToolRun render = runCommand({RSVG_CONVERT_PATH, "-o", "run.png", "run.svg"}, folder);
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "");
  ASSERT_TRUE(fs::exists(folder / "run.png"));
  EXPECT_GT(fs::file_size(folder / "run.png"), 1000U);
}

TEST(SummaryTool, LiveShowsAStatusLineForEachSecondOfData) {
  const fs::path folder = child::scratchFolder("summary-live");
  // 600 passes of one frame each are ten seconds of data.
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  const ToolRun run = runShell(std::string(VBLANK_SUMMARY_PATH) + " --live < run.txt", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::regex status(
      R"( +\d+ s +\d+\.\d\d Hz  flush p50 \d+ us  p99 \d+ us  skipped \d+  late \d+)");
  std::vector<std::string> statusLines;
  const report::Split split = report::splitLines(run.out, "\n");
  for (const std::string& line : split.lines) {
    if (std::regex_match(line, status)) {
      statusLines.push_back(line);
    }
  }
  EXPECT_EQ(statusLines.size(), 10U) << run.out;
  EXPECT_EQ(split.lines.at(0), statusLines.at(0)) << "status lines come first";
  EXPECT_TRUE(contains(run.out, "601 report lines from standard input\n")) << run.out;
}

// A log from the probe itself, on the simulated 60 Hz display.
TEST(SummaryTool, SummarisesARealProbeLog) {
  const fs::path folder = child::scratchFolder("summary-probe");
  const child::Output output{(folder / "probe.txt").string(), (folder / "probe.err").string()};
  const pid_t probe = child::start({{VBLANK_PROBE_PATH}, child::simulatedDisplay(), ""}, output);
  usleep(1500000);
  child::stop(probe, SIGTERM);
  const std::string log = report::readFile(output.stdoutPath);
  const auto lines = std::count(log.begin(), log.end(), '\n');
  ASSERT_GT(lines, 30);

  const ToolRun run = runSummary({"probe.txt"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(contains(run.out, std::to_string(lines) + " report lines from probe.txt\n"))
      << run.out;
  // The simulated blanks are 16666.7 us apart, which the probe prints as 16666 or 16667.
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"(Refresh rate: 60\.00\d Hz \(median vsync interval 1666[67] us\))")))
      << run.out;
}

// Ctrl+C in a terminal interrupts both ends of the pipe at once; the summary still comes.
TEST(SummaryTool, LiveOnThePipeFromTheProbeSummarisesAtCtrlC) {
  const fs::path folder = child::scratchFolder("summary-pipe");
  const std::string outputPath = (folder / "summary.txt").string();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::vector<std::string> simulated = child::simulatedDisplay();
  const auto startWith = [&](int input, int output, std::vector<const char*> argv) {
    const pid_t pid = fork();
    if (pid == 0) {
      child::applyEnvironment(simulated);
      if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) {
        _exit(125);
      }
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  };
  const int summaryOutput = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(summaryOutput, 0);
  const pid_t probe = startWith(STDIN_FILENO, pipeEnds[1], {VBLANK_PROBE_PATH});
  const pid_t summary = startWith(pipeEnds[0], summaryOutput, {VBLANK_SUMMARY_PATH, "--live"});
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(summaryOutput);
  usleep(2500000);
  kill(probe, SIGINT);
  kill(summary, SIGINT);
  int status = 0;
  waitpid(probe, &status, 0);
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = report::readFile(outputPath);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"((^|\n) +1 s +\d+\.\d\d Hz)"))) << out;
  EXPECT_TRUE(contains(out, "report lines from standard input\n")) << out;
  EXPECT_TRUE(contains(out, "Refresh rate: 60.00")) << out;
}

}  // namespace
