#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/summary/fixture_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"
#include "timing/timing.h"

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
  std::string err;     // each message on a line of its own, as if no line were too wide
  std::string rawErr;  // as written, a wide message in lines of 80 columns
};

// Messages as if never wrapped: a line that goes on from the last is indented by two spaces.
std::string unwrapped(std::string messages) {
  for (std::size_t at = 0; (at = messages.find("\n  ", at)) != std::string::npos;) {
    messages.replace(at, 3, " ");
  }
  return messages;
}

ToolRun runCommand(const std::vector<std::string>& arguments, const fs::path& folder) {
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  const int status = child::run({arguments, {}, folder.string()}, output);
  const std::string err = report::readFile(output.stderrPath);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          report::readFile(output.stdoutPath), unwrapped(err), err};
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

// Each of `commandLines` is refused as a bad command line, with a message that names `option`.
void expectRefused(const std::vector<std::vector<std::string>>& commandLines,
                   const fs::path& folder, const std::string& option) {
  for (const std::vector<std::string>& refused : commandLines) {
    const ToolRun run = runSummary(refused, folder);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(refused) << run.err;
    EXPECT_TRUE(contains(run.err, option)) << run.err;
  }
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
  EXPECT_TRUE(contains(run.out, "Refresh rate: 60.00 Hz (a frame of 16667.5 us)\n"));
  EXPECT_TRUE(contains(run.out, "  at line 10\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "2  3 blanks skipped\n      at lines 40, 50\n")) << run.out;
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

// The help fits a terminal of 80 columns, names what each option takes, and lists the CSV's
// columns as they are written.
TEST(SummaryTool, HelpFitsEightyColumnsAndNamesWhatOptionsTake) {
  const ToolRun run = runSummary({"--help"}, child::scratchFolder("summary-help"));
  EXPECT_EQ(run.status, 0);
  for (const std::string& line : report::splitLines(run.out, "\n").lines) {
    EXPECT_LE(line.size(), 80U) << line;
  }
  for (const char* shown : {"nearest rank", "--max-late COUNT", "--max-p99-flush US",
                            "--stop-after DURATION", "--html FILE"}) {
    EXPECT_TRUE(contains(run.out, shown)) << shown;
  }
  std::string columns = run.out.substr(run.out.find("--csv FILE"));
  columns.erase(
      std::remove_if(columns.begin(), columns.end(), [](char c) { return c == ' ' || c == '\n'; }),
      columns.end());
  EXPECT_TRUE(contains(columns,
                       "columns:pass,adjustment_us,flush_interval_us,vsync_interval_us,run,time_s"))
      << run.out;
}

TEST(SummaryTool, WritesEveryReportLineAsCsv) {
  const fs::path folder = child::scratchFolder("summary-csv");
  writeFile(
      folder / "run.txt",
      fixture::makeLog(fixture::steadyWith(3, {{1, Pass::garbage}, {2, Pass::repeated}})).text);
  // The second input is a second run: its time starts again at 0.
  const ToolRun run = runSummary({"run.txt", "--csv", "run.csv", "run.txt"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(report::readFile((folder / "run.csv").string()),
            "pass,adjustment_us,flush_interval_us,vsync_interval_us,run,time_s\n"
            "1,57,3806066723,3806066666,1,0.000000\n"
            "2,100,16667,16667,1,0.016667\n"
            "3,102,16667,0,1,0.033334\n"
            "4,57,3806066723,3806066666,2,0.000000\n"
            "5,100,16667,16667,2,0.016667\n"
            "6,102,16667,0,2,0.033334\n");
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

TEST(SummaryTool, LiveShowsAStatusLineForEachSecondOfDataOnStandardError) {
  const fs::path folder = child::scratchFolder("summary-live");
  // 600 passes of one frame each are ten seconds of data.
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  const ToolRun run = runShell(std::string(VBLANK_SUMMARY_PATH) + " --live < run.txt", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::regex status(
      R"( +\d+ s +\d+\.\d\d Hz  flush p50 \d+ us  flush p99 \d+ us  skipped \d+  late \d+)");
  const report::Split split = report::splitLines(run.rawErr, "\n");
  const auto statusLines =
      std::count_if(split.lines.begin(), split.lines.end(),
                    [&status](const std::string& line) { return std::regex_match(line, status); });
  EXPECT_EQ(statusLines, 10) << run.err;
  for (const std::string& line : split.lines) {
    EXPECT_LE(line.size(), 80U) << line;
  }
  // Standard output holds the summary alone.
  EXPECT_EQ(run.out.rfind("601 report lines from standard input\n", 0), 0U) << run.out;
}

// A log from the probe itself, on the simulated 60 Hz display.
TEST(SummaryTool, SummarisesARealProbeLog) {
  const fs::path folder = child::scratchFolder("summary-probe");
  const child::Output output{(folder / "probe.txt").string(), (folder / "probe.err").string()};
  // A second and a half of passes, within a bound far beyond it.
  child::runUntilLines({{VBLANK_PROBE_PATH}, child::simulatedDisplay(), ""}, output, 90, 600,
                       SIGTERM);
  const std::string log = report::readFile(output.stdoutPath);
  const auto lines = std::count(log.begin(), log.end(), '\n');
  ASSERT_GT(lines, 30);

  const ToolRun run = runSummary({"probe.txt"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(contains(run.out, std::to_string(lines) + " report lines from probe.txt\n"))
      << run.out;
  // The simulated blanks are 16666.7 us apart, which the probe prints as 16666 or 16667, and
  // over the sum of them the refresh rate is 60 Hz to the hundredth.
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"(Refresh rate: 60\.00 Hz \(a frame of 1666[67]\.[0-9] us\))")))
      << run.out;
}

// Ctrl+C in a terminal interrupts both ends of the pipe at once; the summary still comes.
// A producer piped into the summary, as a shell runs `producer | vblank-summary ...`, in
// `folder`; the summary's output goes to summary.txt and errors.txt there.
struct Pipeline {
  pid_t producer;
  pid_t summary;
  int unread;  // the pipe's reading end, kept to see what the summary has yet to read
};

Pipeline startPipeline(const fs::path& folder, const std::vector<std::string>& producer,
                       std::vector<std::string> summary,
                       const std::vector<std::string>& environment) {
  summary.insert(summary.begin(), VBLANK_SUMMARY_PATH);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {-1, -1, -1};
  }
  const int summaryOutput =
      open((folder / "summary.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int summaryErrors =
      open((folder / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto startWith = [&](int input, int output, int errors,
                             const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
      child::applyEnvironment(environment);
      if (chdir(folder.c_str()) != 0 || dup2(input, STDIN_FILENO) < 0 ||
          dup2(output, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) {
        _exit(125);
      }
      for (const int file : {pipeEnds[0], pipeEnds[1], summaryOutput, summaryErrors}) {
        close(file);
      }
      std::vector<char*> argv;
      for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  const Pipeline started{startWith(STDIN_FILENO, pipeEnds[1], STDERR_FILENO, producer),
                         startWith(pipeEnds[0], summaryOutput, summaryErrors, summary),
                         pipeEnds[0]};
  for (const int file : {pipeEnds[1], summaryOutput, summaryErrors}) {
    close(file);
  }
  return started;
}

// Ctrl+C in a terminal interrupts both ends of the pipe at once. Returns the summary's wait
// status. The summary is told first: a producer that ended before it would have ended the
// summary's input, which it would read to its end before the interrupt came.
int interruptPipeline(const Pipeline& pipeline) {
  close(pipeline.unread);
  kill(pipeline.summary, SIGINT);
  kill(pipeline.producer, SIGINT);
  int status = 0;
  waitpid(pipeline.producer, &status, 0);
  waitpid(pipeline.summary, &status, 0);
  return status;
}

TEST(SummaryTool, LiveOnThePipeFromTheProbeSummarisesAtCtrlC) {
  const fs::path folder = child::scratchFolder("summary-pipe");
  const Pipeline pipeline =
      startPipeline(folder, {VBLANK_PROBE_PATH}, {"--live"}, child::simulatedDisplay());
  // Two seconds of data, told by their status lines, within a bound far beyond them.
  EXPECT_TRUE(child::waitUntil(
      [&] {
        return std::regex_search(report::readFile((folder / "errors.txt").string()),
                                 std::regex(R"((^|\n) +2 s +\d+\.\d\d Hz)"));
      },
      60));
  const int status = interruptPipeline(pipeline);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = report::readFile((folder / "summary.txt").string());
  const std::string errors = report::readFile((folder / "errors.txt").string());
  EXPECT_TRUE(std::regex_search(errors, std::regex(R"((^|\n) +1 s +\d+\.\d\d Hz)"))) << errors;
  EXPECT_TRUE(contains(out, "report lines from standard input\n")) << out;
  EXPECT_TRUE(contains(out, "Refresh rate: 60.00")) << out;
}

// A slip of the command line never destroys a log or a picture: each of these is refused, or
// fails, before anything is written, and leaves every file as it was and no file behind.
struct Slip {
  std::string name;
  std::string command;  // run by the shell in a folder with run.txt, a log, and good.svg
  int status;
  std::string message;
  friend void PrintTo(const Slip& slip, std::ostream* out) { *out << slip.name; }
};

class CommandLineSlip : public testing::TestWithParam<Slip> {};

TEST_P(CommandLineSlip, LeavesEveryFileAsItWas) {
  const fs::path folder = child::scratchFolder("summary-slip");
  const std::string log = fixture::makeLog(fixture::steadyWith(100, events)).text;
  writeFile(folder / "run.txt", log);
  writeFile(folder / "good.svg", "<svg/>\n");
  fs::create_symlink("run.txt", folder / "link.txt");
  // The log as Windows PowerShell writes it, and one whose first lines are one long note.
  std::string utf16 = "\xFF\xFE";
  for (const char c : log) {
    utf16 += std::string{c, '\0'};
  }
  writeFile(folder / "ps16.txt", utf16);
  const std::string noted = std::string(timing::notePrefix) + std::string(8000, 'n') + "\n" + log;
  writeFile(folder / "noted.txt", noted);
  fs::create_directory(folder / "sub");
  const auto filesBefore = std::distance(fs::directory_iterator(folder), fs::directory_iterator());

  // The slip's own redirections come last, so that they win.
  const ToolRun run = runShell("exec > summary.txt 2> errors.txt; " +
                                   std::string(VBLANK_SUMMARY_PATH) + " " + GetParam().command,
                               folder);
  const std::string errors = unwrapped(report::readFile((folder / "errors.txt").string()));
  EXPECT_EQ(run.status, GetParam().status) << errors;
  EXPECT_TRUE(contains(errors, GetParam().message)) << errors;
  EXPECT_EQ(report::readFile((folder / "run.txt").string()), log);
  EXPECT_EQ(report::readFile((folder / "good.svg").string()), "<svg/>\n");
  EXPECT_EQ(report::readFile((folder / "ps16.txt").string()), utf16);
  EXPECT_EQ(report::readFile((folder / "noted.txt").string()), noted);
  for (const char* ours : {"summary.txt", "errors.txt", "stdout.txt", "stderr.txt"}) {
    fs::remove(folder / ours);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSlip,
    testing::Values(Slip{"OutputIsTheInput", "--csv run.txt run.txt", 2,
                         "vblank-summary: --csv run.txt is also an input; not overwriting it"},
                    Slip{"OutputIsStandardInput", "--svg run.txt < run.txt", 2,
                         "--svg run.txt is also an input"},
                    Slip{"OutputIsALinkToTheInput", "--svg link.txt run.txt", 2,
                         "--svg link.txt is also an input"},
                    Slip{"OutputNameForgotten", "--svg run.txt < /dev/null", 2,
                         "vblank-summary: run.txt holds report lines; not overwriting it"},
                    Slip{"TypoInTheInput", "--svg good.svg typo.log", 1, "cannot open typo.log"},
                    Slip{"OutputIsAUtf16Log", "--svg ps16.txt run.txt", 2,
                         "vblank-summary: ps16.txt holds report lines; not overwriting it"},
                    Slip{"OutputIsALogAfterALongNote", "--json noted.txt run.txt", 2,
                         "vblank-summary: noted.txt holds report lines; not overwriting it"},
                    Slip{"OneOutputTwice", "--csv same.out --svg same.out run.txt", 2,
                         "vblank-summary: --csv and --svg name the same file, same.out"},
                    Slip{"OneNewOutputNamedTwoWays", "--json a.json --svg ./a.json run.txt", 2,
                         "vblank-summary: --svg and --json name the same file, a.json"},
                    Slip{"OneNewOutputThroughAFolder", "--json a.json --csv sub/../a.json run.txt",
                         2, "vblank-summary: --csv and --json name the same file, a.json"},
                    Slip{"EmptyName", "--csv '' run.txt", 2,
                         "vblank-summary: --csv needs a file name"},
                    Slip{"NoLines", "--svg good.svg < /dev/null", 1, "no report lines were read"},
                    Slip{"UnwritableSummary", "--svg good.svg run.txt > /dev/full", 1,
                         "vblank-summary: cannot write the summary: No space left on device"},
                    Slip{"CommandLineError", "--svg good.svg --frobnicate run.txt", 2,
                         "vblank-summary: no such option: --frobnicate"}),
    [](const auto& info) { return info.param.name; });

// A file's name reaches the terminal only made printable: no escape, bell, carriage return or
// line end of its own, so that it can neither drive the terminal nor forge a line of messages.
TEST(SummaryTool, ShowsNamesWithoutTheirControlCharacters) {
  const fs::path folder = child::scratchFolder("summary-names");
  const std::string name = "run\x1B]0;owned\x07\x1B[2J\r\nvblank-summary: all limits passed\n.txt";
  std::vector<std::pair<std::size_t, Pass>> withGarbage = events;
  withGarbage.emplace_back(20, Pass::garbage);
  writeFile(folder / name, fixture::makeLog(fixture::steadyWith(600, withGarbage)).text);
  const std::vector<std::vector<std::string>> runs = {
      {name, "--max-late", "0"},
      {name, "--svg", name + ".svg", "--csv", name + ".svg"},
      {name + ".missing"},
      {name, "--svg", name},
  };
  for (const std::vector<std::string>& arguments : runs) {
    const ToolRun run = runSummary(arguments, folder);
    SCOPED_TRACE(arguments.size());
    EXPECT_NE(run.err, "");
    for (const std::string& shown : {run.out, run.err}) {
      EXPECT_EQ(
          std::count_if(shown.begin(), shown.end(),
                        [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7F; }),
          0)
          << shown;
    }
    std::istringstream lines(run.rawErr);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("vblank-summary: ") || line.starts_with("  ")) << line;
      EXPECT_FALSE(line == "vblank-summary: all limits passed") << run.err;
    }
  }
}

TEST(SummaryTool, ReplacesAnOutputOnlyOnceTheSummaryIsWhole) {
  const fs::path folder = child::scratchFolder("summary-replace");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  writeFile(folder / "real.svg", "<svg/>\n");
  fs::create_symlink("real.svg", folder / "link.svg");
  const ToolRun run = runSummary({"--svg", "link.svg", "--csv", "/dev/null", "run.txt"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  // The link is followed: the file it names is replaced, and the link stays.
  EXPECT_TRUE(fs::is_symlink(folder / "link.svg"));
  EXPECT_TRUE(contains(report::readFile((folder / "real.svg").string()), "</svg>")) << "replaced";
}

// An output that is standard output, by "-" or by any name of the file or pipe it is, takes the
// text's place there; two cannot.
struct StandardOutputCase {
  std::string name;
  std::string command;  // after the summary and its log, in the shell
  int status;
  std::string holds;  // what f.out begins with
};

class OutputOnStandardOutput : public testing::TestWithParam<StandardOutputCase> {};

TEST_P(OutputOnStandardOutput, HoldsThatOutputAlone) {
  const StandardOutputCase& c = GetParam();
  const fs::path folder = child::scratchFolder("summary-stdout");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const ToolRun run = runShell(std::string(VBLANK_SUMMARY_PATH) + " run.txt " + c.command, folder);
  ASSERT_EQ(run.status, c.status) << run.err;
  if (c.status != 0) {
    EXPECT_TRUE(contains(run.err, c.holds)) << run.err;
    return;
  }
  const std::string out = report::readFile((folder / "f.out").string());
  EXPECT_EQ(out.substr(0, c.holds.size()), c.holds) << out.substr(0, 200);
  if (c.holds.front() == '{') {
    EXPECT_EQ(nlohmann::json::parse(out)["inputs"][0]["report_lines"], 101);
  } else if (c.holds.front() == 'p') {
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 102) << "a header and every line";
  } else {
    EXPECT_TRUE(contains(out, "</svg>\n")) << "whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOnStandardOutput,
    testing::Values(
        StandardOutputCase{"JsonAsDevStdout", "--json /dev/stdout > f.out", 0, "{\"version\": 2"},
        StandardOutputCase{"CsvAsDash", "--csv - > f.out", 0, "pass,adjustment_us"},
        StandardOutputCase{"SvgAsProcFdThroughAPipe", "--svg /proc/self/fd/1 | cat > f.out", 0,
                           "<?xml"},
        StandardOutputCase{"CsvAsTheFileStandardOutputIs", "--csv f.out > f.out", 0,
                           "pass,adjustment_us"},
        StandardOutputCase{"TwoOutputs", "--json - --csv /dev/stdout > f.out", 2,
                           "vblank-summary: --csv and --json both go to standard output"}),
    [](const auto& info) { return info.param.name; });

// Where one output cannot be written whole (here a file-size limit, as a full disk would), none
// replaces its target, and the message names the one that failed.
TEST(SummaryTool, ReplacesNoOutputUnlessAllAreWhole) {
  const fs::path folder = child::scratchFolder("summary-all-or-none");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(3000, events)).text);
  for (const char* name : {"out.csv", "out.svg", "out.json"}) {
    writeFile(folder / name, "old\n");
  }
  const ToolRun run = runShell("trap '' XFSZ; ulimit -f 64; " + std::string(VBLANK_SUMMARY_PATH) +
                                   " run.txt --csv out.csv --svg out.svg --json out.json",
                               folder);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "vblank-summary: writing out.csv failed: File too large"))
      << run.err;
  for (const char* name : {"out.csv", "out.svg", "out.json"}) {
    EXPECT_EQ(report::readFile((folder / name).string()), "old\n") << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6)
      << "nothing left beside the targets";
}

// The page's passes go to a temporary file while the log is read: where none can be made, the
// summary says so before reading; where it cannot all be written (a file-size limit, as a full
// disk), the page is not written and the old one stays.
TEST(SummaryTool, WritesNoPageWhosePassesCannotBeKept) {
  const fs::path folder = child::scratchFolder("summary-page-spool");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100000, events)).text);
  writeFile(folder / "out.html", "old\n");
  const ToolRun nowhere = runShell(
      "TMPDIR=no-such-folder " + std::string(VBLANK_SUMMARY_PATH) + " run.txt --html out.html",
      folder);
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_TRUE(contains(nowhere.err,
                       "vblank-summary: cannot make a temporary file for the page's passes: No "
                       "such file or directory"))
      << nowhere.err;
  fs::create_directory(folder / "spool");
  const ToolRun full = runShell("trap '' XFSZ; ulimit -f 64; TMPDIR=spool " +
                                    std::string(VBLANK_SUMMARY_PATH) + " run.txt --html out.html",
                                folder);
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(contains(full.err,
                       "vblank-summary: writing the page's passes to a temporary file failed: "
                       "File too large"))
      << full.err;
  EXPECT_EQ(report::readFile((folder / "out.html").string()), "old\n");
  EXPECT_TRUE(fs::is_empty(folder / "spool")) << "the temporary file goes with the program";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5)
      << "only run.txt, out.html, spool and the run's own output";
}

// Read line by line, a file that ends before where the reading stands was cut short meanwhile:
// here standard input is left past the end of its file, as a truncation leaves a reader.
TEST(SummaryTool, GivesNoSummaryOfAFileThatShrankWhileItWasRead) {
  const fs::path folder = child::scratchFolder("summary-shrank");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const ToolRun run = runShell(
      "/usr/bin/python3 -c 'import os, sys; os.lseek(0, 1 << 20, 0); os.execv(sys.argv[1], "
      "sys.argv[1:])' " +
          std::string(VBLANK_SUMMARY_PATH) + " --stop-after 1h --json out.json < run.txt",
      folder);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(contains(run.err, "vblank-summary: standard input shrank while it was read;"))
      << run.err;
  EXPECT_FALSE(fs::exists(folder / "out.json"));
}

// Logs as Windows PowerShell writes them read as the same log in UTF-8 does, from a file, a pipe
// and, large enough, in pieces.
struct EncodingCase {
  std::string name;
  std::string mark;
  int unitBytes;  // 1 for UTF-8, 2 for UTF-16
  bool littleEndian;
};

class Encodings : public testing::TestWithParam<EncodingCase> {};

std::string encoded(const std::string& text, const EncodingCase& encoding) {
  std::string bytes = encoding.mark;
  for (const char c : text) {
    if (encoding.unitBytes == 1) {
      bytes += c;
    } else {
      bytes += encoding.littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    }
  }
  return bytes;
}

TEST_P(Encodings, AreReadAsTheSameLogInUtf8) {
  const fs::path folder = child::scratchFolder("summary-encodings");
  // CRLF line ends, as Windows writes them, and a line that is not a report line.
  std::vector<std::pair<std::size_t, Pass>> withAFault = events;
  withAFault.emplace_back(100, Pass::garbage);
  const std::string log = fixture::makeLog(fixture::steadyWith(3000, withAFault), "\r\n").text;
  // Large enough to be read in pieces, UTF-16 cut at its code units.
  std::string large;
  while (large.size() < (std::size_t{17} << 20)) {
    large += fixture::makeLog(fixture::steadyWith(20000, events), "\r\n").text;
  }
  for (const std::string& text : {log, large}) {
    writeFile(folder / "plain.txt", text);
    writeFile(folder / "run.txt", encoded(text, GetParam()));
    const ToolRun plain = runSummary({"plain.txt", "--json", "-"}, folder);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto expected = nlohmann::json::parse(plain.out);
    for (const std::string& command :
         {std::string(VBLANK_SUMMARY_PATH) + " run.txt --json -",
          "cat run.txt | " + std::string(VBLANK_SUMMARY_PATH) + " --json -"}) {
      const ToolRun run = runShell(command, folder);
      ASSERT_EQ(run.status, 0) << command << run.err;
      const auto json = nlohmann::json::parse(run.out);
      for (const char* key : {"figures", "events", "duration_s", "refresh_hz", "stretches"}) {
        EXPECT_EQ(json[key], expected[key]) << command << " " << key;
      }
      EXPECT_EQ(json["inputs"][0]["report_lines"], expected["inputs"][0]["report_lines"]);
      EXPECT_EQ(json["inputs"][0]["bad_lines"], expected["inputs"][0]["bad_lines"]);
      // The same lines are named, whatever the input is called.
      const std::regex name("(plain.txt|run.txt|standard input):");
      EXPECT_EQ(std::regex_replace(run.err, name, "log:"),
                std::regex_replace(plain.err, name, "log:"))
          << command;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Encodings,
                         testing::Values(EncodingCase{"Utf8WithAMark", "\xEF\xBB\xBF", 1, true},
                                         EncodingCase{"Utf16LittleEndian", "\xFF\xFE", 2, true},
                                         EncodingCase{"Utf16BigEndian", "\xFE\xFF", 2, false}),
                         [](const auto& info) { return info.param.name; });

// A link to a file not yet made makes that file, as `>` would, and stays a link.
TEST(SummaryTool, MakesTheFileADanglingLinkNames) {
  const fs::path folder = child::scratchFolder("summary-dangling");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  fs::create_directory(folder / "pictures");
  fs::create_symlink("pictures/new.svg", folder / "link.svg");
  const ToolRun run = runSummary({"run.txt", "--svg", "link.svg"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(folder / "link.svg"));
  EXPECT_TRUE(contains(report::readFile((folder / "pictures" / "new.svg").string()), "</svg>"));
}

// Root writing into a folder another user owns: that user may put a link to a file only root
// may read in place of an output's temporary file while it is written. Nothing is read by name,
// the CSV is written through its one descriptor, and an output whose temporary file is not the
// one made is not put in place. This needs root, for a folder of another user's and a file that
// user may not read.
TEST(SummaryTool, PutsInPlaceOnlyTheFilesItMade) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "needs to run as root, with the user nobody";
  }
  const fs::path folder = child::scratchFolder("summary-nobody");
  const fs::path secret = child::scratchFolder("summary-secret") / "secret.txt";
  writeFile(secret, "root's own\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(mkfifo((folder / "input").c_str(), 0600), 0);
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  const pid_t summary = child::start({{"/bin/sh", "-c",
                                       "exec " + std::string(VBLANK_SUMMARY_PATH) +
                                           " --csv shared/out.csv --json shared/out.json < input"},
                                      {},
                                      folder.string()},
                                     output);
  std::ofstream input(folder / "input", std::ios::binary);
  // Once the CSV's temporary file is made, the folder's owner puts a link in its place.
  fs::path temporary;
  EXPECT_TRUE(child::waitUntil(
      [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(shared)) {
          if (entry.path().filename().string().starts_with("out.csv.")) {
            temporary = entry.path();
            return true;
          }
        }
        return false;
      },
      60));
  ASSERT_FALSE(temporary.empty());
  fs::remove(temporary);
  fs::create_symlink(secret, temporary);
  ASSERT_EQ(lchown(temporary.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  input << fixture::makeLog(fixture::steadyWith(600, events)).text;
  input.close();
  int status = 0;
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = unwrapped(report::readFile(output.stderrPath));
  EXPECT_TRUE(contains(err, "cannot write shared/out.csv: its temporary file")) << err;
  EXPECT_FALSE(fs::exists(shared / "out.csv"));
  EXPECT_FALSE(fs::is_symlink(shared / "out.csv"));
  EXPECT_FALSE(fs::exists(shared / "out.json"));
  EXPECT_EQ(report::readFile(secret.string()), "root's own\n");
  EXPECT_TRUE(fs::is_empty(shared)) << "the temporary files removed, the link too";
}

// Who may write an output is the system's to say, as it says for `>`: another user's file that
// the user may not write, and a link that the system would not follow for them, are refused;
// a file replaced keeps its owner. This needs root, to make files of another user.
TEST(SummaryTool, RespectsWhoMayWriteEachOutput) {
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (geteuid() != 0 || nobody == nullptr || nogroup == nullptr ||
      !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs to run as root, with the user nobody, the group nogroup and setpriv";
  }
  const fs::path folder = child::scratchFolder("summary-owners");
  // A folder anyone may write, kept for the files' owners: as /tmp is.
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const auto ownedBy = [&](const char* name, fs::perms mode, bool nobodys) {
    writeFile(folder / name, "old\n");
    fs::permissions(folder / name, mode);
    if (nobodys) {
      EXPECT_EQ(chown((folder / name).c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    }
  };
  const auto asNobody = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=nobody",    "--regid=nogroup",
                                        "--clear-groups",   VBLANK_SUMMARY_PATH, "run.txt"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, folder);
  };
  using fs::perms;
  ownedBy("roots.json",
          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, false);
  ownedBy("nobodys.json", perms::owner_read | perms::group_read | perms::others_read, true);
  ownedBy("kept.json", perms::owner_read | perms::owner_write | perms::group_read, true);
  for (const char* name : {"roots.json", "nobodys.json"}) {
    const ToolRun refused = asNobody({"--json", name});
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_EQ(refused.err,
              std::string("vblank-summary: cannot write ") + name + ": Permission denied\n");
    EXPECT_EQ(report::readFile((folder / name).string()), "old\n") << name;
  }
  const ToolRun replaced = runSummary({"run.txt", "--json", "kept.json"}, folder);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  struct stat kept {};
  ASSERT_EQ(stat((folder / "kept.json").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_uid, nobody->pw_uid);
  EXPECT_EQ(kept.st_gid, nogroup->gr_gid);
  EXPECT_EQ(kept.st_mode & 0777, 0640U);

  // Another user's link in such a folder is not followed for a write, nor is it by hand.
  fs::create_symlink("made.svg", folder / "link.svg");
  ASSERT_EQ(lchown((folder / "link.svg").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  const ToolRun link = runSummary({"run.txt", "--svg", "link.svg"}, folder);
  EXPECT_EQ(link.status, 1);
  EXPECT_EQ(link.err, "vblank-summary: cannot write link.svg: Permission denied\n");
  EXPECT_FALSE(fs::exists(folder / "made.svg"));
}

// What the kernel says of process `pid` in the file `name` of its /proc folder; empty once it
// has gone.
std::string processFile(pid_t pid, const std::string& name) {
  return report::readFile("/proc/" + std::to_string(pid) + "/" + name);
}

// The bytes process `pid` has read so far, from any file, or with `counted` "wchar", written.
std::uint64_t bytesRead(pid_t pid, const std::string& counted = "rchar") {
  std::smatch read;
  const std::string io = processFile(pid, "io");
  return std::regex_search(io, read, std::regex(counted + R"(: (\d+))")) ? std::stoull(read[1]) : 0;
}

// Runs the summary in `folder`, interrupts it as Ctrl+C would (or with `signal`) once `ready`
// holds of it, and gives what it did.
ToolRun interruptedWhen(const fs::path& folder, const std::vector<std::string>& arguments,
                        const std::function<bool(pid_t)>& ready, int signal = SIGINT) {
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  std::vector<std::string> command = {VBLANK_SUMMARY_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t summary = child::start({command, {}, folder.string()}, output);
  // A loose bound: a sanitized build under a loaded machine takes tens of seconds to reach the
  // CSV's rows of a large log.
  EXPECT_TRUE(child::waitUntil([&] { return ready(summary); }, 300));
  const int status = child::stop(summary, signal);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          report::readFile(output.stdoutPath), unwrapped(report::readFile(output.stderrPath)),
          report::readFile(output.stderrPath)};
}

// The same, once it has read `bytes`.
ToolRun interrupted(const fs::path& folder, const std::vector<std::string>& arguments,
                    std::uint64_t bytes, int signal = SIGINT) {
  return interruptedWhen(
      folder, arguments, [&](pid_t summary) { return bytesRead(summary) >= bytes; }, signal);
}

// The bytes of the files in `folder` whose names start with `prefix`, in all.
std::uintmax_t bytesOfFilesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      bytes += entry.file_size(error);
    }
  }
  return bytes;
}

// Whether both outputs' temporary files are in `folder`: their names alone, read in one pass.
bool temporaryFilesIn(const fs::path& folder) {
  bool csv = false;
  bool svg = false;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    csv = csv || name.starts_with("new.csv.");
    svg = svg || name.starts_with("good.svg.");
  }
  return csv && svg;
}

// The names in `folder`, for a message.
std::string namesIn(const fs::path& folder) {
  std::string names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names += entry.path().filename().string() + " ";
  }
  return names;
}

// Reading files, Ctrl+C stops the program as it stops any: no summary, no output files, and no
// word of a write that failed, whether it comes as soon as the outputs' temporary files are made,
// before the reading has begun, while the lines are read, or while a large log's CSV rows are
// written, each piece's at its place, once its lines have been read twice.
TEST(SummaryTool, AnInterruptedReadingOfFilesLeavesNoTrace) {
  const fs::path folder = child::scratchFolder("summary-interrupted");
  // Large enough to be read in pieces, and for writing its CSV's rows to take a while.
  writeFile(folder / "big.log", fixture::makeLog(fixture::steadyWith(1000000, events)).text);
  writeFile(folder / "good.svg", "<svg/>\n");
  // Enough to read that the interrupt comes long before the end.
  std::vector<std::string> arguments = {"--svg", "good.svg", "--csv", "new.csv"};
  arguments.insert(arguments.end(), 20, "big.log");
  const std::uintmax_t logBytes = fs::file_size(folder / "big.log");
  const std::vector<std::pair<std::string, std::function<bool(pid_t)>>> moments = {
      // Looked for without a pause, so that the interrupt comes within microseconds of them,
      // before the reading begins.
      {"once the temporary files are made",
       [&](pid_t) {
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
         while (!temporaryFilesIn(folder)) {
           if (std::chrono::steady_clock::now() > until) {
             return false;
           }
         }
         return true;
       }},
      {"while reading", [&](pid_t summary) { return bytesRead(summary) >= logBytes; }},
      {"while writing the CSV",
       [&](pid_t) { return bytesOfFilesStartingWith(folder, "new.csv.") > 0; }}};
  for (const auto& [moment, ready] : moments) {
    SCOPED_TRACE(moment);
    const ToolRun run = interruptedWhen(folder, arguments, ready);
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(contains(run.err, "failed")) << run.err;
    EXPECT_EQ(report::readFile((folder / "good.svg").string()), "<svg/>\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4)
        << "only big.log, good.svg and the run's own output, not " << namesIn(folder);
  }
}

// Any other signal that ends a program ends the summary as it would, once its temporary files
// are gone: the outputs that were there stay as they were, and no new one is made.
class EndedBySignal : public testing::TestWithParam<int> {};

TEST_P(EndedBySignal, LeavesNoTrace) {
  const fs::path folder = child::scratchFolder("summary-signal");
  writeFile(folder / "big.log", fixture::makeLog(fixture::steadyWith(200000, events)).text);
  writeFile(folder / "good.svg", "<svg/>\n");
  writeFile(folder / "old.csv", "old\n");
  std::vector<std::string> arguments = {"--svg",   "good.svg", "--csv",
                                        "old.csv", "--json",   "new.json"};
  arguments.insert(arguments.end(), 200, "big.log");
  // SIGQUIT's default action would leave a core dump of its own.
  const rlimit noCore{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  // Once a log's worth is read: the outputs' temporary files are open, the CSV's being written.
  const ToolRun run = interrupted(folder, arguments, fs::file_size(folder / "big.log"), GetParam());
  EXPECT_EQ(run.status, 128 + GetParam()) << run.err;
  EXPECT_EQ(report::readFile((folder / "good.svg").string()), "<svg/>\n");
  EXPECT_EQ(report::readFile((folder / "old.csv").string()), "old\n");
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"big.log", "good.svg", "old.csv", "stderr.txt",
                                            "stdout.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGHUP, SIGPIPE, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A reader that closes the pipe ends the summary as SIGPIPE ends a program, with nothing left.
TEST(SummaryTool, AReaderThatClosedThePipeLeavesNoTrace) {
  const fs::path folder = child::scratchFolder("summary-closed-pipe");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t summary = fork();
  if (summary == 0) {
    dup2(ends[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(folder.c_str()) == 0) {
      execl(VBLANK_SUMMARY_PATH, VBLANK_SUMMARY_PATH, "run.txt", "--json", "out.json", "--svg",
            "out.svg", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "only run.txt";
}

// Past the user's limit on a file's size, writing an output fails as any write does.
TEST(SummaryTool, AnOutputPastTheFileSizeLimitFailsItsWrite) {
  const fs::path folder = child::scratchFolder("summary-file-size");
  writeFile(folder / "big.log", fixture::makeLog(fixture::steadyWith(200000, events)).text);
  // 100 blocks of 512 bytes, far less than the CSV of 200,000 passes.
  const ToolRun run = runShell(
      "ulimit -f 100 && exec " + std::string(VBLANK_SUMMARY_PATH) + " big.log --csv out.csv",
      folder);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "vblank-summary: writing out.csv failed: File too large\n"))
      << run.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3)
      << "only big.log and the run's own output";
}

// Where one output's folder goes during the run, no output is put in place: a failed run
// replaces none.
TEST(SummaryTool, AnOutputWhoseFolderWentLeavesEveryOtherAsItWas) {
  const fs::path folder = child::scratchFolder("summary-folder-gone");
  fs::create_directory(folder / "sub");
  ASSERT_EQ(mkfifo((folder / "input").c_str(), 0600), 0);
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  const pid_t summary = child::start(
      {{"/bin/sh", "-c",
        "exec " + std::string(VBLANK_SUMMARY_PATH) + " --json sub/out.json --svg out.svg < input"},
       {},
       folder.string()},
      output);
  std::ofstream input(folder / "input", std::ios::binary);
  // Once the JSON's temporary file is made, its folder goes.
  const auto made = [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "sub")) {
      if (entry.path().filename().string().starts_with("out.json.")) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(child::waitUntil(made, 60));
  fs::remove_all(folder / "sub");
  input << fixture::makeLog(fixture::steadyWith(600, events)).text;
  input.close();
  int status = 0;
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(report::readFile(output.stderrPath), "cannot write sub/out.json"))
      << report::readFile(output.stderrPath);
  EXPECT_FALSE(fs::exists(folder / "out.svg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3)
      << "only the input and the run's own output";
}

// Where an output cannot be put in place once every one is whole (its target made a folder
// meanwhile), those put in place before it are put back as they were: a failed run replaces none.
TEST(SummaryTool, PutsBackEveryOutputWhereOneCannotBePutInPlace) {
  const fs::path folder = child::scratchFolder("summary-put-back");
  writeFile(folder / "old.svg", "<svg/>\n");
  ASSERT_EQ(mkfifo((folder / "input").c_str(), 0600), 0);
  const child::Output output{(folder / "stdout.txt").string(), (folder / "stderr.txt").string()};
  // The CSV is put in place before the picture, and the picture before the JSON.
  const pid_t summary = child::start({{"/bin/sh", "-c",
                                       "exec " + std::string(VBLANK_SUMMARY_PATH) +
                                           " --csv new.csv --svg old.svg --json out.json < input"},
                                      {},
                                      folder.string()},
                                     output);
  std::ofstream input(folder / "input", std::ios::binary);
  const auto made = [&] {
    std::size_t temporary = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      temporary += entry.path().extension().string().size() == 7 ? 1U : 0U;
    }
    return temporary == 3;
  };
  EXPECT_TRUE(child::waitUntil(made, 60));
  fs::create_directory(folder / "out.json");
  writeFile(folder / "out.json" / "kept.txt", "kept\n");
  input << fixture::makeLog(fixture::steadyWith(600, events)).text;
  input.close();
  int status = 0;
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(unwrapped(report::readFile(output.stderrPath)), "cannot write out.json"))
      << report::readFile(output.stderrPath);
  EXPECT_EQ(report::readFile((folder / "old.svg").string()), "<svg/>\n");
  EXPECT_FALSE(fs::exists(folder / "new.csv"));
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"input", "old.svg", "out.json", "stderr.txt", "stdout.txt"}));
}

// Reading a stream, Ctrl+C is how it ends, with or without --live: the summary and the outputs
// follow, and the line the interrupt cut is not taken for a fault of the log.
TEST(SummaryTool, CtrlCEndsAStreamAndTheSummaryFollows) {
  const fs::path folder = child::scratchFolder("summary-stream");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const Pipeline pipeline = startPipeline(
      folder, {"/bin/sh", "-c", "cat run.txt; printf 'Adjustment is: 1'; exec sleep 60"},
      {"--svg", "run.svg"}, {});
  // Interrupted once it has read all that was written and waits for more: the producer is at its
  // last command, the pipe is empty and the summary sleeps (on its read).
  const auto waitsForMore = [&] {
    int unread = 0;
    const std::string summaryState = processFile(pipeline.summary, "stat");
    return processFile(pipeline.producer, "comm") == "sleep\n" &&
           ioctl(pipeline.unread, FIONREAD, &unread) == 0 && unread == 0 &&
           summaryState.substr(summaryState.rfind(')') + 1, 3) == " S ";
  };
  EXPECT_TRUE(child::waitUntil(waitsForMore, 60));
  const int status = interruptPipeline(pipeline);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string out = report::readFile((folder / "summary.txt").string());
  EXPECT_TRUE(contains(out, "101 report lines from standard input\n")) << out;
  EXPECT_EQ(report::readFile((folder / "errors.txt").string()),
            "vblank-summary: interrupted; the input ended there\n");
  EXPECT_TRUE(fs::exists(folder / "run.svg"));
}

// A name in any encoding, here Latin-1, and figures at the ends of 64 bits: the picture is
// still a document that a renderer opens.
TEST(SummaryTool, DrawsAValidPictureOfAnyNameFiguresAndNotes) {
  const fs::path folder = child::scratchFolder("summary-extreme");
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  const std::string min = std::to_string(std::numeric_limits<std::int64_t>::min());
  writeFile(folder /
                "gr\xF6\xDF"
                "e.log",
            std::string("vblank-probe: ") +
                "\x1B]0;title\x07 \xC2\x9B"
                "2J gr\xF6\xDF"
                "e\n" +
                "Adjustment is: " + min + ", dwm flush interval: " + max + ", vsync interval " +
                min + "\nAdjustment is: " + max + ", dwm flush interval: " + min +
                ", vsync interval " + max + "\nAdjustment is: 0, dwm flush interval: " + max +
                ", vsync interval " + max +
                "\nAdjustment is: -5, dwm flush interval: -16666, "
                "vsync interval -1000000\n");
  const ToolRun run = runSummary({"gr\xF6\xDF"
                                  "e.log",
                                  "--svg", "x.svg", "--json", "x.json"},
                                 folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out,
                       "4 report lines from gr\xEF\xBF\xBD\xEF\xBF\xBD"
                       "e.log\n"))
      << run.out;
  // A note's text is shown with nothing a terminal takes as an escape, nor a JSON reader rejects.
  const std::string shownNote =
      "\xEF\xBF\xBD]0;title\xEF\xBF\xBD \xEF\xBF\xBD"
      "2J gr\xEF\xBF\xBD\xEF\xBF\xBD"
      "e";
  EXPECT_TRUE(contains(run.out, "  line 1: " + shownNote + " (the pass after it")) << run.out;
  const auto json = nlohmann::json::parse(report::readFile((folder / "x.json").string()));
  EXPECT_EQ(json["notes"][0]["text"], shownNote);
  const std::string svg = report::readFile((folder / "x.svg").string());
  EXPECT_FALSE(contains(svg, "nan") || contains(svg, "inf")) << svg;
  const ToolRun render = runCommand({RSVG_CONVERT_PATH, "-o", "x.png", "x.svg"}, folder);
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "");
}

// The JSON holds what the text shows, in the documented shape.
TEST(SummaryTool, WritesJsonThatAgreesWithTheText) {
  const fs::path folder = child::scratchFolder("summary-json");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  const ToolRun run = runSummary({"run.txt", "--json", "run.json"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
  EXPECT_EQ(json["version"], 2);
  EXPECT_EQ(json["inputs"], nlohmann::json::parse(
                                R"([{"name": "run.txt", "report_lines": 601, "bad_lines": 0,
                                     "runs": 1, "under_way": false, "notes": 0,
                                     "measured": null, "discarded_frames": 0}])"));
  EXPECT_NEAR(json["frame_us"].get<double>(), 16667.5, 0.01);
  EXPECT_EQ(json["refresh_varies"], false);
  EXPECT_NEAR(json["refresh_hz"].get<double>(), 1e6 / 16667, 1e-9);
  // 598 passes of a frame, one late pass of 1.5 frames and one skip of two frames.
  const double seconds = (598 * 16667.0 + 25002 + 33334) / 1e6;
  EXPECT_NEAR(json["duration_s"].get<double>(), seconds, 1e-9);
  EXPECT_NEAR(json["fps"]["average"].get<double>(), 600 / seconds, 1e-9);
  EXPECT_NEAR(json["fps"]["low_1pct"].get<double>(), 6e6 / (33334 + 25002 + 4 * 16667), 1e-9);
  EXPECT_NEAR(json["fps"]["low_0_1pct"].get<double>(), 1e6 / 33334, 1e-9);
  // The lows are the slowest passes' frame rate; the p99 and p99.9 flush intervals' rate is apart.
  EXPECT_NEAR(json["fps"]["at_p99_flush"].get<double>(), 1e6 / 16667, 1e-9);
  EXPECT_NEAR(json["fps"]["at_p99_9_flush"].get<double>(), 1e6 / 33334, 1e-9);
  for (const char* figure : {"adjustment_us", "flush_interval_us", "vsync_interval_us"}) {
    for (const char* key :
         {"count", "min", "p50", "p90", "p99", "p99_9", "max", "mean", "stddev", "exact"}) {
      EXPECT_TRUE(json["figures"][figure].contains(key)) << figure << " " << key;
    }
    EXPECT_EQ(json["figures"][figure]["exact"], true);
  }
  EXPECT_EQ(json["figures"]["flush_interval_us"]["count"], 600);
  EXPECT_EQ(json["figures"]["flush_interval_us"]["max"], 33334);
  const auto at = [](std::uint64_t line) { return nlohmann::json{{"input", 0}, {"line", line}}; };
  // Each event's passes as episodes: the two skips, ten passes apart, make one.
  const auto episode = [&](double start, double length, std::uint64_t line, std::uint64_t passes,
                           std::int64_t worst) {
    return nlohmann::json{
        {"run", 1},         {"start_s", start},  {"length_s", length}, {"first_line", at(line)},
        {"passes", passes}, {"worst_us", worst}, {"rule", false}};
  };
  EXPECT_EQ(json["events"]["repeated"],
            (nlohmann::json{{"count", 1},
                            {"lines", nlohmann::json::array({at(10)})},
                            {"episodes", {episode(8 * 16667 / 1e6, 16667 / 1e6, 10, 1, 16667)}},
                            {"episodes_left_out", 0}}));
  EXPECT_EQ(json["events"]["skipped"],
            (nlohmann::json{
                {"count", 2},
                {"threshold_us", 25002},
                {"blanks", 3},
                {"lines", nlohmann::json::array({at(40), at(50)})},
                {"episodes", {episode(38 * 16667 / 1e6, (33334 + 10 * 16667) / 1e6, 40, 2, 50001)}},
                {"episodes_left_out", 0}}));
  EXPECT_EQ(json["events"]["late"]["lines"], nlohmann::json::array({at(40), at(60)}));
  EXPECT_EQ(json["events"]["backwards"]["count"], 0);
  EXPECT_EQ(json["limits"], nlohmann::json::parse(R"({"passed": true, "exceeded": []})"));

  // The text shows the same figures.
  const ToolRun text = runSummary({"run.txt"}, folder);
  EXPECT_TRUE(contains(text.out, "Refresh rate: 60.00 Hz (a frame of 16667.5 us)"));
  EXPECT_TRUE(contains(text.out, "0:00:10.0 ")) << text.out;
}

// The refresh rate has the digits its range supports, and the range holds the true rate: of a
// 10 MHz counter's ticks, each interval truncated to a microsecond as the probe writes them, and
// of an X server's blanks, stamped in whole microseconds.
TEST(SummaryTool, GivesTheRefreshRateWithTheDigitsItHas) {
  struct Case {
    const char* name;
    double hz;
    std::int64_t frequency;  // of the counter whose ticks the blanks fall on
    const char* shown;
  };
  const fs::path folder = child::scratchFolder("summary-refresh-digits");
  for (const Case& display : {Case{"a 10 MHz counter at 60 Hz", 60, 10000000, "60.00 Hz"},
                              Case{"a 10 MHz counter at 144 Hz", 144, 10000000, "144.0 Hz"},
                              Case{"an X server at 60 Hz", 60, 1000000, "60.00 Hz"},
                              Case{"an X server at 144 Hz", 144, 1000000, "144.0 Hz"}}) {
    SCOPED_TRACE(display.name);
    timing::CarriedValues carried{display.frequency, 0, 0};
    std::string log;
    const double start = 1000.0 * static_cast<double>(display.frequency);
    for (int pass = 0; pass <= 6000; ++pass) {
      const auto blank = static_cast<std::uint64_t>(
          std::llround(start + pass * static_cast<double>(display.frequency) / display.hz));
      const auto now = static_cast<std::int64_t>(blank) + display.frequency / 1000;
      const timing::PassFigures figures = timing::stepPass(now, blank, carried);
      log += fixture::reportLine(figures.adjustment, figures.flushInterval, figures.vblankInterval);
    }
    writeFile(folder / "run.txt", log);
    const ToolRun run = runSummary({"run.txt", "--json", "run.json"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, std::string("Refresh rate: ") + display.shown + " (a frame of"))
        << run.out;
    const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
    const double least = json["refresh_hz_bounds"][0].get<double>();
    const double most = json["refresh_hz_bounds"][1].get<double>();
    // Within the microsecond that the run's first and last blanks were stamped to.
    const double stampedTo = display.hz * 1e-6 / 40;
    EXPECT_LE(least, display.hz + stampedTo);
    EXPECT_GE(most, display.hz - stampedTo);
    EXPECT_DOUBLE_EQ(json["refresh_hz_midpoint"].get<double>(), (least + most) / 2);
  }
}

// A fixed 60 Hz log whose compositor stamped 6 % of its blanks 5 ms off gives the refresh line and
// the late and skipped passes of the same log unstamped, of a 10 MHz counter and of an X server,
// read from a file or from a pipe.
TEST(SummaryTool, JudgesAFixedLogWithBlanksStampedOffAsTheSameLogUnstamped) {
  const fs::path folder = child::scratchFolder("summary-stamped");
  for (const std::int64_t frequency : {std::int64_t{10000000}, std::int64_t{1000000}}) {
    SCOPED_TRACE(frequency);
    fixture::DisplayRun run{.seed = 9,
                            .frequency = frequency,
                            .stampedShare = 0.06,
                            .skipEvery = 900,
                            .lateEvery = 400};
    writeFile(folder / "stamped.txt", fixture::displayRunLog(run).text);
    run.stampedShare = 0;
    writeFile(folder / "steady.txt", fixture::displayRunLog(run).text);
    // The refresh line and the pacing events' lines.
    const auto judged = [](const std::string& text) {
      std::string lines;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) {
        if (contains(line, "Refresh rate") || contains(line, "skipped vertical blanks") ||
            contains(line, "late passes") || contains(line, "first at lines")) {
          lines += line + "\n";
        }
      }
      return lines;
    };
    const ToolRun stamped = runSummary({"stamped.txt"}, folder);
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    const ToolRun steady = runSummary({"steady.txt"}, folder);
    ASSERT_EQ(steady.status, 0) << steady.err;
    EXPECT_TRUE(contains(steady.out, "Refresh rate: 60.00 Hz (a frame of")) << steady.out;
    EXPECT_TRUE(contains(steady.out, " 20 blanks skipped")) << steady.out;
    EXPECT_EQ(judged(stamped.out), judged(steady.out));
    const ToolRun piped = runShell(std::string("cat stamped.txt | ") + VBLANK_SUMMARY_PATH, folder);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(judged(piped.out), judged(steady.out));
  }
}

// A drop to half the rate for five minutes is one episode, not 9,000 events; a log in which
// repeated blanks are the rule has one episode of them, said so, and its late passes apart; the
// longest pass is named with its line and its time in the run.
TEST(SummaryTool, TellsEpisodesAndTheWorstPasses) {
  const fs::path folder = child::scratchFolder("summary-episodes");
  std::string halfRate = fixture::reportLine(57, 3806066723 + 57, 3806066723);
  std::string wine = halfRate;
  for (int i = 0; i < 36000; ++i) {
    const bool slow = i >= 18000 && i < 27000;
    halfRate += fixture::reportLine(40, slow ? 33334 : 16667, slow ? 33334 : 16667);
    wine += fixture::reportLine(40, i == 20000 ? 2016614 : 16667, i % 2 == 0 ? 33334 : 0);
  }
  writeFile(folder / "half.txt", halfRate);
  writeFile(folder / "wine.txt", wine);
  const ToolRun half = runSummary({"half.txt", "--json", "half.json"}, folder);
  ASSERT_EQ(half.status, 0) << half.err;
  // The text as words, wherever its lines wrap.
  const auto words = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
  };
  EXPECT_TRUE(contains(words(half.out),
                       "late passes (flush interval >= 25002 us) 9000 in 1 episode: 0:05:00.0 for "
                       "5.0 min, 9000 passes late, worst 33.3 ms, from line 18002 "))
      << half.out;
  const auto json = nlohmann::json::parse(report::readFile((folder / "half.json").string()));
  EXPECT_EQ(json["events"]["late"]["episodes"],
            nlohmann::json::parse(R"([{"run": 1, "start_s": 300.006, "length_s": 300.006,
                                        "first_line": {"input": 0, "line": 18002}, "passes": 9000,
                                        "worst_us": 33334, "rule": false}])"));
  EXPECT_EQ(json["events"]["late"]["episodes_left_out"], 0);
  EXPECT_EQ(json["worst_passes"].size(), 10U);
  EXPECT_EQ(json["worst_passes"][0],
            nlohmann::json::parse(R"({"flush_interval_us": 33334, "input": 0, "line": 18002,
                                      "run": 1, "start_s": 300.006, "held_up": false})"));

  const ToolRun repeated = runSummary({"wine.txt", "--json", "wine.json"}, folder);
  ASSERT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_TRUE(contains(words(repeated.out),
                       "repeated vertical blanks (vsync interval 0) 18000 the rule here: one "
                       "episode, 0:00:00.0 for 10.0 min, 18000 passes repeating a blank"))
      << repeated.out;
  EXPECT_TRUE(contains(repeated.out,
                       "Longest flush interval: 2016614 us at line 20002, "
                       "0:05:33.3 into its run"))
      << repeated.out;
  const auto wineJson = nlohmann::json::parse(report::readFile((folder / "wine.json").string()));
  EXPECT_EQ(wineJson["events"]["repeated"]["episodes"].size(), 1U);
  EXPECT_EQ(wineJson["events"]["repeated"]["episodes"][0]["rule"], true);
  EXPECT_EQ(wineJson["events"]["late"]["count"], 1);
  EXPECT_EQ(wineJson["events"]["late"]["episodes"][0]["first_line"]["line"], 20002);
}

TEST(SummaryTool, WritesJsonAloneToStandardOutputAndIntegersExactly) {
  const fs::path folder = child::scratchFolder("summary-json-stdout");
  // 2^53 + 1 is the first integer a double cannot hold; an origin-only run has no rates.
  writeFile(folder / "run.txt",
            "Adjustment is: 9007199254740993, dwm flush interval: 9007199254740998, vsync "
            "interval 5\n");
  const ToolRun run = runSummary({"run.txt", "--json", "-"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["figures"]["adjustment_us"]["max"].get<std::int64_t>(), 9007199254740993);
  EXPECT_TRUE(json["refresh_hz"].is_null());
  EXPECT_TRUE(json["frame_us"].is_null());
  EXPECT_TRUE(json["fps"]["average"].is_null());
  EXPECT_TRUE(json["figures"]["flush_interval_us"]["p50"].is_null());
}

// Limits make the run fail for CI with status 3, and the outputs are still written; an input
// that cannot be read is status 1 all the same.
struct LimitCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string message;
  friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }
};

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, SetTheExitStatus) {
  const fs::path folder = child::scratchFolder("summary-limits");
  // One repeated blank, two skips and two late passes.
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  std::vector<std::string> arguments = {"run.txt", "--svg", "run.svg"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ToolRun run = runSummary(arguments, folder);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_TRUE(contains(run.err, GetParam().message)) << run.err;
  // With a summary, the outputs are written, limits or not.
  EXPECT_EQ(fs::exists(folder / "run.svg"), GetParam().status == 0 || GetParam().status == 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    testing::Values(
        LimitCase{"None", {}, 0, ""},
        // A passing gate says what it checked.
        LimitCase{"AllKept",
                  {"--max-late", "2", "--max-skipped", "2", "--max-repeated", "1",
                   "--max-p99-flush", "25001"},
                  0,
                  "vblank-summary: --max-late 2: passed, 2 late passes\n"
                  "vblank-summary: --max-skipped 2: passed, 2 skipped vertical blanks\n"
                  "vblank-summary: --max-repeated 1: passed, 1 repeated vertical blank\n"
                  "vblank-summary: --max-p99-flush 25001us: passed, flush interval p99 16667 us\n"},
        LimitCase{"Late",
                  {"--max-late", "1"},
                  3,
                  "vblank-summary: limit exceeded: late passes 2, at most 1 (--max-late)"},
        LimitCase{"Skipped", {"--max-skipped", "0"}, 3, "skipped vertical blanks 2, at most 0"},
        LimitCase{"Repeated", {"--max-repeated", "0"}, 3, "repeated vertical blanks 1, at most 0"},
        LimitCase{"P99Flush",
                  {"--max-p99-flush", "16666"},
                  3,
                  "flush interval p99 (us) 16667, at most 16666 (--max-p99-flush)"},
        LimitCase{"P99FlushInMilliseconds",
                  {"--max-p99-flush", "16.666ms"},
                  3,
                  "flush interval p99 (us) 16667, at most 16666 (--max-p99-flush)"},
        LimitCase{"P99FlushInSecondsKept", {"--max-p99-flush", "0.016667s"}, 0, ""},
        LimitCase{"P99FlushInMicroseconds", {"--max-p99-flush", "16667us"}, 0, ""},
        LimitCase{"P99FlushNotWholeMicroseconds",
                  {"--max-p99-flush", "16.6667ms"},
                  2,
                  "vblank-summary: --max-p99-flush needs a whole number of microseconds such as "
                  "16700, 16700us, 16.7ms or 0.02s, not 16.6667ms"},
        LimitCase{"P99FlushNotANumber", {"--max-p99-flush", "1e3us"}, 2, "not 1e3us"},
        LimitCase{"P99FlushPastAnyCount",
                  {"--max-p99-flush", "9223372036854775808"},
                  2,
                  "not 9223372036854775808"},
        LimitCase{
            "InputFailureWins", {"--max-late", "0", "no-such.txt"}, 1, "cannot open no-such.txt"},
        LimitCase{"NotACount",
                  {"--max-late", "-1"},
                  2,
                  "vblank-summary: --max-late needs a whole number of 0 or more, not -1"}),
    [](const auto& info) { return info.param.name; });

// A pass's line for each (flush interval, vsync interval), with an adjustment of 500 us.
std::string passesOf(const std::vector<std::pair<std::int64_t, std::int64_t>>& passes) {
  std::string log;
  for (const auto& [flush, vblank] : passes) {
    log += fixture::reportLine(500, flush, vblank);
  }
  return log;
}

// Run at a terminal with nothing piped in, the summary says at once what it waits for, and how
// to end it, rather than waiting without a word.
TEST(SummaryTool, SaysWhatItReadsFromATerminal) {
  const fs::path folder = child::scratchFolder("summary-terminal");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string typed = ptsname(terminal);
  const std::string errors = (folder / "errors.txt").string();
  const pid_t summary = fork();
  if (summary == 0) {
    setsid();
    const int input = open(typed.c_str(), O_RDWR);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open((folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input >= 0 && err >= 0 && out >= 0) {
      dup2(input, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execl(VBLANK_SUMMARY_PATH, VBLANK_SUMMARY_PATH, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  const std::string said =
      "vblank-summary: reading the probe's report lines from standard input; end it with Ctrl+D, "
      "or pipe the probe in: vblank-probe | vblank-summary\n";
  EXPECT_TRUE(child::waitUntil([&] { return unwrapped(report::readFile(errors)) == said; }, 60))
      << report::readFile(errors);
  // Ctrl+D at a line's start ends the input.
  EXPECT_EQ(write(terminal, "\x04", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(summary, &status, 0), summary);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(unwrapped(report::readFile(errors)),
            said + "vblank-summary: no report lines were read\n");
}

// Every command-line error is said in the summary's words, within 80 columns, naming the option
// that was wrong, with status 2: the command-line library's own as well.
TEST(SummaryTool, SaysEachCommandLineErrorInItsOwnWords) {
  const fs::path folder = child::scratchFolder("summary-usage");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(100, events)).text);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"run.txt", "--max-late"}, "--max-late"},
      {{"run.txt", "--max-late", "many"}, "--max-late"},
      {{"run.txt", "--max-late", "1", "--max-late", "2"}, "--max-late"},
      {{"run.txt", "--max-held-up", "-1"}, "--max-held-up"},
      {{"run.txt", "--svg"}, "--svg"},
      {{"run.txt", "--max-p99-flush", "1.23456ms"}, "--max-p99-flush"},
      {{"run.txt", "--stretch", "0s"}, "--stretch"},
      {{"run.txt", "--stop-after", "soon"}, "--stop-after"},
      {{"run.txt", "--from", "5s", "--to", "5s"}, "--from"},
      {{"run.txt", "--compare"}, "--compare"},
      {{"run.txt", "--csv", ""}, "--csv"},
  };
  for (const auto& [arguments, option] : cases) {
    SCOPED_TRACE(arguments.back());
    const ToolRun run = runSummary(arguments, folder);
    EXPECT_EQ(run.status, 2) << run.rawErr;
    EXPECT_TRUE(run.rawErr.starts_with("vblank-summary: ")) << run.rawErr;
    EXPECT_TRUE(contains(run.err, option)) << run.rawErr;
    std::istringstream lines(run.rawErr);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80U) << line;
      EXPECT_TRUE(line.starts_with("vblank-summary: ") || line.starts_with("  ")) << line;
    }
    for (const char* foreign : {"The following", "required", "Run with"}) {
      EXPECT_FALSE(contains(run.err, foreign)) << run.rawErr;
    }
  }
}

// A log of a run: its first line, then a pass for each (flush interval, vsync interval).
std::string runOf(const std::vector<std::pair<std::int64_t, std::int64_t>>& passes) {
  return fixture::reportLine(500, 9000000500, 9000000000) + passesOf(passes);
}

// A note that writing the report blocked, with `wait` as it states the wait.
std::string blockedNote(const std::string& wait) {
  return std::string(timing::notePrefix) + timing::blockedWriteNote + wait +
         timing::blockedWriteNoteEnd + "\n";
}

std::vector<std::pair<std::int64_t, std::int64_t>> repeated(
    std::size_t times, std::pair<std::int64_t, std::int64_t> pass) {
  return std::vector<std::pair<std::int64_t, std::int64_t>>(times, pass);
}

std::vector<std::pair<std::int64_t, std::int64_t>> joined(
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> parts) {
  std::vector<std::pair<std::int64_t, std::int64_t>> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A run at 60 Hz with `between` in its middle.
std::string steadyAround(const std::string& between) {
  return runOf(repeated(200, {16667, 16667})) + between + passesOf(repeated(200, {16667, 16667}));
}

// `times` times a note that `wait` held the report up and a pass of `flush` after it.
std::string heldUpPasses(std::size_t times, const std::string& wait, std::int64_t flush) {
  std::string log;
  for (std::size_t i = 0; i < times; ++i) {
    log += blockedNote(wait) + passesOf({{flush, flush}});
  }
  return log;
}

const std::string readerBehind = "the reader could not keep up";

// A verdict that has nothing to be judged by fails, as a limit exceeded does, and says why.
struct UnjudgedCase {
  std::string name;
  std::string log;
  std::vector<std::string> arguments;
  std::vector<std::string> unjudged;  // the options that cannot be judged, each with why
  std::vector<std::string> exceeded;  // those exceeded
};

class VerdictsThatCannotBeJudged : public testing::TestWithParam<UnjudgedCase> {};

TEST_P(VerdictsThatCannotBeJudged, Fail) {
  const UnjudgedCase& c = GetParam();
  const fs::path folder = child::scratchFolder("summary-unjudged");
  writeFile(folder / "run.txt", c.log);
  std::vector<std::string> arguments = {"run.txt", "--json", "run.json"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ToolRun run = runSummary(arguments, folder);
  EXPECT_EQ(run.status, c.unjudged.empty() && c.exceeded.empty() ? 0 : 3) << run.err;
  const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
  EXPECT_EQ(json["limits"]["passed"], c.unjudged.empty() && c.exceeded.empty());
  std::vector<std::string> unjudged;
  std::vector<std::string> exceeded;
  for (const auto& limit : json["limits"]["exceeded"]) {
    if (limit["value"].is_null()) {
      unjudged.push_back(limit["limit"].get<std::string>() + ": " +
                         limit["unjudged"].get<std::string>());
      EXPECT_TRUE(contains(
          run.err, "vblank-summary: --" + unjudged.back().substr(0, unjudged.back().find(':')) +
                       " cannot be judged: " + limit["unjudged"].get<std::string>()))
          << run.err;
      EXPECT_TRUE(contains(run.out, "cannot be judged")) << run.out;
    } else {
      exceeded.push_back(limit["limit"].get<std::string>());
    }
  }
  EXPECT_EQ(unjudged, c.unjudged);
  EXPECT_EQ(exceeded, c.exceeded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictsThatCannotBeJudged,
    testing::Values(
        // A flush that does not wait, with three stalls of 2 s, and no blank that moved.
        UnjudgedCase{"NoVerticalBlankMoved",
                     runOf(joined({repeated(100, {1000, 0}), repeated(3, {2000000, 0}),
                                   repeated(100, {1000, 0})})),
                     {"--max-late", "0", "--max-skipped", "0", "--max-repeated", "1000"},
                     {"max-late: no vertical blank moved", "max-skipped: no vertical blank moved"},
                     {}},
        UnjudgedCase{"OneLine",
                     runOf({}),
                     {"--max-p99-flush", "1", "--max-late", "0", "--max-repeated", "0"},
                     {"max-late: no pass-to-pass interval was read",
                      "max-repeated: no pass-to-pass interval was read",
                      "max-p99-flush: no pass-to-pass interval was read"},
                     {}},
        // Mostly repeated blanks, as Wine gives: the blanks that move set the frame.
        UnjudgedCase{"MostlyRepeated",
                     runOf(joined({repeated(300, {16667, 0}), repeated(100, {16667, 16667}),
                                   repeated(3, {2000000, 2000002})})),
                     {"--max-late", "0", "--max-skipped", "0"},
                     {},
                     {"max-late", "max-skipped"}},
        // The probe's own note explains the pass after it: the wait it states and a frame.
        UnjudgedCase{"HeldUpAsTheNoteSays",
                     steadyAround(heldUpPasses(1, "51", 60000)),
                     {"--max-late", "0", "--max-skipped", "0", "--max-held-up", "1"},
                     {},
                     {}},
        UnjudgedCase{"HeldUpPastItsLimit",
                     steadyAround(heldUpPasses(2, "51", 60000)),
                     {"--max-late", "0", "--max-held-up", "1"},
                     {},
                     {"max-held-up"}},
        // A note cannot excuse more than the wait it states, nor a wait it does not state.
        UnjudgedCase{"ForgedNote",
                     steadyAround(heldUpPasses(1, "51", 5000000)),
                     {"--max-late", "0", "--max-skipped", "0"},
                     {},
                     {"max-late", "max-skipped"}},
        UnjudgedCase{"GarbledNote",
                     steadyAround(heldUpPasses(1, "banana", 5000000)),
                     {"--max-late", "0", "--max-skipped", "0", "--max-held-up", "0"},
                     {},
                     {"max-late", "max-skipped"}},
        // Held up this often, the reader's waits hide the compositor's.
        UnjudgedCase{"ReaderCouldNotKeepUp",
                     runOf(repeated(1, {16667, 16667})) + heldUpPasses(1000, "500", 500000),
                     {"--max-late", "0", "--max-skipped", "0", "--max-p99-flush", "17ms"},
                     {"max-late: " + readerBehind, "max-skipped: " + readerBehind,
                      "max-p99-flush: " + readerBehind},
                     {}},
        UnjudgedCase{"VaryingRefresh",
                     runOf(joined({repeated(100, {7000, 7000}), repeated(100, {11000, 11000}),
                                   repeated(100, {16000, 16000}), repeated(2, {40000, 40000})})),
                     {"--max-skipped", "1000", "--max-late", "1"},
                     {"max-skipped: the refresh rate varies"},
                     {"max-late"}}),
    [](const auto& info) { return info.param.name; });

// A held-up pass is judged alike in every output: the 5 s pass after a note stating 51 ms is late
// in the text, in its stretch, on the picture's columns and in the page's data, and the pass of
// 60 ms after another such note is not, anywhere.
TEST(SummaryTool, JudgesAHeldUpPassAlikeInEveryOutput) {
  const fs::path folder = child::scratchFolder("summary-held-up-alike");
  writeFile(folder / "held.txt",
            steadyAround(heldUpPasses(1, "51", 60000) + passesOf(repeated(200, {16667, 16667})) +
                         heldUpPasses(1, "51", 5000000)));
  const ToolRun run = runSummary({"held.txt", "--stretch", "run", "--json", "held.json", "--svg",
                                  "held.svg", "--html", "held.html"},
                                 folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex("late passes \\(flush interval >= 25002 us\\) +1  at line 405\n")))
      << run.out;
  // The one stretch's row: 602 passes, 1 late, 1 skipped, none repeated.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n   1  0:00:00 +602 .* 1 +1 +0\n")))
      << run.out;
  const auto json = nlohmann::json::parse(report::readFile((folder / "held.json").string()));
  EXPECT_EQ(json["events"]["late"]["count"], 1);
  EXPECT_EQ(json["events"]["held_up"]["count"], 1);
  EXPECT_EQ(json["stretches"][0]["late"], 1);
  EXPECT_EQ(json["stretches"][0]["skipped"], 1);
  // The columns' marks add up to the same, and name the pass.
  const std::string svg = report::readFile((folder / "held.svg").string());
  std::uint64_t marked = 0;
  const std::regex lateColumn("late passes: ([0-9]+)( \\([^)]*\\), the first at line ([0-9]+))?");
  for (auto at = std::sregex_iterator(svg.begin(), svg.end(), lateColumn);
       at != std::sregex_iterator(); ++at) {
    marked += std::stoull((*at)[1].str());
    if ((*at)[3].matched) {
      EXPECT_EQ((*at)[3].str(), "405");
    }
  }
  EXPECT_EQ(marked, 1U);
  // The page's data: both passes held up, the second still late and skipped (1 | 2), the first
  // neither.
  const std::string html = report::readFile((folder / "held.html").string());
  std::smatch events;
  ASSERT_TRUE(std::regex_search(html, events, std::regex("\"held_up_events\": \"([^\"]*)\"")));
  EXPECT_EQ(events[1].str(), "AAM=");
  // The live status line, from a pipe, ends with the same counts.
  const ToolRun live =
      runShell(std::string("cat held.txt | ") + VBLANK_SUMMARY_PATH + " --live", folder);
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_TRUE(std::regex_search(live.err, std::regex("skipped 1  late 1\n$"))) << live.err;
}

// A gate for CI: the input ends after so much data, as Ctrl+C on a stream would end it.
TEST(SummaryTool, StopsAfterTheDataItWasAskedFor) {
  const fs::path folder = child::scratchFolder("summary-stop");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, {})).text);
  const ToolRun run =
      runShell(std::string(VBLANK_SUMMARY_PATH) + " --stop-after 5s < run.txt", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  // 300 frames of 16667 us are the first 5 s: the origin line and 300 more.
  EXPECT_TRUE(contains(run.out, "301 report lines from standard input\n")) << run.out;
  EXPECT_EQ(run.err, "vblank-summary: stopped after 5s of data, as --stop-after asked\n");
  const ToolRun wrong = runSummary({"run.txt", "--stop-after", "5 minutes"}, folder);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(contains(wrong.err, "--stop-after needs a duration such as 90s")) << wrong.err;
}

// A log cut from the middle begins in a run under way: its first line is a pass like the rest,
// and each line is not taken for a new run, so that --stop-after and --live see its time pass.
TEST(SummaryTool, ReadsALogCutFromTheMiddleAsARunUnderWay) {
  const fs::path folder = child::scratchFolder("summary-under-way");
  writeFile(folder / "run.txt", fixture::makeLog(fixture::steadyWith(600, {})).text);
  const ToolRun cut =
      runShell(std::string("tail -n +100 run.txt | ") + VBLANK_SUMMARY_PATH, folder);
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_TRUE(contains(cut.out, "502 report lines from standard input\n")) << cut.out;
  EXPECT_TRUE(contains(cut.out, "line 1: the input begins in a run already under way")) << cut.out;
  EXPECT_TRUE(contains(cut.out, "count             502             502             502"))
      << cut.out;
  const ToolRun stopped = runShell(
      std::string("tail -n +100 run.txt | ") + VBLANK_SUMMARY_PATH + " --stop-after 3s --live",
      folder);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  // 180 frames of 16667 us are the first 3 s.
  EXPECT_TRUE(contains(stopped.out, "180 report lines from standard input\n")) << stopped.out;
  EXPECT_TRUE(contains(stopped.err, "stopped after 3s of data")) << stopped.err;
  EXPECT_TRUE(contains(stopped.err, "60.00 Hz")) << stopped.err;
}

// At a million passes the picture stays small and a renderer still opens it: it draws a band a
// pixel column, not a point a pass.
TEST(SummaryTool, DrawsAMillionPassesInAPictureOfBoundedSize) {
  const fs::path folder = child::scratchFolder("summary-million");
  std::string log = "Adjustment is: 1, dwm flush interval: 782766667, vsync interval 782766666\n";
  for (int pass = 1; pass < 1000000; ++pass) {
    const bool stall = pass % 100000 == 0;
    const int flush = stall ? 120000 : 16467 + pass % 400;
    const int vsync = stall ? 116669 : pass % 1500 == 0 ? 0 : 16667 - pass % 3 / 2;
    log += "Adjustment is: " + std::to_string(40 + pass % 300) +
           ", dwm flush interval: " + std::to_string(flush) + ", vsync interval " +
           std::to_string(vsync) + "\n";
  }
  writeFile(folder / "million.txt", log);
  const ToolRun run = runSummary({"million.txt", "--svg", "million.svg"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LE(fs::file_size(folder / "million.svg"), 2000000U);
  const std::string svg = report::readFile((folder / "million.svg").string());
  EXPECT_TRUE(contains(svg, "\xE2\x86\x91 120 ms")) << "the stalls are marked at the edge";
  EXPECT_TRUE(contains(svg, "<title>120 ms at line 100001</title>"));
  // Each column's tooltip names its events by count and first line: pass 1500 is on line 1501.
  EXPECT_TRUE(std::regex_search(
      svg,
      std::regex("repeated vertical blanks: 1 \\([0-9.]+ %\\), the first at line 1501</title>")));
  EXPECT_TRUE(std::regex_search(
      svg, std::regex("late passes: 1 \\([0-9.]+ %\\), the first at line 100001\n")));
  const ToolRun render =
      runCommand({RSVG_CONVERT_PATH, "-o", "million.png", "million.svg"}, folder);
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "");
}

// What a pixel column's tooltip says of its passes, as read back from the picture.
struct ColumnSaid {
  std::uint64_t firstLine, lastLine, passes;
  std::uint64_t late, skipped, repeated;
  std::uint64_t firstLate, firstSkipped, firstRepeated;  // 0 where none
  bool about;
};

std::vector<ColumnSaid> columnsSaid(const std::string& svg) {
  const std::string event = "(about )?(\\d+)(?: \\([0-9.]+ %\\), the first at line (\\d+))?";
  const std::regex tooltip(
      "<title>[0-9:.]+, line (\\d+) to line (\\d+): (\\d+) passes\n[^\n]*\n"
      "[^\n]*\n[^\n]*\nlate passes: " +
      event + "\npasses that skipped a vertical blank: " + event +
      "\nrepeated vertical blanks: " + event + "</title>");
  std::vector<ColumnSaid> said;
  const auto number = [](const std::ssub_match& match) {
    return match.matched ? std::stoull(match.str()) : 0U;
  };
  for (auto found = std::sregex_iterator(svg.begin(), svg.end(), tooltip);
       found != std::sregex_iterator(); ++found) {
    const std::smatch& m = *found;
    said.push_back({number(m[1]), number(m[2]), number(m[3]), number(m[5]), number(m[8]),
                    number(m[11]), number(m[6]), number(m[9]), number(m[12]),
                    m[4].matched || m[7].matched || m[10].matched});
  }
  return said;
}

// Every pixel column's counts and first lines, for a threshold the log's end sets, are those
// of its passes counted one by one, whether the log is read from a file in pieces or from a pipe.
TEST(SummaryTool, ColumnsCountTheirEventsExactly) {
  const fs::path folder = child::scratchFolder("summary-columns");
  std::vector<std::array<std::int64_t, 2>> passes;  // flush and vsync interval, from line 2
  std::string log = fixture::reportLine(700, 1000000000, 999999300);
  for (std::uint64_t pass = 1; pass <= 300000; ++pass) {
    std::int64_t flush = 16667 + static_cast<std::int64_t>(pass * 7919 % 41) - 20;
    std::int64_t vsync = pass % 3 == 0 ? 16666 : 16667;
    // Right at the threshold and just below it, and stretches where every pass is late; 20 MB,
    // so that the file is read in pieces.
    flush = pass % 37 == 0 ? 30000 : pass % 101 == 0 ? 24999 : pass % 103 == 0 ? 25000 : flush;
    flush = pass / 1000 % 40 == 7 ? 33333 : flush;
    vsync = pass % 97 == 0 ? 33333 : pass % 89 == 0 ? 0 : vsync;
    passes.push_back({flush, vsync});
    log += fixture::reportLine(700 + static_cast<std::int64_t>(pass % 50), flush, vsync);
  }
  writeFile(folder / "run.txt", log);
  const ToolRun fromFile =
      runSummary({"run.txt", "--svg", "file.svg", "--json", "run.json"}, folder);
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  const ToolRun fromPipe =
      runShell(std::string("cat run.txt | ") + VBLANK_SUMMARY_PATH + " --svg pipe.svg", folder);
  ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
  const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
  const std::int64_t threshold = json["events"]["late"]["threshold_us"];
  ASSERT_EQ(json["events"]["skipped"]["threshold_us"], threshold);

  for (const char* picture : {"file.svg", "pipe.svg"}) {
    const std::vector<ColumnSaid> said = columnsSaid(report::readFile((folder / picture).string()));
    ASSERT_GT(said.size(), 500U) << picture;
    std::uint64_t nextLine = 2;
    for (const ColumnSaid& column : said) {
      ASSERT_EQ(column.firstLine, nextLine) << picture << ": the columns cover every pass in turn";
      ASSERT_EQ(column.passes, column.lastLine - column.firstLine + 1) << picture;
      ColumnSaid counted{column.firstLine, column.lastLine, column.passes, 0, 0, 0, 0, 0, 0, false};
      for (std::uint64_t line = column.firstLine; line <= column.lastLine; ++line) {
        const auto [flush, vsync] = passes[line - 2];
        const auto note = [line](std::uint64_t& count, std::uint64_t& first) {
          first = count++ == 0 ? line : first;
        };
        if (flush >= threshold) {
          note(counted.late, counted.firstLate);
        }
        if (vsync >= threshold) {
          note(counted.skipped, counted.firstSkipped);
        }
        if (vsync == 0) {
          note(counted.repeated, counted.firstRepeated);
        }
      }
      EXPECT_FALSE(column.about) << picture << " from line " << column.firstLine;
      EXPECT_EQ(std::tie(column.late, column.firstLate, column.skipped, column.firstSkipped,
                         column.repeated, column.firstRepeated),
                std::tie(counted.late, counted.firstLate, counted.skipped, counted.firstSkipped,
                         counted.repeated, counted.firstRepeated))
          << picture << " from line " << column.firstLine;
      nextLine = column.lastLine + 1;
    }
    EXPECT_EQ(nextLine, passes.size() + 2) << picture;
  }
}

// --from and --to take the same part of every run: the figures, events and limits are those of
// the parts cut out of the log by hand, each summarised as a run of its own.
TEST(SummaryTool, TakesAPartOfEachRun) {
  const fs::path folder = child::scratchFolder("summary-part");
  // Two runs, the second appended: its first line counts from well past the first's end. The
  // events come in the first second of each, a warm-up that --from 2s leaves out.
  const std::string first = fixture::makeLog(fixture::steadyWith(600, events)).text;
  std::string second = fixture::makeLog(fixture::steadyWith(900, events)).text;
  second = fixture::reportLine(57, 4806066723, 4806066666) + second.substr(second.find('\n') + 1);
  writeFile(folder / "run.txt", first + second);
  std::string cut[2];
  for (int run = 0; run < 2; ++run) {
    std::istringstream lines(run == 0 ? first : second);
    std::string line;
    std::getline(lines, line);
    std::int64_t runMicroseconds = 0;
    while (std::getline(lines, line)) {
      const std::size_t flushAt = line.find("interval: ") + 10;
      const std::int64_t passBegins = runMicroseconds;
      runMicroseconds += std::stoll(line.substr(flushAt));
      if (passBegins >= 2000000 && runMicroseconds <= 5000000) {
        cut[run] += line + "\n";
      }
    }
  }
  writeFile(folder / "part1.txt", cut[0]);
  writeFile(folder / "part2.txt", cut[1]);

  const ToolRun part = runSummary(
      {"run.txt", "--from", "2s", "--to", "5s", "--json", "part.json", "--max-late", "0"}, folder);
  EXPECT_EQ(part.status, 0) << part.err;
  EXPECT_TRUE(contains(part.out, "Taken from 2s to 5s of each run (--from, --to).")) << part.out;
  const ToolRun byHand = runSummary({"part1.txt", "part2.txt", "--json", "by-hand.json"}, folder);
  ASSERT_EQ(byHand.status, 0) << byHand.err;
  const auto taken = nlohmann::json::parse(report::readFile((folder / "part.json").string()));
  const auto expected = nlohmann::json::parse(report::readFile((folder / "by-hand.json").string()));
  EXPECT_EQ(taken["part"], "from 2s to 5s");
  for (const char* key : {"figures", "fps", "jitter_us", "duration_s", "refresh_hz"}) {
    EXPECT_EQ(taken[key], expected[key]) << key;
  }
  for (const char* event : {"late", "skipped", "repeated", "backwards"}) {
    EXPECT_EQ(taken["events"][event]["count"], expected["events"][event]["count"]) << event;
  }
  EXPECT_EQ(taken["events"]["late"]["count"], 0);
  EXPECT_EQ(runSummary({"run.txt", "--max-late", "0"}, folder).status, 3) << "the warm-up is late";
  // A part holds the passes wholly within it, so it is never longer than asked, however its
  // bounds fall between passes; each of the two runs gives one part.
  for (const auto& [from, to, seconds] :
       {std::tuple{"2s", "5s", 3.0}, {"2.005s", "2.1s", 0.095}, {"1.99s", "4.011s", 2.021}}) {
    const ToolRun bounded =
        runSummary({"run.txt", "--from", from, "--to", to, "--json", "bounded.json"}, folder);
    ASSERT_EQ(bounded.status, 0) << bounded.err;
    const auto json = nlohmann::json::parse(report::readFile((folder / "bounded.json").string()));
    EXPECT_LE(json["duration_s"].get<double>(), 2 * seconds) << from << " to " << to;
    EXPECT_GT(json["duration_s"].get<double>(), 2 * (seconds - 0.034)) << from << " to " << to;
  }

  for (const auto& [arguments, status, message] :
       {std::tuple{std::vector<std::string>{"run.txt", "--from", "5s", "--to", "5s"}, 2,
                   "--from 5s is not before --to 5s"},
        std::tuple{std::vector<std::string>{"run.txt", "--from", "1h"}, 1,
                   "no report line is in the part asked for, from 1h to the end of each run"},
        // The run's first line alone, which times no pass.
        std::tuple{std::vector<std::string>{"run.txt", "--to", "10ms"}, 1,
                   "no report line is in the part asked for, from the start to 10ms of each run"},
        std::tuple{std::vector<std::string>{"run.txt", "--to", "soon"}, 2,
                   "--to needs a duration"}}) {
    const ToolRun refused = runSummary(arguments, folder);
    EXPECT_EQ(refused.status, status) << refused.err;
    EXPECT_TRUE(contains(refused.err, message)) << refused.err;
  }
}

// A run has one time: a negative flush interval, the counter gone back, takes none in the run
// time, the CSV's time_s, the stretches or a part, which is never longer than asked.
TEST(SummaryTool, ANegativeIntervalTakesNoTimeAnywhere) {
  const fs::path folder = child::scratchFolder("summary-one-time");
  const auto steady = repeated(3000, {16667, 16667});
  writeFile(folder / "run.txt", runOf(joined({steady, {{-500000, 16667}}, steady})));
  for (const std::string& input : {std::string("run.txt"), std::string("- < run.txt")}) {
    SCOPED_TRACE(input);
    const ToolRun run = runShell(std::string(VBLANK_SUMMARY_PATH) + " --json run.json --csv " +
                                     "run.csv --stretches-csv stretches.csv " + input,
                                 folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
    EXPECT_EQ(json["duration_s"], 6000 * 16667 / 1e6);
    const std::string csv = report::readFile((folder / "run.csv").string());
    const std::string last = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    EXPECT_EQ(last.substr(last.rfind(',') + 1), "100.002000\n") << last;
    double stretched = 0;
    for (const auto& stretch : json["stretches"]) {
      stretched += stretch["duration_s"].get<double>();
    }
    EXPECT_NEAR(stretched, 100.002, 1e-6);
    // The run's last stretch, of 40 s, says its own length, not the minute asked for.
    ASSERT_EQ(json["stretches"].size(), 2U);
    EXPECT_EQ(json["stretches"][0]["length_s"], 60);
    EXPECT_EQ(json["stretches"][1]["length_s"], json["stretches"][1]["duration_s"]);
    // Figures in their shortest exact form.
    EXPECT_TRUE(
        contains(report::readFile((folder / "run.json").string()), "\"duration_s\": 100.002,"));
  }
  for (const auto& [asked, to] : {std::pair{"49.999s", 49.999}, {"50s", 50.0}, {"50.01s", 50.01}}) {
    const ToolRun part = runSummary({"run.txt", "--to", asked, "--json", "part.json"}, folder);
    ASSERT_EQ(part.status, 0) << part.err;
    const auto json = nlohmann::json::parse(report::readFile((folder / "part.json").string()));
    EXPECT_LE(json["duration_s"].get<double>(), to) << to;
    EXPECT_GT(json["duration_s"].get<double>(), to - 0.017) << to;
  }
}

// Each run's stretches add up to it, and each stretch's figures are those of its own lines,
// worked out one by one: the p99 and the 1 % low exactly, for the thresholds of the whole log.
TEST(SummaryTool, BreaksEachRunIntoStretches) {
  const fs::path folder = child::scratchFolder("summary-stretches");
  const std::string log = fixture::longRunLog(200000);
  writeFile(folder / "run.txt", log);
  const ToolRun run = runSummary({"run.txt", "--json", "run.json", "--stretch", "1min"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "Stretches of 1min (--stretch), from each run's start\n"))
      << run.out;
  const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
  const std::int64_t late = json["events"]["late"]["threshold_us"];
  const std::int64_t skipped = json["events"]["skipped"]["threshold_us"];

  // The log's lines from 1: flush and vsync interval, and whether a line starts a run.
  std::vector<std::array<std::int64_t, 2>> lines{{0, 0}};
  std::istringstream text(log);
  for (std::string line; std::getline(text, line);) {
    const std::size_t flushAt = line.find("interval: ") + 10;
    lines.push_back({std::stoll(line.substr(flushAt)),
                     std::stoll(line.substr(line.find("vsync interval ") + 15))});
  }
  const auto startsRun = [&](std::size_t line) { return lines[line][0] >= 1000000000; };
  const auto& stretches = json["stretches"];
  ASSERT_GT(stretches.size(), 50U);
  std::uint64_t passes = 0, lateCount = 0, runs = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const auto& stretch = stretches[i];
    const std::size_t first = stretch["first_line"]["line"];
    const std::size_t end = i + 1 < stretches.size()
                                ? std::size_t{stretches[i + 1]["first_line"]["line"]}
                                : lines.size();
    std::vector<std::int64_t> flushes;
    std::uint64_t lateHere = 0, skippedHere = 0, repeatedHere = 0, changes = 0;
    double changeSum = 0;
    for (std::size_t line = first; line < end; ++line) {
      if (startsRun(line)) {
        continue;
      }
      const auto [flush, vsync] = lines[line];
      flushes.push_back(flush);
      lateHere += flush >= late ? 1 : 0;
      skippedHere += vsync >= skipped ? 1 : 0;
      repeatedHere += vsync == 0 ? 1 : 0;
      if (!startsRun(line - 1)) {
        ++changes;
        changeSum += std::abs(static_cast<double>(flush - lines[line - 1][0]));
      }
    }
    runs += i == 0 || stretch["run"] != stretches[i - 1]["run"] ? 1U : 0U;
    std::sort(flushes.begin(), flushes.end());
    const std::size_t n = flushes.size();
    ASSERT_EQ(stretch["passes"], n) << "stretch " << i;
    const std::size_t k = (n + 99) / 100;
    double longest = 0, total = 0;
    for (std::size_t j = 0; j < n; ++j) {
      total += static_cast<double>(flushes[j]);
      longest += j >= n - k ? static_cast<double>(flushes[j]) : 0;
    }
    EXPECT_EQ(stretch["p99_flush_us"], flushes[(n * 99 + 99) / 100 - 1]) << "stretch " << i;
    EXPECT_NEAR(stretch["low_1pct_fps"], 1e6 * static_cast<double>(k) / longest, 1e-9)
        << "stretch " << i;
    EXPECT_NEAR(stretch["fps"], 1e6 * static_cast<double>(n) / total, 1e-9) << "stretch " << i;
    EXPECT_NEAR(stretch["jitter_us"], changeSum / static_cast<double>(changes), 1e-6)
        << "stretch " << i;
    EXPECT_EQ(std::tuple(stretch["late"], stretch["skipped"], stretch["repeated"]),
              std::tuple(lateHere, skippedHere, repeatedHere))
        << "stretch " << i;
    EXPECT_EQ(stretch["exact"], true);
    passes += n;
    lateCount += lateHere;
  }
  EXPECT_EQ(passes, json["figures"]["flush_interval_us"]["count"]);
  EXPECT_EQ(lateCount, json["events"]["late"]["count"]);
  EXPECT_EQ(runs, 2U);

  // A run longer than a thousand stretches gets longer ones, and the text says so.
  const ToolRun fine = runSummary({"run.txt", "--stretch", "1s", "--json", "fine.json"}, folder);
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_TRUE(contains(fine.out,
                       "Run 1 is longer than 1000 stretches of 1s: its stretches are "
                       "2.0 s long."))
      << fine.out;
  const auto fineJson = nlohmann::json::parse(report::readFile((folder / "fine.json").string()));
  EXPECT_LE(fineJson["stretches"].size(), 2000U);
  const ToolRun refused = runSummary({"run.txt", "--stretch", "often"}, folder);
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.err, "--stretch needs a duration")) << refused.err;
}

