#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "render.h"
#include "report_line.h"
#include "summary.h"

// vblank-summary: reads the probe's report lines from files or a pipe and says what they add up
// to. Exit status: 0 with a summary, 1 when the input or an output file fails, 2 for a bad
// command line.
namespace {

constexpr int inputFailure = 1;
constexpr int usageFailure = 2;
constexpr const char* programName = "vblank-summary";
constexpr const char* standardInputName = "standard input";

struct Options {
  std::vector<std::string> files;
  bool live = false;
  std::string csvPath;
  std::string svgPath;
};

// Everything that reading the inputs builds up.
struct Reading {
  analysis::Summary summary;
  analysis::LiveWindow window;
  std::vector<std::string> inputNames;
  std::uint64_t faultyLines = 0;
  std::FILE* csv = nullptr;
  bool live = false;
  bool liveOnTerminal = false;
};

void reportFault(Reading& reading, analysis::LineFault fault, analysis::LineRef where) {
  ++reading.faultyLines;
  if (reading.faultyLines <= analysis::shownLines) {
    std::fprintf(stderr, "%s: %s:%llu: %s, skipped\n", programName,
                 reading.inputNames[where.input].c_str(),
                 static_cast<unsigned long long>(where.line), analysis::describeFault(fault));
  }
}

void showStatus(Reading& reading) {
  const std::string status = analysis::takeStatusLine(reading.window, reading.summary);
  if (reading.liveOnTerminal) {
    // Rewritten in place; padded so that no text of a longer line before it is left over.
    std::printf("\r%-79s", status.c_str());
  } else {
    std::printf("%s\n", status.c_str());
  }
  std::fflush(stdout);
}

void takeLine(Reading& reading, const analysis::RunLine& line, std::size_t inputIndex) {
  const analysis::LineRef where{inputIndex, line.lineNumber};
  if (line.parsed.fault != analysis::LineFault::none) {
    reportFault(reading, line.parsed.fault, where);
    return;
  }
  const timing::PassFigures& figures = line.parsed.figures;
  analysis::addPass(reading.summary, figures, where, line.start);
  if (reading.csv != nullptr) {
    std::fputs(analysis::csvRow(reading.summary.passes, figures).c_str(), reading.csv);
  }
  if (reading.live && line.start == analysis::RunStart::no && analysis::addToWindow(reading.window, figures)) {
    showStatus(reading);
  }
}

// Reads one input to its end. Each input is a run of its own: its first report line counts
// from the counter's origin.
bool readInput(Reading& reading, std::size_t inputIndex, int file, std::vector<char>& buffer) {
  analysis::RunReader reader;
  const auto onLine = [&](const analysis::RunLine& line) { takeLine(reading, line, inputIndex); };
  for (;;) {
    const long got = input::readSome(file, buffer.data(), buffer.size());
    if (got < 0) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", programName,
                   reading.inputNames[inputIndex].c_str(), std::strerror(errno));
      return false;
    }
    if (got == 0) {
      break;
    }
    analysis::readPiece(reader, std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                        onLine);
  }
  analysis::finishRun(reader, onLine);
  return true;
}

std::FILE* openOutput(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", programName, path.c_str(),
                 std::strerror(errno));
  }
  return file;
}

bool closeOutput(std::FILE* file, const std::string& path) {
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: writing %s failed\n", programName, path.c_str());
    return false;
  }
  return true;
}

void describeOptions(CLI::App& app, Options& options) {
  app.add_option("files", options.files,
                 "Logs of vblank-probe to read, each a run of its own; '-' or none: standard input")
      ->type_name("FILE");
  app.add_flag("--live", options.live,
               "While reading, show a status line for each second of data: rate, flush-interval "
               "p50 and p99 over that second, skipped and late counts so far");
  app.add_option("--csv", options.csvPath,
                 "Write the report lines as CSV: pass,adjustment_us,flush_interval_us,"
                 "vsync_interval_us")
      ->type_name("FILE");
  app.add_option("--svg", options.svgPath,
                 "Write a picture: the intervals over time with the pacing events marked, and the "
                 "adjustment's histogram")
      ->type_name("FILE");
  app.footer(
      "Figures are whole microseconds. The first line of each input counts its intervals from "
      "the counter's origin, so only its adjustment is counted.\n"
      "Percentiles are exact, by nearest rank: pN is the least value that at least N% of the "
      "values are at or below.\n"
      "A frame is the median vsync interval. A vsync interval of 0 is a repeated vertical blank, "
      "one of 1.5 frames or more skipped blanks, and a flush interval of 1.5 frames or more is a "
      "late pass.\n"
      "Lines that are not report lines are named on standard error and skipped. Exit status: 0 "
      "with a summary; 1 if an input cannot be read, holds no report line, or an output cannot be "
      "written; 2 for a bad command line.");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Summarises vblank-probe's report lines: statistics of each figure, the refresh "
      "rate and the pacing events.",
      programName};
  Options options;
  describeOptions(app, options);
  app.set_version_flag("--version", VBLANK_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : usageFailure;
  }

  Reading reading;
  reading.live = options.live;
  reading.liveOnTerminal = options.live && input::isTerminal(stdout);
  std::FILE* svg = nullptr;
  if (!options.csvPath.empty()) {
    reading.csv = openOutput(options.csvPath);
    if (reading.csv == nullptr) {
      return inputFailure;
    }
    std::fputs(analysis::csvHeader, reading.csv);
  }
  if (!options.svgPath.empty() && (svg = openOutput(options.svgPath)) == nullptr) {
    return inputFailure;
  }

  if (options.files.empty()) {
    options.files.push_back("-");
  }
  for (const std::string& file : options.files) {
    reading.inputNames.push_back(file == "-" ? standardInputName : file);
  }
  input::endInputOnInterrupt();
  std::vector<char> buffer(std::size_t{1} << 16);
  bool inputsRead = true;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const bool fromStandardInput = options.files[i] == "-";
    const int file =
        fromStandardInput ? input::standardInput() : input::openFile(options.files[i].c_str());
    if (file < 0) {
      std::fprintf(stderr, "%s: cannot open %s: %s\n", programName, options.files[i].c_str(),
                   std::strerror(errno));
      inputsRead = false;
      continue;
    }
    inputsRead = readInput(reading, i, file, buffer) && inputsRead;
    input::closeFile(file);
  }
  if (reading.liveOnTerminal) {
    std::printf("\n");
  }
  if (reading.faultyLines > analysis::shownLines) {
    std::fprintf(stderr, "%s: %llu lines in all were not report lines and were skipped\n",
                 programName, static_cast<unsigned long long>(reading.faultyLines));
  }

  bool outputsWritten = true;
  if (reading.csv != nullptr) {
    outputsWritten = closeOutput(reading.csv, options.csvPath);
  }
  if (reading.summary.passes == 0) {
    std::fprintf(stderr, "%s: no report lines were read\n", programName);
    if (svg != nullptr) {
      std::fclose(svg);
    }
    return inputFailure;
  }
  std::fputs(analysis::renderSummary(reading.summary, reading.inputNames).c_str(), stdout);
  if (svg != nullptr) {
    std::fputs(analysis::renderSvg(reading.summary, reading.inputNames).c_str(), svg);
    outputsWritten = closeOutput(svg, options.svgPath) && outputsWritten;
  }
  return inputsRead && outputsWritten ? 0 : inputFailure;
}
