#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/input/line_ref.h"
#include "timing/timing.h"

// The records of the HTML page's spool: each report line, written while the log is read and read
// back once the summary is whole. Inline: a record is written for every line.
// Every number is a varint: seven bits a byte, the lowest first, the top bit set on all but the
// last byte. A figure is written as its change from the one before, zigzagged (0, -1, 1, -2, ...
// as 0, 1, 2, 3, ...), the change taken modulo 2^64, so that any figure round-trips.
namespace analysis {

enum SpoolKind : unsigned char {
  spooledPass = 0,
  spooledOrigin = 1,    // the first line of a run: no pass
  spooledStarting = 2,  // a pass that starts a run of its own
};
// Set in a record's kind where its pass came right after the report was held up: the wait its
// note stated follows the record's figures.
constexpr unsigned char spooledHeldUp = 0x80;

// The most bytes a varint takes: ten, for 64 bits.
inline constexpr std::size_t longestVarint = 10;
// The fewest bytes a record takes: its kind and five numbers of a byte each.
inline constexpr std::size_t shortestRecord = 6;

// Writes `value` at `at`, which has room for `longestVarint` bytes, and moves `at` past it.
inline void putVarint(char*& at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
}

inline void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

inline std::size_t varintLength(std::uint64_t value) {
  return (static_cast<std::size_t>(std::bit_width(value | 1)) + 6) / 7;
}

inline std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

inline std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>((value >> 1) ^ (0 - (value & 1)));
}

inline std::int64_t change(std::int64_t value, std::int64_t from) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) -
                                   static_cast<std::uint64_t>(from));
}

inline std::int64_t changed(std::int64_t from, std::int64_t by) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) +
                                   static_cast<std::uint64_t>(by));
}

inline void appendChange(std::string& out, std::int64_t value, std::int64_t from) {
  appendVarint(out, zigzag(change(value, from)));
}

inline void putChange(char*& at, std::int64_t value, std::int64_t from) {
  putVarint(at, zigzag(change(value, from)));
}

inline std::size_t changeLength(const timing::PassFigures& figures,
                                const timing::PassFigures& from) {
  return varintLength(zigzag(change(figures.flushInterval, from.flushInterval))) +
         varintLength(zigzag(change(figures.vblankInterval, from.vblankInterval))) +
         varintLength(zigzag(change(figures.adjustment, from.adjustment)));
}

inline void appendFigures(std::string& out, const timing::PassFigures& figures,
                          const timing::PassFigures& from) {
  appendChange(out, figures.flushInterval, from.flushInterval);
  appendChange(out, figures.vblankInterval, from.vblankInterval);
  appendChange(out, figures.adjustment, from.adjustment);
}

// The data's time after a pass: its flush intervals added up, a negative one as 0, modulo 2^64.
inline std::uint64_t elapsedAfter(std::uint64_t elapsed, std::int64_t flushInterval) {
  return elapsed + static_cast<std::uint64_t>(std::max<std::int64_t>(flushInterval, 0));
}

// A record of the spool, read back.
struct Spooled {
  SpoolKind kind = spooledPass;
  std::optional<std::int64_t> heldUp;  // the wait its note stated, where it was held up
  LineRef where;
  timing::PassFigures figures;
};

inline bool readVarint(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

// Reads the record at `at`, after `last`; false, with `at` left as it was, where the bytes end
// within it. Each number is read into a value of its own, not an array: an array filled a
// number at a time and then read whole makes the processor wait for the writes to land.
inline bool readRecord(std::string_view bytes, std::size_t& at, const Spooled& last,
                       Spooled& record) {
  std::size_t next = at;
  if (next >= bytes.size()) {
    return false;
  }
  const auto kind = static_cast<unsigned char>(bytes[next++]);
  std::uint64_t input = 0;
  std::uint64_t line = 0;
  std::uint64_t adjustment = 0;
  std::uint64_t flush = 0;
  std::uint64_t vblank = 0;
  if (!readVarint(bytes, next, input) || !readVarint(bytes, next, line) ||
      !readVarint(bytes, next, adjustment) || !readVarint(bytes, next, flush) ||
      !readVarint(bytes, next, vblank)) {
    return false;
  }
  std::uint64_t wait = 0;
  if ((kind & spooledHeldUp) != 0 && !readVarint(bytes, next, wait)) {
    return false;
  }
  record.kind = static_cast<SpoolKind>(kind & ~spooledHeldUp);
  record.heldUp = (kind & spooledHeldUp) != 0 ? std::optional(unzigzag(wait)) : std::nullopt;
  record.where.input = static_cast<std::size_t>(input);
  const std::uint64_t lineBefore = record.where.input == last.where.input ? last.where.line : 0;
  record.where.line =
      static_cast<std::uint64_t>(changed(static_cast<std::int64_t>(lineBefore), unzigzag(line)));
  record.figures.adjustment = changed(last.figures.adjustment, unzigzag(adjustment));
  record.figures.flushInterval = changed(last.figures.flushInterval, unzigzag(flush));
  record.figures.vblankInterval = changed(last.figures.vblankInterval, unzigzag(vblank));
  at = next;
  return true;
}

}  // namespace analysis
