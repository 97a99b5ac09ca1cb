#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/summary/fixture_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"

// The Windows executable, as its users get it. Wine's compositor returns from DwmFlush at once
// and reports vertical blanks on a 60 Hz grid of its 10 MHz counter.
namespace {

namespace fs = std::filesystem;

// Wine's .NET and HTML engines are not installed in a test prefix, so it is told not to ask.
const std::string quietOverrides = "mscoree,mshtml=";

struct WineRun {
  std::string stdoutText;
  std::string stderrText;
  int status;
};

// Runs `command` in `workingDirectory` until it ends by itself, has written `lines` lines or
// has run for `tenths` tenths of a second; Wine's first start on a new server can take seconds.
WineRun runBounded(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment, const fs::path& workingDirectory,
                   std::size_t lines, unsigned tenths = 600) {
  const child::Output output{(workingDirectory / "stdout.txt").string(),
                             (workingDirectory / "stderr.txt").string()};
  const int status = child::runUntilLines({command, environment, workingDirectory.string()}, output,
                                          lines, tenths, SIGKILL);
  return {report::readFile(output.stdoutPath), report::readFile(output.stderrPath), status};
}

std::vector<std::string> wineEnvironment(const std::string& prefix,
                                         const std::string& dllOverrides) {
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=" + dllOverrides};
}

// Runs `exe` under Wine, as runBounded does, in the shared test prefix.
WineRun runUnderWine(const fs::path& exe, const fs::path& workingDirectory, std::size_t lines,
                     const std::string& dllOverrides = quietOverrides,
                     const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = {WINE64_PATH, exe.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runBounded(command, wineEnvironment(WINE_PREFIX, dllOverrides), workingDirectory, lines);
}

// The lines of `text` that the probe itself wrote; Wine may add lines of its own.
std::vector<std::string> probeMessages(const std::string& text) {
  std::vector<std::string> ours;
  for (const std::string& line : report::splitLines(text, "\n").lines) {
    if (line.rfind("vblank-probe: ", 0) == 0) {
      ours.push_back(line);
    }
  }
  return ours;
}

// The report lines of a run, each checked against the format; the line ending is the
// platform's text-mode one, and nothing else.
std::vector<report::Figures> reportLines(const std::string& text) {
  const report::Report run = report::parseReport(text, "\r\n");
  EXPECT_TRUE(run.endsWithNewline) << "the last line has no CRLF ending";
  EXPECT_FALSE(run.badLine.has_value()) << "not a report line: [" << *run.badLine << "]";
  return run.passes;
}

TEST(WindowsExe, RunsUnderWineOnTheCompositorsGrid) {
  const fs::path folder = child::scratchFolder("wine-run");
  const WineRun run = runUnderWine(PROBE_EXE_PATH, folder, 1000);
  const std::vector<report::Figures> passes = reportLines(run.stdoutText);
  // DwmFlush does not wait under Wine, so lines come far faster than frames.
  ASSERT_GE(passes.size(), 100U);

  // Wine leaves the vertical-blank time unset where the record's size is wrong: a run of
  // plausible figures shows the size was accepted.
  // The adjustment is under a frame, plus the time from the timing request to the counter
  // reading: a request just before a blank and a reading just after it sees a whole frame.
  constexpr std::int64_t requestAllowanceUs = 1000;
  for (std::size_t pass = 1; pass < passes.size(); ++pass) {
    const report::Figures& figures = passes[pass];
    ASSERT_GE(figures.adjustment, 0) << "line " << pass + 1;
    ASSERT_LT(figures.adjustment, 16667 + requestAllowanceUs) << "line " << pass + 1;
    ASSERT_GE(figures.flushInterval, 0) << "line " << pass + 1;
    ASSERT_GE(report::wholeFrames(figures.vblankInterval), 0)
        << "line " << pass + 1 << ": " << figures.vblankInterval;
  }
  const bool sawAFrame = std::any_of(passes.begin() + 1, passes.end(), [](const auto& figures) {
    return figures.vblankInterval > 0;
  });
  EXPECT_TRUE(sawAFrame) << "the vertical blank never moved";
}

TEST(WindowsExe, IgnoresAPlantedDwmapi) {
  const fs::path programFolder = child::scratchFolder("planted-program");
  const fs::path workingFolder = child::scratchFolder("planted-working");
  for (const fs::path& folder : {programFolder, workingFolder}) {
    fs::copy_file(PLANTED_DLL_PATH, folder / "dwmapi.dll");
  }
  fs::copy_file(PROBE_EXE_PATH, programFolder / "vblank-probe.exe");
  fs::copy_file(STATIC_IMPORT_EXE_PATH, programFolder / "static_import.exe");
  const auto marked = [&] {
    return fs::exists(programFolder / "planted-dwmapi-loaded") ||
           fs::exists(workingFolder / "planted-dwmapi-loaded");
  };

  const WineRun probe = runUnderWine(programFolder / "vblank-probe.exe", workingFolder, 100);
  EXPECT_FALSE(marked()) << "the probe loaded the planted dwmapi.dll";
  EXPECT_GE(reportLines(probe.stdoutText).size(), 10U);

  // The plant itself works: a program that imports dwmapi.dll the ordinary way picks it up.
  const WineRun control = runUnderWine(programFolder / "static_import.exe", workingFolder, 1);
  EXPECT_TRUE(marked()) << "the planted library was not loaded even by a plain import; status "
                        << control.status << ": " << control.stderrText;
}

TEST(WindowsExe, RefusesToStartWithoutTheSystemDwmapi) {
  const fs::path folder = child::scratchFolder("no-dwmapi");
  const WineRun run = runUnderWine(PROBE_EXE_PATH, folder, 1, quietOverrides + ";dwmapi=");
  ASSERT_TRUE(WIFEXITED(run.status)) << "still running, or killed: " << run.status;
  EXPECT_NE(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.stdoutText, "");
  EXPECT_EQ(probeMessages(run.stderrText).size(), 1U) << run.stderrText;
  EXPECT_NE(run.stderrText.find("dwmapi.dll"), std::string::npos) << run.stderrText;
}

// Windows has no SIGPIPE: the probe has to see for itself that its reader has gone.
TEST(WindowsExe, EndsQuietlyWhenItsReaderHasGone) {
  const fs::path folder = child::scratchFolder("wine-head");
  const WineRun run =
      runBounded({"/bin/bash", "-c", R"("$0" "$1" | head -n 2; exit "${PIPESTATUS[0]}")",
                  WINE64_PATH, PROBE_EXE_PATH},
                 wineEnvironment(WINE_PREFIX, quietOverrides), folder, std::size_t(-1));
  ASSERT_TRUE(WIFEXITED(run.status)) << "still running, or killed: " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(reportLines(run.stdoutText).size(), 2U);
  EXPECT_EQ(probeMessages(run.stderrText), std::vector<std::string>{}) << run.stderrText;
}

// With a dwmapi.dll whose calls fail (see faulty_dwmapi), run for a few seconds: no figures
// are made up, the failure is told once, and the probe waits about a frame between tries.
class FailingCompositor : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(FailingCompositor, PrintsNoFiguresAndDoesNotSpin) {
  const auto [fails, told] = GetParam();
  const fs::path folder = child::scratchFolder("wine-faulty");
  const fs::path calls = fs::path(FAULTY_PREFIX) / "drive_c/windows/system32/dwmflush-calls";
  fs::remove(calls);
  std::vector<std::string> environment =
      wineEnvironment(FAULTY_PREFIX, quietOverrides + ";dwmapi=n");
  environment.push_back("FAULTY_DWMAPI=" + fails);

  const auto started = std::chrono::steady_clock::now();
  const WineRun run = runBounded({WINE64_PATH, PROBE_EXE_PATH}, environment, folder, 1, 40);
  const auto ran = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(WIFSIGNALED(run.status)) << "the probe ended by itself: " << run.status;
  EXPECT_EQ(run.stdoutText, "");
  const std::vector<std::string> messages = probeMessages(run.stderrText);
  ASSERT_EQ(messages.size(), 1U) << run.stderrText;
  EXPECT_EQ(messages[0], "vblank-probe: " + told +
                             " failed with HRESULT 0x80263001 (desktop composition is "
                             "disabled); no lines until it succeeds\r");

  // The library was used, and asked at most once every 16 ms: one that spun would be asked
  // thousands of times a second.
  const unsigned long flushCalls = std::stoul(report::readFile(calls.string()));
  const auto mostCalls = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 16;
  EXPECT_GE(flushCalls, 1U);
  EXPECT_LE(static_cast<long long>(flushCalls), mostCalls + 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCompositor,
                         testing::Values(std::pair<std::string, std::string>{"both", "DwmFlush"},
                                         std::pair<std::string, std::string>{
                                             "timing", "DwmGetCompositionTimingInfo"}),
                         [](const auto& info) { return info.param.first; });

// What a tool prints to standard output, run to its end.
std::string toolOutput(const std::vector<std::string>& arguments) {
  const fs::path folder = child::scratchFolder("tool");
  const child::Output output{(folder / "out.txt").string(), (folder / "err.txt").string()};
  const int status = child::run(child::Launch{arguments, {}, ""}, output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << arguments[0] << ": " << report::readFile(output.stderrPath);
  return report::readFile(output.stdoutPath);
}

// The summary of a redirected Windows run, whose lines end in CRLF, read by the Windows build.
TEST(WindowsExe, SummaryReadsWindowsLogs) {
  const fs::path folder = child::scratchFolder("wine-summary");
  const std::string fixtureLog =
      fixture::makeLog(fixture::steadyWith(600, {{8, fixture::Pass::repeated}}), "\r\n").text;
  std::ofstream(folder / "fixture.txt", std::ios::binary) << fixtureLog;
  const WineRun fixtureRun =
      runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides, {"fixture.txt"});
  EXPECT_TRUE(WIFEXITED(fixtureRun.status) && WEXITSTATUS(fixtureRun.status) == 0)
      << fixtureRun.stderrText;
  EXPECT_EQ(fixtureRun.stderrText, "");
  EXPECT_NE(fixtureRun.stdoutText.find("601 report lines from fixture.txt\r\n"), std::string::npos)
      << fixtureRun.stdoutText;
  EXPECT_NE(fixtureRun.stdoutText.find("Refresh rate: 60.00 Hz (a frame of 16667.5 us)"),
            std::string::npos)
      << fixtureRun.stdoutText;

  // As Windows PowerShell 5.1 redirects it: UTF-16, little-endian, with a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (const char c : fixtureLog) {
    utf16 += std::string{c, '\0'};
  }
  std::ofstream(folder / "powershell.txt", std::ios::binary) << utf16;
  const WineRun powershellRun =
      runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides, {"powershell.txt"});
  EXPECT_EQ(powershellRun.stderrText, "");
  EXPECT_NE(powershellRun.stdoutText.find("601 report lines from powershell.txt\r\n"),
            std::string::npos)
      << powershellRun.stdoutText;
  // No output replaces that log, nor is a new file named twice in other case, which on Windows
  // is one file.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"fixture.txt", "--svg", "powershell.txt"}, "powershell.txt holds report lines"},
      {{"fixture.txt", "--json", "New.json", "--svg", "new.JSON"}, "name the same file"}};
  for (const auto& [arguments, said] : refusals) {
    const WineRun refused =
        runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides, arguments);
    EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 2)
        << refused.stderrText;
    EXPECT_NE(refused.stderrText.find(said), std::string::npos) << refused.stderrText;
  }
  EXPECT_EQ(report::readFile((folder / "powershell.txt").string()), utf16);
  EXPECT_FALSE(fs::exists(folder / "New.json") || fs::exists(folder / "new.JSON"));

  // The probe's own output, every line of it a report line.
  const WineRun probe = runUnderWine(PROBE_EXE_PATH, folder, 200);
  std::ofstream(folder / "probe.txt", std::ios::binary) << probe.stdoutText;
  const std::size_t complete = probe.stdoutText.rfind("\r\n") + 2;
  const auto lines = std::count(probe.stdoutText.begin(), probe.stdoutText.end(), '\n');
  const WineRun probeRun =
      runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides, {"probe.txt"});
  EXPECT_TRUE(WIFEXITED(probeRun.status) && WEXITSTATUS(probeRun.status) == 0)
      << probeRun.stderrText;
  // A probe killed in the middle of a line leaves a partial last line, and nothing else faulty.
  if (complete == probe.stdoutText.size()) {
    EXPECT_EQ(probeRun.stderrText, "");
  }
  EXPECT_NE(probeRun.stdoutText.find(std::to_string(lines) + " report lines from probe.txt"),
            std::string::npos)
      << probeRun.stdoutText;
}

