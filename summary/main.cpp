#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pieces.h"
#include "render.h"
#include "report_line.h"
#include "summary.h"
#include "system.h"

// vblank-summary: reads the probe's report lines from files or a pipe and says what they add up
// to. Exit status: 0 with a summary, 1 when an input or an output fails, 2 for a bad command
// line, 3 when a limit was exceeded.
namespace {

constexpr int inputFailure = 1;
constexpr int usageFailure = 2;
constexpr int limitExceeded = 3;
constexpr const char* programName = "vblank-summary";
constexpr const char* standardInputName = "standard input";
// How much of an existing output is looked at for report lines before it is replaced.
constexpr std::size_t lookedAtBytes = 4096;

// An output file. It is written to a new file beside its target and moved over the target only
// once the summary is whole, so that a run that fails or is interrupted leaves the target as it
// was. A target that is not a regular file (a device, a pipe, standard output) is written
// directly.
struct Output {
  std::string option;  // "--csv", for messages
  std::string path;    // as given
  std::string target;  // the file replaced: `path` with its links followed
  std::string temporary;
  std::FILE* file = nullptr;
};

struct Options {
  std::vector<std::string> files;
  bool live = false;
  bool compare = false;
  Output csv{"--csv", "", "", "", nullptr};
  Output svg{"--svg", "", "", "", nullptr};
  Output json{"--json", "", "", "", nullptr};  // "-": standard output, holding the JSON alone
  std::uint64_t maxLate = 0;
  std::uint64_t maxSkipped = 0;
  std::uint64_t maxRepeated = 0;
  std::int64_t maxP99Flush = 0;
  std::string stopAfter;
};

// Everything that reading the inputs builds up.
struct Reading {
  analysis::Summary summary;
  // With --compare, each input's own summary; `summary` is then left empty.
  std::vector<analysis::Summary> compared;
  std::size_t currentInput = 0;
  // For the CSV's columns, which only a reading line by line writes.
  std::uint64_t passesRead = 0;
  std::uint64_t runsRead = 0;
  analysis::LiveWindow window;
  std::vector<std::string> inputNames;  // as shown: valid UTF-8
  std::vector<bool> inputRead;
  std::vector<analysis::InputStats> inputs;
  std::optional<double> stopAfterSeconds;  // of data, after which the input ends
  bool stopped = false;
  std::uint64_t faultyLines = 0;
  std::FILE* csv = nullptr;
  std::int64_t runMicroseconds = 0;  // how far the current run has come
  bool live = false;
  bool liveOnTerminal = false;
  std::uint64_t linesSinceStatus = 0;
  std::chrono::steady_clock::time_point lastStatus = std::chrono::steady_clock::now();
};

// The summary that the lines being read go into.
analysis::Summary& current(Reading& reading) {
  return reading.compared.empty() ? reading.summary : reading.compared[reading.currentInput];
}

std::vector<Output*> outputsOf(Options& options) {
  return {&options.csv, &options.svg, &options.json};
}

bool toStandardOutput(const Output& output) { return output.path == "-"; }

// Leaves every target as it was: what was written so far is removed.
void discardOutputs(Options& options) {
  for (Output* output : outputsOf(options)) {
    if (output->file != nullptr) {
      std::fclose(output->file);
      output->file = nullptr;
    }
    if (!output->temporary.empty()) {
      os::removeFile(output->temporary);
      output->temporary.clear();
    }
  }
}

bool standardOutputWritten() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

void reportFault(Reading& reading, analysis::LineFault fault, analysis::LineRef where) {
  ++reading.faultyLines;
  ++reading.inputs[where.input].badLines;
  if (reading.faultyLines <= analysis::shownLines) {
    std::fprintf(stderr, "%s: %s:%llu: %s, skipped\n", programName,
                 reading.inputNames[where.input].c_str(),
                 static_cast<unsigned long long>(where.line), analysis::describeFault(fault));
  }
}

// The status goes to standard error, as progress does, so that standard output holds the
// summary alone.
void showStatus(Reading& reading) {
  std::string status = analysis::takeStatusLine(reading.window, current(reading));
  if (reading.liveOnTerminal) {
    // Rewritten in place, cut to the terminal's width and padded to it, so that no text of a
    // longer line before it is left over.
    const std::size_t width = os::terminalColumns(stderr) - 1;
    status.resize(width, ' ');
    std::fprintf(stderr, "\r%s", status.c_str());
  } else {
    std::fprintf(stderr, "%s\n", status.c_str());
  }
  std::fflush(stderr);
  reading.linesSinceStatus = 0;
  reading.lastStatus = std::chrono::steady_clock::now();
}

void takeLine(Reading& reading, const analysis::RunLine& line, std::size_t inputIndex) {
  if (reading.stopped) {
    return;
  }
  const analysis::LineRef where{inputIndex, line.lineNumber};
  if (line.parsed.fault != analysis::LineFault::none) {
    reportFault(reading, line.parsed.fault, where);
    return;
  }
  const timing::PassFigures& figures = line.parsed.figures;
  analysis::Summary& summary = current(reading);
  analysis::addPass(summary, figures, where, line.start);
  ++reading.passesRead;
  reading.runsRead += line.start == analysis::RunStart::no ? 0 : 1;
  ++reading.inputs[inputIndex].reportLines;
  reading.inputs[inputIndex].runs += line.start == analysis::RunStart::no ? 0 : 1;
  reading.stopped = reading.stopAfterSeconds &&
                    analysis::inSeconds(summary.timeline.elapsed) >= *reading.stopAfterSeconds;
  reading.runMicroseconds = line.start == analysis::RunStart::no
                                ? analysis::advanced(reading.runMicroseconds, figures.flushInterval)
                                : 0;
  if (reading.csv != nullptr) {
    std::fputs(
        analysis::csvRow(reading.passesRead, figures, reading.runsRead, reading.runMicroseconds)
            .c_str(),
        reading.csv);
  }
  if (reading.live && line.start == analysis::RunStart::no) {
    ++reading.linesSinceStatus;
    if (analysis::addToWindow(reading.window, figures)) {
      showStatus(reading);
    }
  }
}

// A second of the wall clock with lines but not a second of data (intervals of 0, say) still
// shows how far the reading has come.
void showStatusEachSecond(Reading& reading) {
  if (reading.live && reading.linesSinceStatus > 0 &&
      std::chrono::steady_clock::now() - reading.lastStatus >= std::chrono::seconds(1)) {
    showStatus(reading);
  }
}

enum class ReadResult { whole, failed, interrupted, stopped };

// Reads one input to its end. Each input is a run of its own, or several appended one after
// another: a run's first report line counts from the counter's origin.
ReadResult readInput(Reading& reading, std::size_t inputIndex, int file,
                     std::vector<char>& buffer) {
  analysis::RunReader reader;
  const auto onLine = [&](const analysis::RunLine& line) { takeLine(reading, line, inputIndex); };
  for (;;) {
    const long got = os::readSome(file, buffer.data(), buffer.size());
    if (os::interrupted()) {
      // The line that the interrupt cut is no fault of the log's.
      return ReadResult::interrupted;
    }
    if (got < 0) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", programName,
                   reading.inputNames[inputIndex].c_str(), std::strerror(errno));
      return ReadResult::failed;
    }
    if (got == 0) {
      break;
    }
    analysis::readPiece(reader, std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                        onLine);
    showStatusEachSecond(reading);
    if (reading.stopped) {
      return ReadResult::stopped;
    }
  }
  analysis::finishRun(reader, onLine);
  return ReadResult::whole;
}

