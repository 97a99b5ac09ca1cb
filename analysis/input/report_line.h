#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/numerics/checked_math.h"
#include "analysis/numerics/prefix_sum.h"
#include "timing/timing.h"

// Reading the probe's report lines back, byte for byte as the probe writes them.
namespace analysis {

enum class LineFault {
  none,
  notReportLine,  // any text that the probe's format cannot produce
  outOfRange,     // the shape of a report line, but a figure outside signed 64 bits
  partial,        // text after the last line end: a line cut short
  note,           // one of the probe's own notes (`timing::notePrefix`), in a log of both streams
};

struct ParsedLine {
  timing::PassFigures figures;
  LineFault fault = LineFault::none;
};

// `line` is one line without its "\n"; a final "\r" is taken as the rest of a CRLF ending. A
// figure must be printed as the probe prints it: an optional minus sign and its digits, with no
// leading zeros, no plus sign and no "-0".
ParsedLine parseReportLine(std::string_view line);

// The bytes from a line's start that readLineQuickly may read: more than the longest line it
// takes, with its line end.
inline constexpr std::size_t quickLineRoom = 80;

// Reads a line at `line`, from which `quickLineRoom` bytes may be read, where it is one as the
// probe writes nearly all of them: each figure of fewer than eight digits, ended by "\n" or
// "\r\n". Its length to the "\n", with `figures` as parseReportLine gives them; else 0, and
// the line is to be found and parsed the careful way.
std::size_t readLineQuickly(const char* line, timing::PassFigures& figures);

// Reads a line as readLineQuickly does, taking the same lines, but only its flush interval's
// value: all that placing a line that cannot start a run needs.
std::size_t readFlushQuickly(const char* line, std::int64_t& flushInterval);

// Where the line at `line`, from which `quickLineRoom` bytes may be read, ends where
// readLineQuickly takes it: the first "\n" from the shortest such line's end on, or npos. Found
// apart from the figures, so that the next line's start does not wait for them: a processor then
// reads the figures of one line while it finds the next.
inline std::size_t quickLineEnd(const char* line) {
  // "Adjustment is: 0, dwm flush interval: 0, vsync interval 0" ends at 57; the words searched
  // reach the room's end.
  constexpr std::size_t firstWord = 56;
  static_assert(quickLineRoom - firstWord == 24);
  for (std::size_t at = firstWord; at < quickLineRoom; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, line + at, sizeof word);
    const std::uint64_t ends = word ^ 0x0A0A0A0A0A0A0A0A;  // a "\n" byte as 0
    // The lowest zero byte's top bit, exactly: a borrow reaches only the bytes above it.
    const std::uint64_t zero = (ends - 0x0101010101010101) & ~ends & 0x8080808080808080;
    if (zero != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
  }
  return std::string_view::npos;
}

// What a fault means, for messages.
const char* describeFault(LineFault fault);

// Cuts a byte stream that arrives in pieces into lines. Only a line that spans two pieces is
// copied, and no more of it is kept than a note is kept to, so garbage without line ends costs
// no memory.
struct LineSplitter {
  std::string pending;
  std::uint64_t lineNumber = 0;  // of the last line handed out, counting from 1
};

// Of a note, no more than this is kept, its prefix included: the probe's own are far shorter.
// A longer note is cut here whether it came in one piece or in two, so what is kept of it does
// not depend on how the input was read. Every report line the probe writes, with a CRLF ending,
// is shorter.
inline constexpr std::size_t longestNote = 1024;
static_assert(longestNote >= timing::reportLineCapacity);

// Calls `onLine(text, lineNumber)` for every complete line in `piece`, "\n" removed. A line cut
// by the end of a piece is handed out once the next piece completes it; if it is overlong, only
// its first `longestNote` + 1 bytes, which are still too long to be a report line and hold all
// that is kept of a note.
template <typename OnLine>
void splitPiece(LineSplitter& splitter, std::string_view piece, OnLine&& onLine);

// The text after the last line end, if the input did not end with one: `onLine` gets it as a
// line of its own, which is a partial line whatever it holds.
template <typename OnLine>
void finishPieces(LineSplitter& splitter, OnLine&& onLine);

// How a report line stands in its run.
enum class RunStart {
  no,        // an ordinary line, pass to pass
  input,     // the first report line of an input
  appended,  // the first line of a run appended to the input after another (`>>` twice)
  underWay,  // the first report line of an input that begins in a run already under way (a log
             // cut from the middle): a pass like any other, but where the input's run starts
};

// Whether a line of this start counts its intervals from the counter's origin.
inline bool countsFromOrigin(RunStart start) {
  return start == RunStart::input || start == RunStart::appended;
}

// What reading a piece of an input apart from the lines before it takes for granted. Such a
// piece does not know how far its run has come, so until a run starts in it for certain, a line
// that could start a run on the same boot is taken as an ordinary one, as it is when the run
// before has come far; this keeps what that hangs on, to be checked once the lines before are
// read.
struct RunGuess {
  bool apart = false;        // the reader was made for such a piece
  bool reportLines = false;  // the piece has report lines
  // While guessing, the piece's flush intervals added up from its start: the reader's `reached`.
  PrefixSum reach;
  // The greatest flush interval less the sum before it of a line taken as ordinary: the guess
  // holds only where the run before had come further than that.
  std::optional<std::int64_t> takenUpTo;
  // A line's margin over the sum left 64 bits: the piece must be read knowing the lines before.
  bool overflowed = false;
};

// One input read as runs of the probe: its lines, parsed, with each run's first report line
// marked, since that one counts its intervals from the counter's origin.
struct RunReader {
  LineSplitter splitter;
  bool started = false;      // a report line has been read
  bool underWay = false;     // the input began in a run under way: how far it has come since the
                             // counter's origin is unknown, and `reached` means nothing
  std::int64_t reached = 0;  // how far the run has come since the counter's origin, in us
  bool guessing = false;     // a piece read apart, no run started in it yet: `reached` is then
                             // the piece's own sum, see `guess`
  RunGuess guess;
  // The wait a note since the last report line stated, in us, where it said that writing the
  // report blocked: the next pass's intervals hold it. A piece read apart takes it that none did.
  std::optional<std::int64_t> heldUp = std::nullopt;
};

struct RunLine {
  std::string_view text;  // without its "\n"
  std::uint64_t lineNumber = 0;
  ParsedLine parsed;  // a partial line has the fault `partial`, whatever it holds
  RunStart start = RunStart::no;
  // A pass right after a note that writing the report blocked: the wait for the reader that the
  // note stated, in us, which its intervals include; only as far as that explains them is it
  // late because of the reader, not because of the compositor.
  std::optional<std::int64_t> heldUp = std::nullopt;
};

// The wait, in us, that a note's line (`LineFault::note`) states where it is the probe's own
// note that writing the report blocked, exactly as the probe writes it; none for any other note.
std::optional<std::int64_t> reportBlockedFor(std::string_view note);

// How many frames a note says the compositor discarded since its last such note; 0 for any
// other note.
std::uint64_t discardedFramesIn(std::string_view note);

// What a note says the display states (the start note, "measuring ...", or a note that the
// statement changed), where it gives its refresh: the period stated, in ns, or none stated.
struct Statement {
  bool change = false;                    // a note that the statement changed
  std::optional<std::uint64_t> periodNs;  // none where the display states no refresh
};
std::optional<Statement> statementIn(std::string_view note);

// What is kept of a note's line: its text after the probe's prefix and before a CRLF's "\r", cut
// to `longestNote`, and with any byte that is not part of well-formed UTF-8, and any control
// character, as U+FFFD. A log is outside input: the texts show the note as it is, and a terminal
// must not take an escape sequence from it, nor a JSON or XML reader fail on its bytes.
std::string noteText(std::string_view line);

// Whether `figures` could be the first line of a run: a first line's intervals count from the
// counter's origin, so its flush interval less its vsync interval is its adjustment, give or
// take the truncation of each, and its flush interval is at least a second. An ordinary line has
// that only when the adjustment before it was 0 or 1 and it took that long.
bool looksLikeRunStart(const timing::PassFigures& figures);

// The counter's origin is the machine's start: a run's first line is far beyond a second from it,
// so a line with a shorter flush interval starts no run, whatever its other figures.
inline constexpr std::int64_t originFlushUs = 1000000;

// Whether `figures` may look like a run's first line: false for nearly every ordinary line, at
// the cost of a subtraction and a comparison or two; looksLikeRunStart tells the rest exactly.
inline bool mayLookLikeRunStart(const timing::PassFigures& figures) {
  // Taken modulo 2^64: where the differences fit, this is the exact one's -1, 0 or 1.
  const std::uint64_t wrappedOff = static_cast<std::uint64_t>(figures.flushInterval) -
                                   static_cast<std::uint64_t>(figures.vblankInterval) -
                                   static_cast<std::uint64_t>(figures.adjustment);
  return wrappedOff + 1 <= 2 && figures.flushInterval >= originFlushUs;
}

// Whether `figures`, which look like a run's first line, start a new run: one appended on the
// same boot starts later than the run before it has reached (`reached` us), one appended after
// a restart at least ten minutes after the counter's origin. After a run under way, whose reach
// is unknown, only the second can.
bool startsRunOnTheSameBoot(std::int64_t reached, const timing::PassFigures& figures);
bool startsAfterRestart(const timing::PassFigures& figures);

// Calls `onLine(const RunLine&)` for every complete line in `piece`.
template <typename OnLine>
void readPiece(RunReader& reader, std::string_view piece, OnLine&& onLine);

// At the end of the input: calls `onLine` for a partial last line, if there is one.
template <typename OnLine>
void finishRun(RunReader& reader, OnLine&& onLine);

// Implementation of the templates above.

inline void keepPending(LineSplitter& splitter, std::string_view text) {
  const std::size_t room =
      splitter.pending.size() < longestNote + 1 ? longestNote + 1 - splitter.pending.size() : 0;
  splitter.pending.append(text.substr(0, room));
}

template <typename OnLine>
void splitPiece(LineSplitter& splitter, std::string_view piece, OnLine&& onLine) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      keepPending(splitter, piece);
      return;
    }
    ++splitter.lineNumber;
    if (splitter.pending.empty()) {
      onLine(piece.substr(0, end), splitter.lineNumber);
    } else {
      keepPending(splitter, piece.substr(0, end));
      onLine(std::string_view(splitter.pending), splitter.lineNumber);
      splitter.pending.clear();
    }
    piece.remove_prefix(end + 1);
  }
}