// The page's passes go to a temporary file of Windows's own while the log is read: the page is
// the one the host's build makes, and the file is gone after.
TEST(WindowsExe, SummaryWritesThePageAsTheHostBuildDoes) {
  const fs::path folder = child::scratchFolder("wine-summary-page");
  std::ofstream(folder / "run.txt", std::ios::binary)
      << fixture::makeLog(fixture::steadyWith(20000, {{8, fixture::Pass::late}}), "\r\n").text;
  const WineRun run = runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides,
                                   {"run.txt", "--html", "windows.html"});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.stderrText;
  const int host =
      child::run({{HOST_SUMMARY_PATH, "run.txt", "--html", "host.html"}, {}, folder.string()},
                 {(folder / "host.out").string(), (folder / "host.err").string()});
  EXPECT_TRUE(WIFEXITED(host) && WEXITSTATUS(host) == 0) << host;
  const std::string page = report::readFile((folder / "windows.html").string());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
  EXPECT_TRUE(page == report::readFile((folder / "host.html").string()));
  std::size_t left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(WINE_PREFIX) / "drive_c")) {
    const std::string name = entry.path().filename().string();
    left += name.rfind("vbs", 0) == 0 && entry.path().extension() == ".tmp" ? 1U : 0U;
  }
  EXPECT_EQ(left, 0U) << "a temporary file was left in the prefix";
}