// Reads a regular file in pieces, on threads of their own, and adds them up in order. A piece
// whose reading hung on the lines before it, and guessed wrong, is read again knowing them; one
// that stopped at its budget is read on from there.
ReadResult readInPieces(Reading& reading, std::size_t inputIndex, int file,
                        std::vector<pieces::Piece>& cutPieces) {
  for (std::size_t i = 0; i < cutPieces.size(); ++i) {
    cutPieces[i].reader = i == 0 ? analysis::RunReader{} : analysis::pieceReader();
    cutPieces[i].summary.timeline.bucketLimit = analysis::timelineLimit / cutPieces.size();
  }
  os::runInParallel(cutPieces.size(), [&](std::size_t i) {
    pieces::summarise(file, inputIndex, cutPieces[i], cutPieces[i].summary, 0, true);
  });
  analysis::RunReader before;
  std::uint64_t linesBefore = 0;
  for (pieces::Piece& piece : cutPieces) {
    analysis::Summary& summary = current(reading);
    if (!analysis::guessHeld(piece.reader, before)) {
      piece = pieces::unread(piece.begin, piece.end, &piece == &cutPieces.front());
      piece.reader.started = before.started;
      piece.reader.reached = before.reached;
    } else {
      analysis::addSummary(summary, piece.summary, linesBefore);
      piece.summary = {};
      piece.reader = analysis::carriedOn(before, piece.reader);
    }
    if (!piece.done && !piece.interrupted && piece.readError == 0) {
      pieces::summarise(file, inputIndex, piece, summary, linesBefore, false);
    }
    if (os::interrupted() || piece.interrupted) {
      return ReadResult::interrupted;
    }
    for (const auto& [where, fault] : piece.firstFaults) {
      reportFault(reading, fault, {where.input, where.line + linesBefore});
    }
    const std::uint64_t unshownFaults = piece.faults - piece.firstFaults.size();
    reading.faultyLines += unshownFaults;
    reading.inputs[inputIndex].badLines += unshownFaults;
    reading.inputs[inputIndex].reportLines += piece.reportLines;
    reading.inputs[inputIndex].runs += piece.runs;
    before = piece.reader;
    linesBefore += piece.reader.splitter.lineNumber;
    if (piece.readError != 0) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", programName,
                   reading.inputNames[inputIndex].c_str(), std::strerror(piece.readError));
      return ReadResult::failed;
    }
  }
  return ReadResult::whole;
}

