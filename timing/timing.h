#pragma once

#include <cstddef>
#include <cstdint>

// Arithmetic and text of the report: turns one pass's counter readings into the three figures
// and the line that shows them. No I/O and no platform calls, so it is tested on its own.
namespace timing {

// The values carried from one pass to the next. `frequency` is set once, before the first
// pass; the other two start at 0, so the first pass's intervals count from the counter's origin.
struct CarriedValues {
  std::int64_t frequency = 0;
  std::int64_t previousNow = 0;
  std::int64_t prevVsync = 0;
};

// The figures of one report line, in whole microseconds.
struct PassFigures {
  std::int64_t adjustment = 0;
  std::int64_t flushInterval = 0;
  std::int64_t vblankInterval = 0;
};

// `ticks` * 1000000 / `frequency`, truncated toward zero and exact wherever that quotient fits
// in 64 bits; beyond that it saturates at the 64-bit limit of its sign. A zero frequency gives 0.
std::int64_t ticksToMicroseconds(std::int64_t ticks, const std::int64_t& frequency);

// One pass: the figures for this counter reading and vertical-blank time, after which `carried`
// holds this pass's readings for the next one.
PassFigures stepPass(std::int64_t qpcNow, std::uint64_t qpcVBlank, CarriedValues& carried);

// What each of the probe's own notes on standard error begins with: a reader of a log that holds
// both streams (`> run.txt 2>&1`) tells them from report lines by it.
inline constexpr char notePrefix[] = "vblank-probe: ";
// How the note after a write of the report that blocked goes on after the prefix: the wait in
// whole milliseconds, as the probe prints a count, between these two. The next line's intervals
// include the wait, which was the reader's, not the compositor's.
inline constexpr char blockedWriteNote[] = "writing the report blocked for ";
// How the note of frames the compositor discarded goes on after the prefix, followed by their
// count since the last such note.
inline constexpr char discardedFramesNote[] = "the compositor discarded ";
inline constexpr char blockedWriteNoteEnd[] = " ms; the next line's intervals include that wait";
// What the note at start, which names what the probe measures, has after the prefix and, where
// it first says why, after that.
inline constexpr char startNote[] = "measuring ";
// How the note that what the display states changed (another output or CRTC, another refresh)
// goes on after the prefix, followed by the new statement.
inline constexpr char statementChangedNote[] = "the display now states ";
// How the start note, and the note of a change, give the refresh period the display states:
// after this, in microseconds with three decimals (whole nanoseconds) and " us"; or, where it
// states none, as for a variable refresh, `noStatedRefresh`.
inline constexpr char statedRefreshText[] = "stated refresh ";
inline constexpr char statedRefreshUnit[] = " us";
inline constexpr char noStatedRefresh[] = "no stated refresh";
// Longest text of a stated refresh: the fixed text, a 20-digit period, the unit, the terminator.
inline constexpr std::size_t statedRefreshCapacity = 64;

// Writes the stated refresh `periodNs` (0 where none is stated) into `text` and returns its
// length, in the form above: "stated refresh 16666.667 us".
std::size_t formatStatedRefresh(std::uint64_t periodNs, char (&text)[statedRefreshCapacity]);

inline constexpr const char* reportLineFormat =
    "Adjustment is: %lld, dwm flush interval: %lld, vsync interval %lld\n";

// Longest line: the fixed text, three 20-character figures, the newline and the terminator.
inline constexpr std::size_t reportLineCapacity = 128;

// Writes the report line for `figures` into `line` and returns its length: the text of
// `reportLineFormat`, for an output that takes whole lines and for code that checks a line.
std::size_t formatReportLine(const PassFigures& figures, char (&line)[reportLineCapacity]);

}  // namespace timing