// A file large enough to be read in two pieces, on Windows threads with reads at an offset: the
// events where the pieces meet, in the middle, are found at their lines.
TEST(WindowsExe, SummaryReadsALargeLogInPieces) {
  const fs::path folder = child::scratchFolder("wine-summary-large");
  const std::size_t passes = 300000;
  std::vector<std::pair<std::size_t, fixture::Pass>> events;
  for (std::size_t at = passes / 2 - 3; at < passes / 2 + 3; ++at) {
    events.emplace_back(at, at % 2 == 0 ? fixture::Pass::repeated : fixture::Pass::late);
  }
  const fixture::Log log = fixture::makeLog(fixture::steadyWith(passes, events), "\r\n");
  ASSERT_GT(log.text.size(), std::size_t{16} << 20);
  ASSERT_LT(log.text.size(), std::size_t{24} << 20);
  std::ofstream(folder / "large.txt", std::ios::binary) << log.text;
  const WineRun run = runUnderWine(SUMMARY_EXE_PATH, folder, std::size_t(-1), quietOverrides,
                                   {"large.txt", "--csv", "large.csv"});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.stderrText;
  EXPECT_NE(run.stdoutText.find(std::to_string(passes + 1) + " report lines from large.txt"),
            std::string::npos)
      << run.stdoutText;
  const auto at = [](const std::vector<std::uint64_t>& lines) {
    return "at lines " + std::to_string(lines[0]) + ", " + std::to_string(lines[1]) + ", " +
           std::to_string(lines[2]) + "\r\n";
  };
  EXPECT_NE(run.stdoutText.find(at(log.repeated)), std::string::npos) << run.stdoutText;
  EXPECT_NE(run.stdoutText.find(at(log.late)), std::string::npos) << run.stdoutText;
  // The CSV is written from the pieces too, the second's rows put in their place after the
  // first's: every pass once, in order.
  const std::vector<std::string> rows =
      report::splitLines(report::readFile((folder / "large.csv").string()), "\n").lines;
  ASSERT_EQ(rows.size(), passes + 2);
  for (std::size_t pass = 1; pass < rows.size(); ++pass) {
    ASSERT_EQ(rows[pass].rfind(std::to_string(pass) + ",", 0), 0U) << rows[pass];
  }
}

