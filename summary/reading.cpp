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
  // How far the run that the lines are in has come, and whether its last line was in the part
  // of each run taken (--from, --to).
  std::int64_t runMicroseconds = 0;
  bool inPart = false;
  bool stopped = false;
  std::uint64_t faultsShown = 0;
};

analysis::Summary& current(State& state, std::size_t input) {
  return state.read.summaries[state.settings.compare ? input : 0];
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

// Whether a report line is in the part of its run taken (--from, --to), its run having come
// `runBefore` us before it; a part that begins past its run's first line is started as a run of
// its own, and `partStarts` says so.
bool inPart(State& state, analysis::Summary& summary, analysis::LineCounts& counts,
            std::size_t input, const analysis::RunLine& line, bool& partStarts) {
  const options::Settings& settings = state.settings;
  if (!settings.fromSeconds && !settings.toSeconds) {
    return true;
  }
  const double seconds = static_cast<double>(state.runMicroseconds) / 1e6;
  const bool wasIn = state.inPart && line.start == analysis::RunStart::no;
  state.inPart = seconds >= settings.fromSeconds.value_or(0) &&
                 (!settings.toSeconds || seconds <= *settings.toSeconds);
  partStarts = state.inPart && !wasIn && line.start == analysis::RunStart::no;
  if (partStarts) {
    analysis::startPart(summary, {input, line.lineNumber});
    ++counts.runs;
  }
  return state.inPart;
}

void takeLine(State& state, std::size_t input, const analysis::RunLine& line) {
  if (state.stopped) {
    return;
  }
  analysis::Summary& summary = current(state, input);
  analysis::LineCounts& counts = state.read.inputs[input].counts;
  const std::int64_t runBefore =
      line.start == analysis::RunStart::underWay ? 0 : state.runMicroseconds;
  bool partStarts = false;
  if (line.parsed.fault == analysis::LineFault::none) {
    state.runMicroseconds =
        analysis::timeInRun(line.start, state.runMicroseconds, line.parsed.figures.flushInterval);
    if (!inPart(state, summary, counts, input, line, partStarts)) {
      return;
    }
  }
  const std::size_t faultsBefore = counts.firstFaults.size();
  analysis::takeLine(summary, counts, line, input, 0);
  if (line.parsed.fault != analysis::LineFault::none) {
    showFaults(state, input, counts, faultsBefore);
    return;
  }
  const timing::PassFigures& figures = line.parsed.figures;
  analysis::Stretches& stretches = state.read.stretches[state.settings.compare ? input : 0];
  if (stretches.kept) {
    analysis::addToStretches(stretches, figures, {input, line.lineNumber}, line.start, runBefore,
                             partStarts, line.heldUp);
  }
  analysis::PageFeed& page = state.read.pages[state.settings.compare ? input : 0];
  if (page.kept) {
    analysis::feedPage(page, figures, {input, line.lineNumber}, line.start, partStarts,
                       line.heldUp);
    if (page.pending.size() >= analysis::spoolChunk) {
      state.spools[state.settings.compare ? input : 0].take(page);
    }
  }
  state.stopped = state.settings.stopAfterSeconds &&
                  analysis::inSeconds(summary.timeline.elapsed) >= *state.settings.stopAfterSeconds;
  if (state.csv.file != nullptr) {
    csv::addRow(state.csv, state.csvPosition, figures, line.start);
  }
  if (!analysis::countsFromOrigin(line.start)) {
    live::addPass(state.status, figures, summary);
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
    if (state.stopped) {
      return Ending::stopped;
    }
  }
  analysis::readPiece(reader, analysis::finishDecoding(decoder), onLine);
  analysis::finishRun(reader, onLine);
  return Ending::whole;
}

Ending readInput(State& state, std::size_t input, int file, const os::FileIdentity& identity) {
  // Lines are taken one by one, in order, where each line's place in the whole matters as it
  // is read: for the status and the point to stop at. Standard input may have been read in part
  // already: it is read from where it stands.
  std::optional<std::uint64_t> start = identity.regular ? os::position(file) : std::nullopt;
  // A file's mark says its encoding: UTF-8 is read in pieces from past its mark, UTF-16 (each
  // line end two bytes, which a piece's cut cannot tell apart) line by line.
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
  const bool lineByLine = !start || state.status.shown || state.settings.stopAfterSeconds ||
                          state.settings.fromSeconds || state.settings.toSeconds ||
                          state.read.stretches.front().kept || state.read.pages.front().kept ||
                          mark.encoding != analysis::Encoding::utf8;
  std::vector<pieces::Extent> extents =
      pieces::cut(start.value_or(0) + mark.length, identity.size,
                  lineByLine ? 1 : std::min(os::processors(), pieces::mostThreads));
  if (extents.size() == 1) {
    return readLines(state, input, file, identity.regular && identity.size > 0);
  }
  analysis::LineCounts& counts = state.read.inputs[input].counts;
  const std::optional<pieces::CsvRows> csvRows =
      state.csv.file != nullptr
          ? std::optional<pieces::CsvRows>(pieces::CsvRows{state.csv, state.csvPosition})
          : std::nullopt;
  const pieces::Outcome outcome =
      pieces::read(file, input, std::move(extents), current(state, input), counts, csvRows);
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
  return outcome.whole ? Ending::whole : Ending::failed;
}

}  // namespace

Read readInputs(const options::Settings& settings, outputs::File& csv,
                std::vector<spool::Spool>& spools) {
  Read read;
  read.summaries.resize(settings.compare ? settings.files.size() : 1);
  for (analysis::Summary& summary : read.summaries) {
    summary.timeline.drawn = settings.outputs[options::svgOutput].has_value();
  }
  read.stretches.resize(read.summaries.size());
  for (analysis::Stretches& stretches : read.stretches) {
    stretches.kept = settings.outputs[options::jsonOutput] ||
                     settings.outputs[options::stretchesOutput] || !settings.stretch.empty();
    stretches.lengthMicroseconds = settings.stretchMicroseconds;
  }
  read.pages.resize(read.summaries.size());
  for (analysis::PageFeed& page : read.pages) {
    page.kept = settings.outputs[options::htmlOutput].has_value();
  }
  for (const std::string& file : settings.files) {
    read.inputs.push_back({file == "-" ? standardInputName : analysis::validUtf8(file), false, {}});
  }
  State state{settings, read, spools, csv::Rows{}, csv::Position{}, live::start(settings.live),
              false,    0};
  if (csv.isOpen()) {
    state.csv.file = &csv;
    state.csv.pending = analysis::csvHeader;
  }
  os::catchInterrupt();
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
      state.stopped = false;
    }
    read.whole = ending != Ending::failed && read.whole;
  }
  if (state.csv.file != nullptr) {
    csv::writeOut(state.csv);
  }
  live::finish(state.status);
  if (state.stopped && !settings.compare) {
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