// Whether the start of an existing file holds a report line: then it is a log, which an
// output name typed in the wrong place must not destroy.
bool holdsReportLines(const std::string& path) {
  const int file = os::openFile(path);
  if (file < 0) {
    return false;
  }
  std::vector<char> start(lookedAtBytes);
  const long got = os::readSome(file, start.data(), start.size());
  os::closeFile(file);
  bool found = false;
  analysis::LineSplitter splitter;
  analysis::splitPiece(
      splitter, std::string_view(start.data(), got > 0 ? static_cast<std::size_t>(got) : 0),
      [&](std::string_view line, std::uint64_t) {
        found = found || analysis::parseReportLine(line).fault == analysis::LineFault::none;
      });
  return found;
}

// The checks made before anything is read or written: an output must have a name, must not be
// an input or another output, and must not be a log. Returns false with a message.
bool outputsAreSafe(Options& options, const CLI::App& app) {
  std::vector<os::FileIdentity> inputs;
  for (const std::string& file : options.files) {
    inputs.push_back(file == "-" ? os::identifyOpenFile(os::standardInput())
                                 : os::identifyPath(file));
  }
  std::vector<const Output*> seen;
  for (Output* output : outputsOf(options)) {
    if (app.count(output->option) == 0) {
      continue;
    }
    if (toStandardOutput(*output)) {
      continue;
    }
    const std::string shown = analysis::validUtf8(output->path);
    if (output->path.empty()) {
      std::fprintf(stderr, "%s: %s needs a file name, not an empty one\n", programName,
                   output->option.c_str());
      return false;
    }
    const os::FileIdentity identity = os::identifyPath(output->path);
    // A device or a pipe may well be both; only a regular file is lost by being both.
    for (const os::FileIdentity& input : inputs) {
      if (identity.regular && identity == input) {
        std::fprintf(stderr, "%s: %s %s is also an input; not overwriting it\n", programName,
                     output->option.c_str(), shown.c_str());
        return false;
      }
    }
    for (const Output* other : seen) {
      const bool sameFile = identity.regular && identity == os::identifyPath(other->path);
      if (sameFile || (!identity.exists && other->path == output->path)) {
        std::fprintf(stderr, "%s: %s and %s name the same file, %s\n", programName,
                     other->option.c_str(), output->option.c_str(), shown.c_str());
        return false;
      }
    }
    if (identity.regular && holdsReportLines(output->path)) {
      std::fprintf(stderr, "%s: %s holds report lines; not overwriting it\n", programName,
                   shown.c_str());
      return false;
    }
    seen.push_back(output);
  }
  return true;
}

bool openOutput(Output& output) {
  const os::FileIdentity identity = os::identifyPath(output.path);
  const bool direct = (identity.exists && !identity.regular) ||
                      identity == os::identifyOpenFile(os::standardOutput);
  if (direct) {
    output.file = std::fopen(output.path.c_str(), "wb");
  } else {
    output.target = os::followLinks(output.path);
    output.file = os::createBeside(output.target, output.temporary);
  }
  if (output.file == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", programName,
                 analysis::validUtf8(output.path).c_str(), os::lastError().c_str());
    return false;
  }
  return true;
}