TEST(WindowsExe, ImportsOnlyLibrariesThatShipWithWindows) {
  for (const char* exe : {PROBE_EXE_PATH, SUMMARY_EXE_PATH}) {
    const std::string dump = toolOutput({MINGW_OBJDUMP_PATH, "-p", exe});
    std::vector<std::string> imports;
    for (const std::string& line : report::splitLines(dump, "\n").lines) {
      const std::string key = "DLL Name: ";
      const std::size_t at = line.find(key);
      if (at != std::string::npos) {
        std::string name = line.substr(at + key.size());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        imports.push_back(name);
      }
    }
    // dwmapi.dll is loaded at run time from the system directory, never imported.
    EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"})) << exe;
  }
}

// UTF-16 text of a resource, as bytes, narrowed where each character is ASCII.
std::string narrowed(const std::string& utf16) {
  std::string text;
  for (std::size_t at = 0; at + 1 < utf16.size(); at += 2) {
    text += utf16[at + 1] == '\0' ? utf16[at] : '?';
  }
  return text;
}

class WindowsResources : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(WindowsResources, CarryOneManifestRunningAsInvokerAndTheVersion) {
  const auto& [exe, description] = GetParam();
  const std::string listing = toolOutput({WRESTOOL_PATH, "-l", "-t", "24", exe});
  const report::Split manifests = report::splitLines(listing, "\n");
  ASSERT_EQ(manifests.lines.size(), 1U) << listing;
  EXPECT_EQ(manifests.lines[0].rfind("--type=24 --name=1 ", 0), 0U) << listing;
  const std::string manifest =
      toolOutput({WRESTOOL_PATH, "-x", "--raw", "-t", "24", "-n", "1", exe});
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos)
      << manifest;

  // The version resource's strings: each name, then its value, in UTF-16.
  const std::string version = narrowed(toolOutput({WRESTOOL_PATH, "-x", "--raw", "-t", "16", exe}));
  // A value follows its name after the name's terminator and the padding to a 32-bit boundary.
  const auto valueOf = [&version](const std::string& name) {
    std::size_t at = version.find(name + '\0');
    if (at == std::string::npos) {
      return std::string("(missing)");
    }
    at += name.size();
    while (at < version.size() && version[at] == '\0') {
      ++at;
    }
    return std::string(version.c_str() + at);
  };
  EXPECT_EQ(valueOf("FileVersion"), VBLANK_VERSION);
  EXPECT_EQ(valueOf("ProductVersion"), VBLANK_VERSION);
  EXPECT_EQ(valueOf("ProductName"), "vblank-probe");
  EXPECT_EQ(valueOf("FileDescription"), description);
  EXPECT_EQ(valueOf("LegalCopyright"), "Copyright (c) 2026 the vblank-probe authors. MIT License.");
}