template <typename OnLine>
void finishPieces(LineSplitter& splitter, OnLine&& onLine) {
  if (splitter.pending.empty()) {
    return;
  }
  ++splitter.lineNumber;
  onLine(std::string_view(splitter.pending), splitter.lineNumber);
  splitter.pending.clear();
}

// How much run time a flush interval takes: a negative one means the counter went back, and
// time does not, so it takes none. The one run time of the summary, its CSV, stretches and parts.
inline std::int64_t timeTaken(std::int64_t flushInterval) {
  return std::max<std::int64_t>(flushInterval, 0);
}

// How far a run has come after a line, from `before`: 0 on a first line that counts from the
// counter's origin; a run under way is timed from the pass before its first line.
inline std::int64_t timeInRun(RunStart start, std::int64_t before, std::int64_t flushInterval) {
  return countsFromOrigin(start)
             ? 0
             : saturatingAdd(start == RunStart::underWay ? 0 : before, timeTaken(flushInterval));
}

// Notes that a guessing reader took a line that could start a run as an ordinary one.
void guessTakenAsOrdinary(RunReader& reader, const timing::PassFigures& figures);

// Moves a guessing reader on by an ordinary line's flush interval, noting what the guess hangs on.
inline void guessOn(RunReader& reader, const timing::PassFigures& figures, bool couldStartRun) {
  if (couldStartRun) [[unlikely]] {
    guessTakenAsOrdinary(reader, figures);
  }
  addStep(reader.guess.reach, figures.flushInterval);
  reader.reached = reader.guess.reach.sum;
}