// Closes an output and puts it in its target's place.
bool commitOutput(Output& output) {
  const bool written = std::ferror(output.file) == 0;
  const bool closed = std::fclose(output.file) == 0;
  output.file = nullptr;
  const char* why = !written || !closed ? std::strerror(errno) : nullptr;
  if (why == nullptr && !output.temporary.empty()) {
    if (os::replaceFile(output.temporary, output.target)) {
      output.temporary.clear();
      return true;
    }
    const std::string error = os::lastError();
    std::fprintf(stderr, "%s: cannot write %s: %s\n", programName,
                 analysis::validUtf8(output.path).c_str(), error.c_str());
    os::removeFile(output.temporary);
    output.temporary.clear();
    return false;
  }
  if (why != nullptr) {
    std::fprintf(stderr, "%s: writing %s failed: %s\n", programName,
                 analysis::validUtf8(output.path).c_str(), why);
    if (!output.temporary.empty()) {
      os::removeFile(output.temporary);
      output.temporary.clear();
    }
    return false;
  }
  return true;
}

// "90s", "5min", "2h", "1.5s", "250ms": the seconds they are, if they are a duration.
std::optional<double> parseDuration(const std::string& text) {
  const struct {
    const char* unit;
    double seconds;
  } units[] = {{"ms", 0.001}, {"min", 60}, {"s", 1}, {"h", 3600}};
  for (const auto& [unit, seconds] : units) {
    const std::size_t length = std::strlen(unit);
    if (text.size() <= length || text.compare(text.size() - length, length, unit) != 0) {
      continue;
    }
    const std::string number = text.substr(0, text.size() - length);
    if (number.find_first_not_of("0123456789.") != std::string::npos) {
      return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !(value > 0) || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value * seconds;
  }
  return std::nullopt;
}

// A limit is a whole number of 0 or more, written in digits.
const CLI::Validator wholeNumber(
    [](const std::string& text) {
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : "needs a whole number of 0 or more, not " + text;
    },
    "N");

void describeOptions(CLI::App& app, Options& options) {
  app.add_option("files", options.files,
                 "Logs of vblank-probe to read, each a run of its own; '-' or none: standard input")
      ->type_name("FILE");
  app.add_flag("--live", options.live,
               "While reading, show a status line for each second of data: rate, flush-interval "
               "p50 and p99 over that second, skipped and late counts so far");
  app.add_option("--csv", options.csv.path,
                 "Write the report lines as CSV: pass,adjustment_us,flush_interval_us,"
                 "vsync_interval_us")
      ->type_name("FILE");
  app.add_option("--svg", options.svg.path,
                 "Write a picture: the intervals over time with the pacing events marked, and the "
                 "adjustment's histogram")
      ->type_name("FILE");
  app.add_flag("--compare", options.compare,
               "Two runs side by side, before (the first input) and after (the second): one table "
               "of their headline figures and events, and the change; limits apply to the second");
  app.add_option("--json", options.json.path,
                 "Write the summary as JSON ('-': standard output, then holding the JSON alone)")
      ->type_name("FILE");
  const auto limit = [&app](const char* name, auto& allowed, const char* unit, const char* what) {
    app.add_option(name, allowed, std::string("Fail (exit status 3) with ") + what)
        ->check(wholeNumber)
        ->type_name(unit);
  };
  limit("--max-late", options.maxLate, "N", "more late passes");
  limit("--max-skipped", options.maxSkipped, "N", "more skipped vertical blanks");
  limit("--max-repeated", options.maxRepeated, "N", "more repeated vertical blanks");
  limit("--max-p99-flush", options.maxP99Flush, "US", "a longer flush-interval p99, in us");
  app.add_option("--stop-after", options.stopAfter,
                 "End the input after this much data, as Ctrl+C does: 90s, 5min, 2h")
      ->type_name("DURATION");
  app.footer(
      "Figures are whole microseconds. The first line of each run counts its intervals from "
      "the counter's origin, so only its adjustment is counted.\n"
      "Percentiles are exact, by nearest rank: pN is the least value that at least N% of the "
      "values are at or below.\n"
      "A frame is the median vsync interval. A vsync interval of 0 is a repeated vertical blank, "
      "one of 1.5 frames or more skipped blanks, and a flush interval of 1.5 frames or more is a "
      "late pass; a negative interval means the clock went back.\n"
      "An output replaces its file only once the summary is whole; a file that is an input, or "
      "holds report lines, is never replaced.\n"
      "Lines that are not report lines are named on standard error and skipped. Exit status: 0 "
      "with a summary; 1 if an input cannot be read, holds no report line, or an output cannot be "
      "written; 2 for a bad command line; 3 if a limit (--max-...) was exceeded.");
  // Its messages carry the program's name, as the program's own do.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string(programName) + ": " + error.what() + "\nRun with --help for more.\n";
  });
}

}  // namespace