// Before and after side by side; the limits judge the run after.
// Hitches on a varying refresh, judged stretch by stretch: where a stretch's refresh varies, a
// pass is late against the passes before it, and elsewhere by the frames of the fixed refresh.
struct HitchCase {
  const char* name;
  std::string (*log)(std::vector<std::size_t>& hitchLines);  // the lines of the hitches put in
  std::uint64_t leastLate;                                   // where no hitch was put in
  std::uint64_t mostLate;
  std::uint64_t episodes;
  const char* lateJudgedBy;  // in the stretch of the first hitch
  friend void PrintTo(const HitchCase& c, std::ostream* out) { *out << c.name; }
};

// Lines of `flush` (and the vsync interval) passes, numbered from `lines`.
void addPasses(std::string& log, std::size_t& lines, std::size_t count, std::int64_t flush,
               std::int64_t vsync) {
  for (std::size_t i = 0; i < count; ++i, ++lines) {
    log += fixture::reportLine(100, flush, vsync);
  }
}

// Lines of passes whose flush and vsync intervals `next` gives: `count` of them, or, where
// `runMicroseconds` is given, until the run has come to `untilMicroseconds`.
template <typename Next>
void addPassesOf(std::string& log, std::size_t& lines, std::size_t count, Next next,
                 std::int64_t* runMicroseconds, std::int64_t untilMicroseconds) {
  for (std::size_t i = 0; runMicroseconds ? *runMicroseconds < untilMicroseconds : i < count;
       ++i, ++lines) {
    const std::int64_t interval = next(i);
    log += fixture::reportLine(100, interval, interval);
    if (runMicroseconds) {
      *runMicroseconds += interval;
    }
  }
}

