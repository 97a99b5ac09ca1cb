#include "summary/reading.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/accumulation/line_counts.h"
#include "analysis/input/decoding.h"
#include "analysis/input/report_line.h"
#include "analysis/rendering/render.h"
#include "analysis/text/utf8.h"
#include "summary/csv_rows.h"
#include "summary/live_status.h"
#include "summary/messages.h"
#include "summary/os/system.h"
#include "summary/pieces.h"

namespace reading {
namespace {

constexpr const char* standardInputName = "standard input";
constexpr std::size_t readSize = std::size_t{1} << 16;

struct State {
  const options::Settings& settings;
  Read& read;
  std::vector<spool::Spool>& spools;
  csv::Rows csv;
  csv::Position csvPosition;
  live::Status status;
  analysis::Taking taking;
  std::uint64_t faultsShown = 0;
};

analysis::Sink& current(State& state, std::size_t input) {
  return state.read.sinks[state.settings.compare ? input : 0];
}

// Names the first few lines that are not report lines, across all inputs.
void showFaults(State& state, std::size_t input, const analysis::LineCounts& counts,
                std::size_t from) {
  for (std::size_t i = from; i < counts.firstFaults.size(); ++i) {
    if (state.faultsShown < analysis::shownLines) {
      const auto& [where, fault] = counts.firstFaults[i];
      messages::say("{}:{}: {}, skipped", state.read.inputs[input].name, where.line,
                    analysis::describeFault(fault));
      ++state.faultsShown;
    }
  }
}

void takeLine(State& state, std::size_t input, const analysis::RunLine& line) {
  analysis::Sink& sink = current(state, input);
  analysis::LineCounts& counts = state.read.inputs[input].counts;
  const std::size_t faultsBefore = counts.firstFaults.size();
  if (!analysis::takeIntoSink(sink, counts, line, input, 0, state.taking)) {
    showFaults(state, input, counts, faultsBefore);
    return;
  }
  if (sink.page.pending.size() >= analysis::spoolChunk) {
    state.spools[state.settings.compare ? input : 0].take(sink.page);
  }
  if (state.csv.file != nullptr) {
    csv::addRow(state.csv, state.csvPosition, line.parsed.figures, line.start);
  }
  if (!analysis::countsFromOrigin(line.start)) {
    live::addPass(state.status, line.parsed.figures, sink);
  }
}

enum class Ending { whole, failed, interrupted, stopped, shrank };

void sayShrank(const std::string& name) {
  messages::say(
      "{} shrank while it was read; a log cut short meanwhile (as logrotate's "
      "copytruncate does) has no summary that holds together",
      name);
}

// Reads one input line by line, to its end. `sized`: a regular file that has a size, which its
// end is checked against (a file of the kernel's, such as those in /proc, has none).
Ending readLines(State& state, std::size_t input, int file, bool sized) {
  std::vector<char> buffer(readSize);
  analysis::Decoder decoder;
  analysis::RunReader reader;
  const auto onLine = [&](const analysis::RunLine& line) { takeLine(state, input, line); };
  for (;;) {
    const long got = os::readSome(file, buffer.data(), buffer.size());
    if (os::interrupted()) {
      // The line that the interrupt cut is no fault of the log's.
      return Ending::interrupted;
    }
    if (got < 0) {
      messages::say("cannot read {}: {}", state.read.inputs[input].name, std::strerror(errno));
      return Ending::failed;
    }
    if (got == 0) {
      // A file read to its end ends where it was read to, unless it was cut short meanwhile.
      const std::optional<std::uint64_t> readTo = sized ? os::position(file) : std::nullopt;
      if (readTo && os::identifyOpenFile(file).size < *readTo) {
        sayShrank(state.read.inputs[input].name);
        return Ending::shrank;
      }
      break;
    }
    analysis::readPiece(
        reader,
        analysis::decode(decoder, std::string_view(buffer.data(), static_cast<std::size_t>(got))),
        onLine);
    live::showEachSecond(state.status, current(state, input));
    if (current(state, input).stopped) {
      return Ending::stopped;
    }
  }
  analysis::readPiece(reader, analysis::finishDecoding(decoder), onLine);
  analysis::finishRun(reader, onLine);
  return Ending::whole;
}

Ending readInput(State& state, std::size_t input, int file, const os::FileIdentity& identity) {
  // A regular file is read in pieces on threads; a pipe, and any input while the live status is
  // shown, line by line as it comes. Standard input may have been read in part already: it is
  // read from where it stands.
  std::optional<std::uint64_t> start = identity.regular ? os::position(file) : std::nullopt;
  // A file's mark says its encoding; it is read in pieces from past its mark, a UTF-16 one cut at
  // its code units.
  analysis::Mark mark;
  if (start) {
    char first[4];
    const long got = os::readAt(file, first, sizeof first, *start);
    mark = analysis::markOf(std::string_view(first, got > 0 ? static_cast<std::size_t>(got) : 0),
                            true);
    // Read line by line, the file goes on from where it stood, its mark too.
    if (!os::setPosition(file, *start)) {
      start.reset();
    }
  }
  analysis::Sink& sink = current(state, input);
  const bool csvWritten = state.csv.file != nullptr;
  const bool taken = analysis::takesPart(state.taking) || state.taking.stopAfterSeconds;
  // Lines are placed in their runs as they are read for what each line's place tells: the
  // stretches, the page, the part and the stop, the CSV's rows. A piece's place is found first,
  // but where not every line is taken, the CSV's rows are not known beforehand: then, line by
  // line.
  const bool lineByLine = !start || state.status.shown || (csvWritten && taken) ||
                          mark.encoding == analysis::Encoding::undecided;
  std::vector<pieces::Extent> extents =
      pieces::cut(start.value_or(0) + mark.length, identity.size,
                  lineByLine ? 1 : std::min(os::processors(), pieces::mostThreads), mark.encoding);
  if (extents.size() == 1) {
    return readLines(state, input, file, identity.regular && identity.size > 0);
  }
  analysis::LineCounts& counts = state.read.inputs[input].counts;
  spool::Spool* spool =
      sink.page.kept ? &state.spools[state.settings.compare ? input : 0] : nullptr;
  const pieces::Placing placing{sink,
                                counts,
                                state.taking,
                                spool,
                                csvWritten ? &state.csv : nullptr,
                                csvWritten ? &state.csvPosition : nullptr};
  const pieces::PlacedOutcome read = pieces::readPlaced(file, input, std::move(extents), placing);
  if (read.unplaced) {
    // The pieces' places could not be told: the input is read line by line from its start.
    if (!os::setPosition(file, start.value_or(0))) {
      messages::say("cannot read {}: {}", state.read.inputs[input].name, std::strerror(errno));
      return Ending::failed;
    }
    return readLines(state, input, file, identity.regular && identity.size > 0);
  }
  const pieces::Outcome outcome = read.outcome;
  if (os::interrupted()) {
    return Ending::interrupted;
  }
  if (outcome.shrank) {
    sayShrank(state.read.inputs[input].name);
    return Ending::shrank;
  }
  showFaults(state, input, counts, 0);
  if (outcome.readError != 0) {
    messages::say("cannot read {}: {}", state.read.inputs[input].name,
                  std::strerror(outcome.readError));
  }
  if (!outcome.whole) {
    return Ending::failed;
  }
  return sink.stopped ? Ending::stopped : Ending::whole;
}

}  // namespace

Read readInputs(const options::Settings& settings, outputs::File& csv,
                std::vector<spool::Spool>& spools) {
  Read read;
  read.sinks.resize(settings.compare ? settings.files.size() : 1);
  for (analysis::Sink& sink : read.sinks) {
    sink.summary.timeline.drawn = settings.outputs[options::svgOutput].has_value();
    // Every output: the refresh is decided stretch by stretch.
    sink.stretches.kept = true;
    sink.stretches.lengthMicroseconds = settings.stretchMicroseconds;
    sink.tiles.kept = settings.comparing() || settings.outputs[options::jsonOutput].has_value();
    sink.page.kept = settings.outputs[options::htmlOutput].has_value();
  }
  for (const std::string& file : settings.files) {
    read.inputs.push_back(
        {file == "-" ? standardInputName : analysis::printableText(file), false, {}});
  }
  State state{settings,
              read,
              spools,
              csv::Rows{},
              csv::Position{},
              live::start(settings.live),
              {settings.fromSeconds, settings.toSeconds, settings.stopAfterSeconds},
              0};
  if (csv.isOpen()) {
    state.csv.file = &csv;
    state.csv.pending = analysis::csvHeader;
  }
  bool endedByInterrupt = false;
  for (std::size_t i = 0; i < settings.files.size() && !endedByInterrupt; ++i) {
    const bool fromStandardInput = settings.files[i] == "-";
    const os::OpenFile file{fromStandardInput ? os::standardInput()
                                              : os::openFile(settings.files[i])};
    if (file.descriptor < 0) {
      messages::say("cannot open {}: {}", read.inputs[i].name, std::strerror(errno));
      read.whole = false;
      continue;
    }
    const os::FileIdentity identity = os::identifyOpenFile(file.descriptor);
    const Ending ending = readInput(state, i, file.descriptor, identity);
    read.inputs[i].read = true;
    if (ending == Ending::interrupted) {
      if (identity.regular) {
        read.fileInterrupted = true;
        return read;
      }
      // Ctrl+C is how a pipe from the probe is ended: the summary follows.
      endedByInterrupt = true;
    }
    if (ending == Ending::shrank) {
      read.whole = false;
      read.shrank = true;
      break;
    }
    if (ending == Ending::stopped) {
      read.inputs[i].stopped = true;
      if (!settings.compare) {
        break;
      }
      // Each of the runs compared is cut on its own.
      messages::say("stopped {} after {} of data, as --stop-after asked", read.inputs[i].name,
                    settings.stopAfter);
    }
    read.whole = ending != Ending::failed && read.whole;
  }
  if (state.csv.file != nullptr) {
    csv::writeOut(state.csv);
  }
  live::finish(state.status);
  if (read.sinks.front().stopped && !settings.compare) {
    messages::say("stopped after {} of data, as --stop-after asked", settings.stopAfter);
  }
  if (endedByInterrupt) {
    messages::say("interrupted; the input ended there");
  }
  std::uint64_t faults = 0;
  for (const analysis::Input& input : read.inputs) {
    faults += input.counts.faults;
  }
  if (faults > analysis::shownLines) {
    messages::say("{} lines in all were not report lines and were skipped", faults);
  }
  return read;
}

}  // namespace reading