INSTANTIATE_TEST_SUITE_P(
    Executables, WindowsResources,
    testing::Values(
        std::pair<std::string, std::string>{
            PROBE_EXE_PATH, "vblank-probe: compositor pacing against the vertical blank"},
        std::pair<std::string, std::string>{SUMMARY_EXE_PATH,
                                            "vblank-summary: what a vblank-probe log adds up to"}),
    [](const auto& info) { return info.index == 0 ? std::string("Probe") : "Summary"; });

// The zip as a Windows user gets it: one folder holding the tools and their papers, and tools
// that run from where they were unpacked.
TEST(WindowsZip, HoldsBothToolsAndRunsFromItsFolder) {
  const fs::path folder = child::scratchFolder("wine-zip");
  const std::string listing = toolOutput({"/usr/bin/unzip", "-Z1", WINDOWS_ZIP_PATH});
  std::vector<std::string> names = report::splitLines(listing, "\n").lines;
  std::sort(names.begin(), names.end());
  const std::string top = "vblank-probe-" VBLANK_VERSION "-win64/";
  EXPECT_EQ(names, (std::vector<std::string>{
                       top + "CHANGELOG.md", top + "LICENSE", top + "README.md",
                       top + "THIRD-PARTY-NOTICES.md", top + "docs/", top + "docs/building.md",
                       top + "docs/ci.md", top + "docs/json.md", top + "docs/performance.md",
                       top + "docs/probe.md", top + "docs/summary.md", top + "vblank-probe.exe",
                       top + "vblank-summary.exe"}));
  toolOutput({"/usr/bin/unzip", "-q", WINDOWS_ZIP_PATH, "-d", folder.string()});
  const fs::path unpacked = folder / top;
  const WineRun probe = runUnderWine(unpacked / "vblank-probe.exe", folder, 50);
  EXPECT_GE(reportLines(probe.stdoutText).size(), 10U) << probe.stderrText;
  const WineRun summary = runUnderWine(unpacked / "vblank-summary.exe", folder, std::size_t(-1),
                                       quietOverrides, {"--version"});
  EXPECT_EQ(summary.stdoutText, "vblank-summary " VBLANK_VERSION "\r\n") << summary.stderrText;
  // What users download carries no debug information.
  for (const char* tool : {"vblank-probe.exe", "vblank-summary.exe"}) {
    const std::string sections = toolOutput({MINGW_OBJDUMP_PATH, "-h", (unpacked / tool).string()});
    EXPECT_EQ(sections.find(".debug"), std::string::npos) << tool << ":\n" << sections;
  }
}

}  // namespace