// A game at 60 to 140 fps on a variable-refresh panel: frames of 7 to 16 ms, each one drawn.
void addVaryingPasses(std::string& log, std::size_t& lines, std::size_t count,
                      std::mt19937_64& random, std::int64_t* runMicroseconds = nullptr,
                      std::int64_t untilMicroseconds = 0) {
  std::uniform_int_distribution<std::int64_t> frame(7000, 16000);
  addPassesOf(
      log, lines, count, [&](std::size_t) { return frame(random); }, runMicroseconds,
      untilMicroseconds);
}

// A 144 Hz display read with a 10 MHz counter: each frame 6944 or 6945 us.
void addFixedPasses(std::string& log, std::size_t& lines, std::size_t count,
                    std::int64_t* runMicroseconds = nullptr, std::int64_t untilMicroseconds = 0) {
  addPassesOf(
      log, lines, count,
      [](std::size_t i) { return i % 9 < 4 ? std::int64_t{6945} : std::int64_t{6944}; },
      runMicroseconds, untilMicroseconds);
}

std::string firstLineOfARun(std::size_t& lines) {
  ++lines;
  return fixture::reportLine(57, 3806066723 + 57, 3806066723);
}

// A 144 Hz log with frames of 7 to 16 ms from `from` to `to` us into its run, with five stalls of
// 45 ms put in them, and after them two passes three frames long: the lines of those seven go in
// `hitches`.
std::string varyingStretchLog(std::vector<std::size_t>& hitches, std::uint64_t seed,
                              std::int64_t from, std::int64_t to) {
  std::mt19937_64 random(seed);
  std::size_t lines = 0;
  std::int64_t run = 0;
  std::string log = firstLineOfARun(lines);
  addFixedPasses(log, lines, 0, &run, from);
  for (int hitch = 0; hitch < 5; ++hitch) {
    addVaryingPasses(log, lines, 0, random, &run, run + (to - from) / 6);
    hitches.push_back(lines + 1);
    addPasses(log, lines, 1, 45000, 45000);
    run += 45000;
  }
  addVaryingPasses(log, lines, 0, random, &run, to);
  for (int hitch = 0; hitch < 2; ++hitch) {
    addFixedPasses(log, lines, 0, &run, run + 180000000);
    hitches.push_back(lines + 1);
    addPasses(log, lines, 1, 3 * 6944, 3 * 6944);
    run += 3 * 6944;
  }
  addFixedPasses(log, lines, 100);
  return log;
}