int os::summaryMain(const std::vector<std::string>& arguments) {
  CLI::App app{
      "Summarises vblank-probe's report lines: statistics of each figure, the refresh "
      "rate and the pacing events.",
      programName};
  Options options;
  describeOptions(app, options);
  app.set_version_flag("--version", std::string(programName) + " " + VBLANK_VERSION);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : usageFailure;
  }
  if (options.files.empty()) {
    options.files.push_back("-");
  }
  std::optional<double> stopAfterSeconds;
  if (app.count("--stop-after") > 0 && !(stopAfterSeconds = parseDuration(options.stopAfter))) {
    std::fprintf(stderr, "%s: --stop-after needs a duration such as 90s, 5min or 2h, not %s\n",
                 programName, analysis::validUtf8(options.stopAfter).c_str());
    return usageFailure;
  }
  analysis::Limits limits;
  if (app.count("--max-late") > 0) {
    limits.maxLate = options.maxLate;
  }
  if (app.count("--max-skipped") > 0) {
    limits.maxSkipped = options.maxSkipped;
  }
  if (app.count("--max-repeated") > 0) {
    limits.maxRepeated = options.maxRepeated;
  }
  if (app.count("--max-p99-flush") > 0) {
    limits.maxP99Flush = options.maxP99Flush;
  }
  if (options.compare && options.files.size() != 2) {
    std::fprintf(stderr,
                 "%s: --compare takes exactly two inputs, the run before and the run after\n",
                 programName);
    return usageFailure;
  }
  if (options.compare && app.count("--svg") > 0) {
    std::fprintf(stderr, "%s: --compare draws no picture; draw each run with --svg on its own\n",
                 programName);
    return usageFailure;
  }
  if (!outputsAreSafe(options, app)) {
    return usageFailure;
  }

  Reading reading;
  reading.live = options.live;
  reading.liveOnTerminal = options.live && os::isTerminal(stderr);
  reading.stopAfterSeconds = stopAfterSeconds;
  for (Output* output : outputsOf(options)) {
    if (app.count(output->option) > 0 && !toStandardOutput(*output) && !openOutput(*output)) {
      discardOutputs(options);
      return inputFailure;
    }
  }
  reading.csv = options.csv.file;
  if (reading.csv != nullptr) {
    std::fputs(analysis::csvHeader, reading.csv);
  }

  for (const std::string& file : options.files) {
    reading.inputNames.push_back(file == "-" ? standardInputName : analysis::validUtf8(file));
    reading.inputs.push_back({reading.inputNames.back(), 0, 0, 0});
  }
  reading.inputRead.assign(options.files.size(), false);
  if (options.compare) {
    reading.compared.resize(options.files.size());
  }
  os::catchInterrupt();
  std::vector<char> buffer(std::size_t{1} << 16);
  bool inputsRead = true;
  bool endedByInterrupt = false;
  for (std::size_t i = 0; i < options.files.size() && !endedByInterrupt; ++i) {
    const bool fromStandardInput = options.files[i] == "-";
    const int file = fromStandardInput ? os::standardInput() : os::openFile(options.files[i]);
    if (file < 0) {
      std::fprintf(stderr, "%s: cannot open %s: %s\n", programName, reading.inputNames[i].c_str(),
                   std::strerror(errno));
      inputsRead = false;
      continue;
    }
    const os::FileIdentity identity = os::identifyOpenFile(file);
    const bool stream = !identity.regular;
    reading.currentInput = i;
    // Lines are taken one by one, in order, where each line's place in the whole matters as it
    // is read: for the CSV, the status and the point to stop at. Standard input may have been
    // read in part already: it is read from where it stands.
    const std::optional<std::uint64_t> start = stream ? std::nullopt : os::position(file);
    std::vector<pieces::Piece> cutPieces =
        pieces::cut(start.value_or(0), identity.size,
                    !start || reading.live || reading.csv != nullptr || reading.stopAfterSeconds
                        ? 1
                        : std::min(os::processors(), pieces::mostThreads));
    const ReadResult result = cutPieces.size() > 1 ? readInPieces(reading, i, file, cutPieces)
                                                   : readInput(reading, i, file, buffer);
    os::closeFile(file);
    reading.inputRead[i] = true;
    if (result == ReadResult::interrupted) {
      if (!stream) {
        // Files are read to their end or not at all: an interrupted reading is no summary.
        discardOutputs(options);
        os::endAsInterrupted();
      }
      // Ctrl+C is how a pipe from the probe is ended: the summary follows.
      endedByInterrupt = true;
    }
    if (result == ReadResult::stopped) {
      break;
    }
    inputsRead = result != ReadResult::failed && inputsRead;
  }
  if (reading.liveOnTerminal) {
    std::fputc('\n', stderr);
  }
  if (reading.stopped) {
    std::fprintf(stderr, "%s: stopped after %s of data, as --stop-after asked\n", programName,
                 options.stopAfter.c_str());
  }
  if (endedByInterrupt) {
    std::fprintf(stderr, "%s: interrupted; the input ended there\n", programName);
  }
  if (reading.faultyLines > analysis::shownLines) {
    std::fprintf(stderr, "%s: %llu lines in all were not report lines and were skipped\n",
                 programName, static_cast<unsigned long long>(reading.faultyLines));
  }
  // With --compare, the run before and the run after; the limits and the picture are the
  // run after's, or the one summary's.
  const analysis::Summary& judged = options.compare ? reading.compared.back() : reading.summary;
  const bool nothingRead = options.compare
                               ? reading.compared.front().passes == 0 || judged.passes == 0
                               : judged.passes == 0;
  if (nothingRead) {
    std::fprintf(stderr, "%s: no report lines were read%s\n", programName,
                 options.compare ? " from one of the two runs" : "");
    discardOutputs(options);
    return inputFailure;
  }

  // The header and the JSON name only the inputs that were read.
  std::vector<std::string> namesRead;
  std::vector<analysis::InputStats> statsRead;
  for (std::size_t i = 0; i < reading.inputNames.size(); ++i) {
    if (reading.inputRead[i]) {
      namesRead.push_back(reading.inputNames[i]);
      statsRead.push_back(reading.inputs[i]);
    }
  }
  const analysis::Pacing pacing = analysis::findPacing(judged);
  const std::vector<analysis::LimitExceeded> exceeded =
      analysis::exceededLimits(judged, pacing, limits);
  std::string json;
  std::string text;
  if (options.compare) {
    const analysis::Summary& before = reading.compared.front();
    json = analysis::renderComparisonJson(before, {reading.inputs.front()}, judged,
                                          {reading.inputs.back()}, exceeded);
    text = analysis::renderComparison(before, judged, reading.inputNames.front(),
                                      reading.inputNames.back());
  } else {
    json = analysis::renderJson(judged, statsRead, exceeded);
    text = analysis::renderSummary(judged, reading.inputNames, namesRead);
  }
  std::fputs(
      toStandardOutput(options.json)
          ? json.c_str()
          : (text + (exceeded.empty() ? "" : "\n" + analysis::renderLimits(exceeded))).c_str(),
      stdout);
  for (const analysis::LimitExceeded& limit : exceeded) {
    std::fprintf(stderr, "%s: limit exceeded: %s %lld, at most %lld (--%s)\n", programName,
                 limit.what, static_cast<long long>(limit.value),
                 static_cast<long long>(limit.allowed), limit.option);
  }
  if (!standardOutputWritten()) {
    std::fprintf(stderr, "%s: cannot write the summary: %s\n", programName, std::strerror(errno));
    discardOutputs(options);
    return inputFailure;
  }
  // Outputs take their targets' place only with a whole summary.
  if (!inputsRead) {
    discardOutputs(options);
    return inputFailure;
  }
  bool outputsWritten = true;
  if (options.csv.file != nullptr) {
    outputsWritten = commitOutput(options.csv);
  }
  if (options.svg.file != nullptr) {
    std::fputs(analysis::renderSvg(judged, reading.inputNames, namesRead).c_str(),
               options.svg.file);
    outputsWritten = commitOutput(options.svg) && outputsWritten;
  }
  if (options.json.file != nullptr) {
    std::fputs(json.c_str(), options.json.file);
    outputsWritten = commitOutput(options.json) && outputsWritten;
  }
  discardOutputs(options);
  if (!outputsWritten) {
    return inputFailure;
  }
  return exceeded.empty() ? 0 : limitExceeded;
}