// Marks how `line` stands in its run, and moves the reader on past it: any line.
void placeAnyInRun(RunReader& reader, RunLine& line);

// Marks how `line` stands in its run, and moves the reader on past it. Inline for a report line
// that cannot start a run, after another, with no note before it: nearly every line.
inline void placeInRun(RunReader& reader, RunLine& line) {
  if (line.parsed.fault != LineFault::none || !reader.started || reader.heldUp ||
      mayLookLikeRunStart(line.parsed.figures)) [[unlikely]] {
    placeAnyInRun(reader, line);
    return;
  }
  reader.guess.reportLines = true;
  if (reader.guessing) {
    guessOn(reader, line.parsed.figures, false);
  } else {
    reader.reached = saturatingAdd(reader.reached, line.parsed.figures.flushInterval);
  }
}

template <typename OnLine>
void readPiece(RunReader& reader, std::string_view piece, OnLine&& onLine) {
  const auto take = [&](std::string_view text, std::uint64_t lineNumber) {
    // Parsed straight into the line, not copied there: a copy would read back in halves what
    // the parser just wrote in quarters, which a processor cannot forward and waits for.
    RunLine line{text, lineNumber, parseReportLine(text), RunStart::no};
    placeInRun(reader, line);
    onLine(line);
  };
  // The rest of a line begun in the piece before.
  if (!reader.splitter.pending.empty()) {
    const std::size_t end = piece.find('\n');
    const std::size_t rest = end == std::string_view::npos ? piece.size() : end + 1;
    splitPiece(reader.splitter, piece.substr(0, rest), take);
    piece.remove_prefix(rest);
  }
  // The lines that lie in the piece with room after them are read where they lie, nearly all at
  // once with their line ends; the rest are split first.
  if (reader.splitter.pending.empty()) {
    while (piece.size() >= quickLineRoom) {
      RunLine line{{}, 0, {}, RunStart::no};
      // The line's length as found apart from its figures, which read the same where they take
      // the line: the next line's start waits for that search alone.
      std::size_t length = quickLineEnd(piece.data());
      if (readLineQuickly(piece.data(), line.parsed.figures) != length) [[unlikely]] {
        length = piece.find('\n');
        if (length == std::string_view::npos) {
          break;
        }
        line.parsed = parseReportLine(piece.substr(0, length));
      }
      line.text = piece.substr(0, length);
      line.lineNumber = ++reader.splitter.lineNumber;
      placeInRun(reader, line);
      onLine(line);
      piece.remove_prefix(length + 1);
    }
  }
  splitPiece(reader.splitter, piece, take);
}

template <typename OnLine>
void finishRun(RunReader& reader, OnLine&& onLine) {
  finishPieces(reader.splitter, [&](std::string_view text, std::uint64_t lineNumber) {
    RunLine line{text, lineNumber, {{}, LineFault::partial}, RunStart::no};
    placeInRun(reader, line);
    onLine(line);
  });
}

}  // namespace analysis