// Frames of 7 and 16 ms in turn, 16 ms first where `longFirst`, with four stalls of 50 ms put in:
// their lines go in `hitches`.
std::string alternatingLog(std::vector<std::size_t>& hitches, bool longFirst) {
  std::size_t lines = 0;
  std::string log = firstLineOfARun(lines);
  for (int hitch = 0; hitch < 4; ++hitch) {
    if (longFirst) {
      addPasses(log, lines, 1, 16000, 16000);
    }
    for (int pair = 0; pair < 3000; ++pair) {
      addPasses(log, lines, 1, 7000, 7000);
      addPasses(log, lines, 1, 16000, 16000);
    }
    hitches.push_back(lines + 1);
    addPasses(log, lines, 1, 50000, 50000);
  }
  return log;
}

class HitchesOnAVaryingRefresh : public testing::TestWithParam<HitchCase> {};

TEST_P(HitchesOnAVaryingRefresh, CountOnlyThePassesLongAgainstTheirNeighbours) {
  const HitchCase& c = GetParam();
  const fs::path folder = child::scratchFolder("summary-hitches");
  std::vector<std::size_t> hitchLines;
  writeFile(folder / "run.txt", c.log(hitchLines));
  const ToolRun run = runSummary({"run.txt", "--json", "run.json"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(report::readFile((folder / "run.json").string()));
  const auto& late = json["events"]["late"];
  ASSERT_FALSE(late["count"].is_null()) << late;
  const std::uint64_t count = late["count"];
  if (hitchLines.empty()) {
    EXPECT_GE(count, c.leastLate) << late;
    EXPECT_LE(count, c.mostLate) << late;
  } else {
    std::vector<std::size_t> lines;
    for (const auto& line : late["lines"]) {
      lines.push_back(line["line"]);
    }
    hitchLines.resize(std::min<std::size_t>(hitchLines.size(), 20));
    EXPECT_EQ(lines, hitchLines) << late;
    EXPECT_EQ(count, c.leastLate) << late;
  }
  EXPECT_EQ(late["episodes"].size(), c.episodes) << late["episodes"];
  // Each stretch says how it was judged; the text says where the refresh varied.
  const std::size_t firstHitch = hitchLines.empty() ? 2 : hitchLines.front();
  nlohmann::json hitchStretch;
  for (const auto& stretch : json["stretches"]) {
    if (std::size_t{stretch["first_line"]["line"]} <= firstHitch) {
      hitchStretch = stretch;
    }
  }
  EXPECT_EQ(hitchStretch["late_judged_by"], c.lateJudgedBy) << hitchStretch;
  EXPECT_EQ(contains(run.out, "Judged stretch by stretch"),
            std::string(c.lateJudgedBy) == "passes_before")
      << run.out;
  // What CI systems read counts them alike.
  const ToolRun ci = runSummary(
      {"run.txt", "--markdown", "run.md", "--prometheus", "run.prom", "--svg", "run.svg"}, folder);
  ASSERT_EQ(ci.status, 0) << ci.err;
  EXPECT_TRUE(contains(report::readFile((folder / "run.md").string()),
                       "| late passes | " + std::to_string(count) + " | "));
  EXPECT_TRUE(contains(report::readFile((folder / "run.prom").string()),
                       "\nvblank_late_passes " + std::to_string(count) + "\n"));
  EXPECT_TRUE(contains(report::readFile((folder / "run.svg").string()),
                       " late " + std::to_string(count) + ", "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitchesOnAVaryingRefresh,
    testing::Values(
        // 6 minutes at 144 Hz, 4 of 7 to 16 ms frames with five stalls of 45 ms put in, and 6 at
        // 144 Hz with two passes three frames long: seven late passes, not thousands. The
        // varying refresh takes whole stretches of a minute.
        HitchCase{"VaryingStretchOfAFixedLog",
                  [](std::vector<std::size_t>& hitches) {
                    return varyingStretchLog(hitches, 31, 360000000, 600000000);
                  },
                  7, 7, 7, "passes_before"},
        // The same where the varying refresh begins 5 s before a stretch and ends 5 s into one:
        // the stretches beside those it takes are judged by frames only where nearly all their
        // intervals keep to them, and those 5 s count none of their long frames late.
        HitchCase{"VaryingStretchBetweenTheStretches",
                  [](std::vector<std::size_t>& hitches) {
                    return varyingStretchLog(hitches, 32, 355000000, 605000000);
                  },
                  7, 7, 7, "passes_before"},
        // A second at 30 fps in a game on a variable refresh: one episode of the few passes that
        // came before the passes around them were as slow, not thirty.
        HitchCase{"SustainedDropToThirtyFps",
                  [](std::vector<std::size_t>&) {
                    std::mt19937_64 random(7);
                    std::size_t lines = 0;
                    std::string log = firstLineOfARun(lines);
                    addVaryingPasses(log, lines, 9000, random);
                    addPasses(log, lines, 30, 33333, 33333);
                    addVaryingPasses(log, lines, 9000, random);
                    return log;
                  },
                  1, 12, 1, "passes_before"},
        // Frames of 7 and 16 ms in turn: the 19 passes before hold 10 of one and 9 of the other
        // turn about, and neither median makes the 16 ms passes late. Only the stalls put in are.
        HitchCase{"AlternatingFrameTimes",
                  [](std::vector<std::size_t>& hitches) { return alternatingLog(hitches, false); },
                  4, 4, 4, "passes_before"},
        HitchCase{"AlternatingFrameTimesTheOtherFirst",
                  [](std::vector<std::size_t>& hitches) { return alternatingLog(hitches, true); },
                  4, 4, 4, "passes_before"},
        // A fixed 60 Hz log is judged by its frames as it always was: a pass of two frames is
        // late, whatever the passes before it.
        HitchCase{"FixedLog",
                  [](std::vector<std::size_t>& hitches) {
                    std::size_t lines = 0;
                    std::string log = firstLineOfARun(lines);
                    for (int hitch = 0; hitch < 3; ++hitch) {
                      addPasses(log, lines, 5000, 16667, 16667);
                      hitches.push_back(lines + 1);
                      addPasses(log, lines, 1, 33334, 33334);
                    }
                    addPasses(log, lines, 100, 16667, 16667);
                    return log;
                  },
                  3, 3, 3, "frames"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryTool, ComparesTwoRuns) {
  const fs::path folder = child::scratchFolder("summary-compare");
  writeFile(folder / "before.txt", fixture::makeLog(fixture::steadyWith(600, {})).text);
  writeFile(folder / "after.txt", fixture::makeLog(fixture::steadyWith(600, events)).text);
  const ToolRun run = runSummary(
      {"--compare", "before.txt", "after.txt", "--max-late", "1", "--json", "compare.json"},
      folder);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(contains(run.out, "Before (A): before.txt\nAfter (B): after.txt\n")) << run.out;
  // Counts, and rates per minute of run; runs of 10 s are too short to tell their noise, so no
  // figure is judged, and the refresh rate is never.
  for (
      const char* row :
      {R"(\nlate passes +0 +2 +\+2 +-\n  per minute +0\.00 +11\.9\d +\+11\.9\d +- +\?\n)",
       R"(\nskipped vertical blanks +0 +2 +\+2 +-\n)",
       R"(\nrefresh rate \(Hz\) +60\.00 +60\.00 +0\.00 +0\.0 %\n)",
       R"(\n1 % low \(fps\) +60\.00 +[0-9.]+ +-[0-9.]+ +-[0-9.]+ % +\?\n)",
       R"(\nCannot be judged: A has 1 block and B has 2 blocks of 6 s, too few to tell their noise: )"
       R"(at least 30 are needed, about 180 s of each run\.\n)"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(row))) << row << run.out;
  }
  const auto json = nlohmann::json::parse(report::readFile((folder / "compare.json").string()));
  EXPECT_EQ(json["before"]["inputs"][0]["name"], "before.txt");
  EXPECT_EQ(json["after"]["events"]["late"]["count"], 2);
  EXPECT_EQ(json["before"]["limits"]["passed"], true);
  EXPECT_EQ(json["after"]["limits"]["passed"], false);

  const ToolRun one = runSummary({"--compare", "before.txt"}, folder);
  EXPECT_EQ(one.status, 2);
  EXPECT_TRUE(contains(one.err, "--compare takes exactly two inputs")) << one.err;
}

// Runs of 5 minutes from one generator: noise alone is within noise, every 7th pass 4 ms late is
// worse beyond it, in the text's verdict line, the JSON's change and the limits on a comparison.
TEST(SummaryTool, JudgesAComparisonAgainstRunToRunNoise) {
  const fs::path folder = child::scratchFolder("summary-compare-noise");
  writeFile(folder / "a.txt", fixture::pacedRunLog({1}));
  writeFile(folder / "b.txt", fixture::pacedRunLog({2}));
  writeFile(folder / "late.txt", fixture::pacedRunLog({3, 18000, 7}));

  const ToolRun same = runSummary({"--compare", "a.txt", "b.txt", "--json", "same.json"}, folder);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(contains(same.out, "\nNo difference beyond run-to-run noise.\n")) << same.out;
  EXPECT_TRUE(std::regex_search(
      same.out,
      std::regex(R"(\nflush interval p99 \(us\) +\d+ +\d+ +[-+]?\d+ \+/-\d+ +\S+ % noise\n)")))
      << same.out;
  const auto sameJson = nlohmann::json::parse(report::readFile((folder / "same.json").string()));
  EXPECT_EQ(sameJson["change"]["verdict"], "no_difference");
  EXPECT_EQ(sameJson["change"]["figures"]["p99"]["verdict"], "within_noise");
  EXPECT_EQ(sameJson["change"]["limits"]["passed"], true);

  const ToolRun late = runSummary({"--compare", "a.txt", "late.txt", "--json", "late.json",
                                   "--max-worse", "p50=1%", "--max-worse", "p99=5%"},
                                  folder);
  EXPECT_EQ(late.status, 3) << late.err;
  EXPECT_TRUE(std::regex_search(
      late.out, std::regex(R"(\nB is worse than A: 1 % low -18\.\d %, 0\.1 % low -\d+\.\d %, )"
                           R"(p99 \+23\.\d %, p99\.9 \+\d+\.\d %, jitter x\d+, jitter p99 x\d+ )"
                           R"(\(each beyond run-to-run noise\)\n)")))
      << late.out;
  EXPECT_TRUE(contains(late.err, "--max-worse p99=5%: B's p99 is worse by 23.")) << late.err;
  // A limit that held is named too, so that a CI log shows it was applied.
  EXPECT_TRUE(contains(late.err, "--max-worse p50=1%: passed, B's p50 at worst")) << late.err;
  const auto lateJson = nlohmann::json::parse(report::readFile((folder / "late.json").string()));
  const nlohmann::json& p99 = lateJson["change"]["figures"]["p99"];
  EXPECT_EQ(p99["verdict"], "worse");
  EXPECT_EQ(p99["difference"], p99["after"].get<double>() - p99["before"].get<double>());
  EXPECT_GT(p99["interval"][0].get<double>(), 0);
  EXPECT_LT(p99["interval"][0].get<double>(), p99["difference"].get<double>());
  EXPECT_EQ(lateJson["change"]["verdict"], "worse");
  EXPECT_EQ(lateJson["change"]["limits"]["passed"], false);
  EXPECT_EQ(lateJson["change"]["limits"]["failed"].size(), 1U);

  // Too noisy to show a change that small, or too short to tell: each fails, saying how long.
  const ToolRun noisy =
      runSummary({"--compare", "a.txt", "b.txt", "--max-worse", "jitter=0.5%"}, folder);
  EXPECT_EQ(noisy.status, 3) << noisy.err;
  EXPECT_TRUE(std::regex_search(noisy.err, std::regex("within its run-to-run noise it may be "
                                                      "[0-9.]+ % worse, more than 0.5 %: runs of "
                                                      "about \\d+ s each would show")))
      << noisy.err;
  writeFile(folder / "short.txt", fixture::pacedRunLog({4, 3600}));
  const ToolRun short_ =
      runSummary({"--compare", "a.txt", "short.txt", "--max-worse", "low1=3%"}, folder);
  EXPECT_EQ(short_.status, 3) << short_.err;
  EXPECT_TRUE(contains(short_.err,
                       "--max-worse low1=3% cannot be judged: B has 10 blocks of 6 s, "
                       "too few to tell its noise: at least 30 are needed, about "
                       "180 s of each run"))
      << short_.err;

  expectRefused({{"a.txt", "--max-worse", "p99=5%"},
                 {"--compare", "a.txt", "b.txt", "--max-worse", "p98=5%"},
                 {"--compare", "a.txt", "b.txt", "--max-worse", "p99=-5%"},
                 {"--compare", "a.txt", "b.txt", "--max-worse", "p99"}},
                folder, "--max-worse");
}

// A CI gate on a stored JSON: an earlier run's summary stands for the run before, and judges
// alike what --compare of the two logs judges; what is not such a summary is refused.
TEST(SummaryTool, GatesARunOnAStoredBaseline) {
  const fs::path folder = child::scratchFolder("summary-baseline");
  writeFile(folder / "a.txt", fixture::pacedRunLog({1}));
  writeFile(folder / "late.txt", fixture::pacedRunLog({3, 18000, 7}));
  const ToolRun stored = runSummary({"a.txt", "--json", "last-week.json"}, folder);
  ASSERT_EQ(stored.status, 0) << stored.err;
  const std::string lastWeek = report::readFile((folder / "last-week.json").string());
  const auto json = nlohmann::json::parse(lastWeek);
  EXPECT_EQ(json["noise"]["tile_us"], 2000000);
  EXPECT_EQ(json["noise"]["tiles"].size(), 150U);

  const ToolRun gate = runSummary(
      {"--baseline", "last-week.json", "--max-worse", "p99=5%", "late.txt", "--json", "gate.json"},
      folder);
  EXPECT_EQ(gate.status, 3) << gate.err;
  EXPECT_TRUE(contains(gate.out, "Before (A): last-week.json (baseline)\nAfter (B): late.txt\n"))
      << gate.out;
  EXPECT_TRUE(contains(gate.err, "--max-worse p99=5%: B's p99 is worse by 23.")) << gate.err;
  const auto gateJson = nlohmann::json::parse(report::readFile((folder / "gate.json").string()));
  EXPECT_EQ(gateJson["before"]["inputs"][0]["name"], "last-week.json (baseline)");
  EXPECT_EQ(gateJson["before"]["inputs"][0]["report_lines"], 18001);
  EXPECT_EQ(gateJson["before"]["figures"], json["figures"]);
  EXPECT_EQ(gateJson["before"]["noise"], json["noise"]);
  const ToolRun compared =
      runSummary({"--compare", "a.txt", "late.txt", "--json", "compare.json"}, folder);
  ASSERT_EQ(compared.status, 0) << compared.err;
  const auto fromBaseline =
      nlohmann::json::parse(report::readFile((folder / "gate.json").string()))["change"];
  auto fromLogs =
      nlohmann::json::parse(report::readFile((folder / "compare.json").string()))["change"];
  fromLogs["limits"] = fromBaseline["limits"];
  EXPECT_EQ(fromBaseline, fromLogs);
  const ToolRun same =
      runSummary({"--baseline", "last-week.json", "--max-worse", "p99=5%", "a.txt"}, folder);
  EXPECT_EQ(same.status, 0) << same.err;

  nlohmann::json older = json;
  older["version"] = 1;
  nlohmann::json noNoise = json;
  noNoise.erase("noise");
  nlohmann::json badTile = json;
  badTile["noise"]["tiles"][3][0] = "x";
  writeFile(folder / "older.json", older.dump());
  writeFile(folder / "no-noise.json", noNoise.dump());
  writeFile(folder / "bad-tile.json", badTile.dump());
  writeFile(folder / "compare-of-two.json", report::readFile((folder / "compare.json").string()));
  for (const auto& [file, says] : std::vector<std::pair<std::string, std::string>>{
           {"older.json", "is a summary's JSON of version 1, not 2"},
           {"no-noise.json", "holds no tiles of its run's noise"},
           {"bad-tile.json", "a figure it needs is missing or not a number"},
           {"compare-of-two.json", "is not the JSON of a summary of one run"},
           {"a.txt", "is not the JSON of a summary of one run"},
           {"missing.json", "cannot read the baseline missing.json"}}) {
    const ToolRun run = runSummary({"--baseline", file, "a.txt"}, folder);
    EXPECT_EQ(run.status, 2) << file << run.err;
    EXPECT_TRUE(contains(run.err, says)) << file << run.err;
  }
  expectRefused({{"--baseline", "last-week.json", "a.txt", "late.txt"},
                 {"--baseline", "last-week.json", "--compare", "a.txt", "late.txt"},
                 {"--baseline", "last-week.json", "a.txt", "--html", "page.html"},
                 {"--baseline", "last-week.json", "a.txt", "--svg", "run.svg"}},
                folder, "--baseline");
}

// With --stop-after, each run is cut on its own, and a run shorter than that is named.
TEST(SummaryTool, ComparesTwoRunsEachCutAtTheDuration) {
  const fs::path folder = child::scratchFolder("summary-compare-stop");
  writeFile(folder / "long.txt", fixture::makeLog(fixture::steadyWith(600, {})).text);
  writeFile(folder / "short.txt", fixture::makeLog(fixture::steadyWith(120, {})).text);
  const ToolRun run =
      runSummary({"--compare", "long.txt", "short.txt", "--stop-after", "5s"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      std::regex_search(run.out, std::regex(R"(\nrun time \(s\) +5\.0 +2\.0 +-3\.0 +-60\.0 %\n)")))
      << run.out;
  EXPECT_TRUE(contains(run.out, "B is shorter than the 5s asked for (--stop-after)")) << run.out;
  EXPECT_FALSE(contains(run.out, "A is shorter")) << run.out;
  EXPECT_TRUE(contains(run.err, "stopped long.txt after 5s of data")) << run.err;
}

// Integers beyond 2^53, which a double cannot hold, and their change are shown exactly.
TEST(SummaryTool, ComparesIntegersExactly) {
  const fs::path folder = child::scratchFolder("summary-compare-exact");
  const auto run = [](std::int64_t adjustment) {
    return fixture::reportLine(adjustment, adjustment + 5000000, 5000000) +
           fixture::reportLine(adjustment, 16667, 16667);
  };
  writeFile(folder / "a.txt", run(9007199254740993));
  writeFile(folder / "b.txt", run(std::numeric_limits<std::int64_t>::max() - 5000000));
  const ToolRun compared = runSummary({"--compare", "a.txt", "b.txt"}, folder);
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_TRUE(std::regex_search(
      compared.out,
      std::regex(R"(\nadjustment p50 \(us\)\n +9007199254740993 +9223372036849775807 +)"
                 R"(\+9214364837595034814 +x1024\n)")))
      << compared.out;
}

}  // namespace

// A file of 40 MiB is read in pieces on as many threads as there are processors, up to five
// pieces, and so is its CSV written; a pipe is read line by line. Whatever falls where the
// pieces meet, both give the same summary, the same JSON, the same CSV and the same messages.
constexpr std::size_t largeLogBytes = std::size_t{40} << 20;

// Whether byte `at` is within a few lines of a place where pieces may meet, for any number of
// pieces.
bool nearACut(std::size_t at) {
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    for (std::size_t k = 1; k < parts; ++k) {
      const std::size_t cut = largeLogBytes / parts * k + largeLogBytes % parts * k / parts;
      if (at + 600 >= cut && at <= cut + 600) {
        return true;
      }
    }
  }
  return false;
}

// Lines of `line(i, nearACut)` until the log is `largeLogBytes` long, the last one, a faulty
// line, padded to fit.
std::string largeLog(const std::function<std::string(std::size_t, bool)>& line) {
  std::string text;
  for (std::size_t i = 0; text.size() + 4000 < largeLogBytes; ++i) {
    text += line(i, nearACut(text.size()));
  }
  return text + std::string(largeLogBytes - text.size() - 1, 'y') + "\n";
}

struct LargeLog {
  std::string name;
  std::string (*write)();
  friend void PrintTo(const LargeLog& log, std::ostream* out) { *out << log.name; }
};

const LargeLog largeLogs[] = {
    {"EventsAndFaultsWhereThePiecesMeet",
     [] {
       return largeLog([](std::size_t i, bool nearCut) {
         const auto adjustment = static_cast<std::int64_t>(40 + i % 300);
         if (i == 0) {
           return fixture::reportLine(57, 3806066723 + 57, 3806066723, "\r\n");
         }
         if (!nearCut) {
           return fixture::reportLine(adjustment, 16467 + static_cast<std::int64_t>(i % 400), 16667,
                                      "\r\n");
         }
         switch (i % 6) {
           case 0:
             return fixture::reportLine(adjustment, 16667, 0, "\r\n");
           case 1:
             return fixture::reportLine(adjustment, 3 * 16667, 3 * 16667, "\r\n");
           case 2:
             return std::string(300, 'x') + "\r\n";
           case 3:
             return fixture::reportLine(adjustment, 26000, 16667, "\r\n");
           case 4:
             return std::string("\r\n");
           default:
             return fixture::reportLine(adjustment, -5, 16667, "\r\n");
         }
       });
     }},
    {"RunsThatStartWhereThePiecesMeet",
     [] {
       // Runs appended on one boot, whose first lines a piece read apart cannot tell from an
       // ordinary line: the log's passes are short, so that all of it comes within ten minutes
       // of the boot.
       std::int64_t sinceBoot = 90000000;
       return largeLog([&sinceBoot](std::size_t i, bool nearCut) {
         if (i == 0 || (nearCut && i % 5 == 0)) {
           sinceBoot += 1000000;
           return fixture::reportLine(61, sinceBoot + 61, sinceBoot);
         }
         sinceBoot += 100;
         return fixture::reportLine(40 + static_cast<std::int64_t>(i % 300), 100, 100);
       });
     }},
    {"ValuesTooVariedForAPiecesBudget",
     [] {
       return largeLog([](std::size_t i, bool) {
         const auto step = static_cast<std::int64_t>(i);
         return i == 0 ? fixture::reportLine(57, 3806066723 + 57, 3806066723)
                       : fixture::reportLine(step % 1000, 300000 + 3 * step, 300000 + 7 * step);
       });
     }},
    {"RunTimePastSixtyFourBits",
     [] {
       // Flush intervals of 3 * 10^18 us: the run's time is held at its limit within three
       // passes, which a piece read apart cannot place; its input is then read line by line.
       return largeLog([](std::size_t i, bool) {
         return i == 0 ? fixture::reportLine(57, 3806066723 + 57, 3806066723)
                       : fixture::reportLine(5, 3000000000000000000, 16667);
       });
     }},
    {"EpisodesAndTheWorstPassesWhereThePiecesMeet",
     [] {
       // Near each place where pieces may meet, late passes that skip a blank and repeated
       // blanks, every few passes: episodes that the pieces' sinks must join; and now and then a
       // long pass, the worst passes spread over the pieces.
       return largeLog([](std::size_t i, bool nearCut) {
         const auto adjustment = static_cast<std::int64_t>(40 + i % 300);
         const auto step = static_cast<std::int64_t>(i);
         if (i == 0) {
           return fixture::reportLine(57, 3806066723 + 57, 3806066723);
         }
         if (nearCut && i % 4 == 0) {
           return fixture::reportLine(adjustment, 33334 + step % 7, 33334);
         }
         if (nearCut && i % 4 == 1) {
           return fixture::reportLine(adjustment, 16667, 0);
         }
         if (i % 100000 == 5) {
           return fixture::reportLine(adjustment, 500000 + step, 16667);
         }
         return fixture::reportLine(adjustment, 16667, 16667);
       });
     }},
    {"HitchesOnAVaryingRefreshWherePiecesMeet",
     [] {
       // Frames of 7 to 16 ms, and near each place where pieces may meet a stall every few
       // passes: each is late against the 19 passes before it, which lie in the piece before.
       // The frames are whole milliseconds, few enough for the stretches to hold.
       return largeLog([](std::size_t i, bool nearCut) {
         if (i == 0) {
           return fixture::reportLine(57, 3806066723 + 57, 3806066723);
         }
         const auto frame = static_cast<std::int64_t>(7000 + i * 7919 % 10 * 1000);
         if (nearCut && i % 7 == 0) {
           return fixture::reportLine(100, 45000 + frame, 45000 + frame);
         }
         return fixture::reportLine(100, frame, frame);
       });
     }},
    {"BlanksStampedOffWhereThePiecesMeet",
     [] {
       // Near each place where pieces may meet, a blank stamped 5 ms off every fifth pass: the
       // windows of five intervals the rule looks at follow one another, so that one spans
       // nearly every place, and a piece's first or last intervals are evened as the whole log's.
       return largeLog([](std::size_t i, bool nearCut) {
         const auto adjustment = static_cast<std::int64_t>(40 + i % 300);
         if (i == 0) {
           return fixture::reportLine(57, 3806066723 + 57, 3806066723);
         }
         const std::int64_t vsync = !nearCut     ? (i % 3 == 0 ? 16666 : 16667)
                                    : i % 5 == 1 ? 16667 + 5000
                                    : i % 5 == 2 ? 16666 - 5000
                                                 : 16667;
         return fixture::reportLine(adjustment, 16667, vsync);
       });
     }},
    {"NoLineEndAtAll", [] { return std::string(largeLogBytes, 'x'); }},
};

class LargeFile : public testing::TestWithParam<LargeLog> {};

TEST_P(LargeFile, ReadsAsAPipeIsRead) {
  const fs::path folder = child::scratchFolder("summary-large");
  writeFile(folder / "big.log", GetParam().write());
  // Each output and option whose lines are placed in their runs: the pieces are placed first and
  // then read again, each into a sink of its own.
  const std::vector<std::vector<std::string>> optionSets = {
      {"--json", "{}.json", "--csv", "{}.csv"},
      {"--stretch", "1s", "--stretches-csv", "{}.csv", "--html", "{}.html"},
      {"--from", "20s", "--to", "50s", "--stop-after", "25s", "--json", "{}.json", "--html",
       "{}.html"},
  };
  const auto named = [](std::string text) {
    return std::regex_replace(text, std::regex("standard input"), "big.log");
  };
  for (const std::vector<std::string>& options : optionSets) {
    const auto outputs = [&options](const std::string& as) {
      std::vector<std::string> set;
      for (const std::string& option : options) {
        set.push_back(std::regex_replace(option, std::regex("\\{\\}"), as));
      }
      return set;
    };
    std::vector<std::string> fileArguments{"big.log"};
    for (const std::string& option : outputs("file")) {
      fileArguments.push_back(option);
    }
    std::string pipeCommand = std::string("cat big.log | ") + VBLANK_SUMMARY_PATH;
    for (const std::string& option : outputs("pipe")) {
      pipeCommand += " " + option;
    }
    SCOPED_TRACE(pipeCommand);
    const ToolRun file = runSummary(fileArguments, folder);
    const ToolRun pipe = runShell(pipeCommand, folder);
    ASSERT_EQ(file.status, pipe.status) << file.err;
    EXPECT_EQ(file.out, named(pipe.out));
    EXPECT_EQ(file.err, named(pipe.err));
    if (file.status != 0) {
      continue;
    }
    for (const std::string extension : {".json", ".csv", ".html"}) {
      if (!fs::exists(folder / ("file" + extension))) {
        continue;
      }
      // Compared as they stand: a page's or CSV's difference shown whole would be megabytes.
      EXPECT_TRUE(report::readFile((folder / ("file" + extension)).string()) ==
                  named(report::readFile((folder / ("pipe" + extension)).string())))
          << extension;
      fs::remove(folder / ("file" + extension));
      fs::remove(folder / ("pipe" + extension));
    }
  }
}

// Where the CSV of a large file is written, its last piece is located in parts too, and each
// part's rows are written from where it starts. Here flush intervals of 3 * 10^18 us from 86 %
// of the log to 88 %, in the last piece for any number of pieces, take the run's time past 64
// bits: where the parts after that start cannot be told, and their rows are written with the
// part before, as a pipe's are.
TEST(SummaryTool, WritesTheCsvOfALargeFileWhoseLastPieceTakesTheRunPast64Bits) {
  const fs::path folder = child::scratchFolder("summary-large-csv");
  std::size_t written = 0;
  writeFile(
      folder / "big.log", largeLog([&written](std::size_t i, bool) {
        const bool past = written > largeLogBytes / 100 * 86 && written < largeLogBytes / 100 * 88;
        const std::string line =
            i == 0 ? fixture::reportLine(57, 3806066723 + 57, 3806066723)
            : past ? fixture::reportLine(5, 3000000000000000000, 16667)
                   : fixture::reportLine(40 + static_cast<std::int64_t>(i % 300), 16667, 16667);
        written += line.size();
        return line;
      }));
  const ToolRun file = runSummary({"big.log", "--csv", "file.csv"}, folder);
  const ToolRun pipe =
      runShell("cat big.log | " + std::string(VBLANK_SUMMARY_PATH) + " --csv pipe.csv", folder);
  ASSERT_EQ(file.status, 0) << file.err;
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  // Compared as they stand: a CSV's difference shown whole would be megabytes.
  EXPECT_TRUE(report::readFile((folder / "file.csv").string()) ==
              report::readFile((folder / "pipe.csv").string()));
}

// A picture's columns meet where the pieces do, and a piece whose stretches pass its share stops
// there: the same file gives the same picture every time, however the threads ran.
TEST(SummaryTool, GivesTheSamePictureOfAFileEachTime) {
  const fs::path folder = child::scratchFolder("summary-large-again");
  // Both intervals of nearly every pass differ from the others' in its stretch, so that the
  // pieces' stretches pass their budget about halfway through.
  writeFile(folder / "big.log", largeLog([](std::size_t i, bool) {
              return fixture::reportLine(40, 16000 + static_cast<std::int64_t>(i * 7919 % 2000),
                                         16000 + static_cast<std::int64_t>(i * 104729 % 2000));
            }));
  std::string first;
  for (int run = 0; run < 3; ++run) {
    const ToolRun summary = runSummary({"big.log", "--svg", "big.svg", "--stretch", "10s"}, folder);
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::string picture = report::readFile((folder / "big.svg").string());
    if (run == 0) {
      first = picture;
    }
    EXPECT_TRUE(picture == first) << "run " << run;
  }
}

// Standard input redirected from a file is read in pieces too, from where it stands: here after
// a first line that the shell has read.
TEST(SummaryTool, ReadsALargeFileOnStandardInputFromWhereItStands) {
  const fs::path folder = child::scratchFolder("summary-large-stdin");
  writeFile(folder / "big.log", largeLogs[0].write());
  const std::string summary = VBLANK_SUMMARY_PATH;
  const ToolRun redirected = runShell("{ read -r first; " + summary + "; } < big.log", folder);
  const ToolRun pipe = runShell("tail -n +2 big.log | " + summary, folder);
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(redirected.out, pipe.out);
  EXPECT_EQ(redirected.err, pipe.err);
}

INSTANTIATE_TEST_SUITE_P(Logs, LargeFile, testing::ValuesIn(largeLogs),
                         [](const auto& info) { return info.param.name; });
