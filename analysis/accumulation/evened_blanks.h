#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Blanks a compositor stamped off, found as the lines come, and the vsync intervals around each
// evened out for the refresh: what the frame is found from, where every other figure takes the
// intervals as read.
namespace analysis {

// The rule. Some compositors now and then stamp a blank a few ms from where it fell while the
// blanks around it keep their time: the interval into it comes out long and the one after it short
// by as much, neither within a quarter frame of whole frames, so that a fixed refresh would read as
// varying. In five paced vsync intervals in a row c, a, b, d, e (paced: not right after the report
// was held up, not a run's first, above 0), the blank between a and b was stamped off where a and b
// each differ from c by over `stampedApart` of it, and a + b, d and e are each within
// `stampedWithin` of c of whole frames of c: k >= 2 for a + b (over 2 where a blank was skipped
// too), 1 for d and e. Two steady intervals after the pair, not one, are what keeps the frames of
// a varying refresh from passing for a stamp now and then. For the refresh only, a and b then
// count as the k frames they span shared out between them, in whole frames and as evenly as whole
// microseconds go, so that their sum is kept: for k = 2, the floor and the ceiling of (a + b) / 2.
// No interval is evened twice: two windows found one after the other would have e within
// `stampedWithin` of both c and a, which are over `stampedApart` apart, and any two further apart
// even other intervals. Whether a window is found depends on its five intervals alone, which is
// what a piece read apart is joined by.
inline constexpr double stampedApart = 0.1;
inline constexpr double stampedWithin = 0.01;
// Past so many frames across a and b, the two are a stall, which no stamp explains.
inline constexpr std::int64_t mostStampedFrames = std::int64_t{1} << 16;

// The intervals of a window, `window` to `window + stampedWindow`: c, a, b, d, e.
inline constexpr unsigned stampedWindow = 5;
// The frames k that a and b span where the blank between them was stamped off, else 0.
std::int64_t stampedFramesRarely(const std::int64_t* window);
// The same, inline: nearly every window is told apart by a and c, of a fixed refresh, or by d and
// c, of a varying one.
inline std::int64_t stampedFrames(const std::int64_t* window) {
  const double frame = static_cast<double>(window[0]);
  if (!(std::fabs(static_cast<double>(window[1]) - frame) > stampedApart * frame) ||
      !(std::fabs(static_cast<double>(window[3]) - frame) <= stampedWithin * frame)) [[likely]] {
    return 0;
  }
  return stampedFramesRarely(window);
}

// a and b evened out over the `frames` they span, in that order.
struct EvenedPair {
  std::int64_t a = 0;
  std::int64_t b = 0;
};
EvenedPair evenedPair(std::int64_t a, std::int64_t b, std::int64_t frames);

// How many of a log's first paced intervals in a row are kept: the windows that end on them begin
// before the log, where it is a piece read apart.
inline constexpr std::size_t keptLeading = stampedWindow - 1;

// Where the search stands. Each interval evened is told to a callback `moved(from, to)`: the
// interval as read, `from`, counts for the refresh as `to`.
struct EvenedBlanks {
  // The last paced intervals in a row, the latest last, with room for the next: a window.
  std::array<std::int64_t, stampedWindow> last{};
  unsigned inRow = 0;  // how many of `last` there are, the next apart
  // The first paced intervals in a row, from the first interval taken: until one that is not
  // paced comes, or `keptLeading` are kept.
  std::array<std::int64_t, keptLeading> leading{};
  unsigned leadingCount = 0;
  bool leadingOpen = true;
};

// An interval that is not paced, or a run's start: no window spans it.
inline void breakEvened(EvenedBlanks& evened) {
  evened.inRow = 0;
  evened.leadingOpen = false;
}

namespace detail {

inline constexpr unsigned windowBefore = stampedWindow - 1;  // the intervals before a window's last

// Takes the window that ends on `value`, after the last `windowBefore` intervals in a row.
template <typename Moved>
inline void takeWindow(EvenedBlanks& evened, std::int64_t value, Moved& moved) {
  evened.last[windowBefore] = value;
  const std::int64_t frames = stampedFrames(evened.last.data());
  if (frames > 0) [[unlikely]] {
    const EvenedPair pair = evenedPair(evened.last[1], evened.last[2], frames);
    moved(evened.last[1], pair.a);
    moved(evened.last[2], pair.b);
  }
  for (unsigned i = 0; i < windowBefore; ++i) {
    evened.last[i] = evened.last[i + 1];
  }
}

template <typename Moved>
void addPacedBlankRarely(EvenedBlanks& evened, std::int64_t value, Moved& moved) {
  if (evened.leadingOpen) {
    evened.leading[evened.leadingCount++] = value;
    evened.leadingOpen = evened.leadingCount < keptLeading;
  }
  if (evened.inRow < windowBefore) {
    evened.last[evened.inRow++] = value;
    return;
  }
  takeWindow(evened, value, moved);
}

}  // namespace detail

// Adds a paced vsync interval, above 0. Inline: it is called for nearly every line.
template <typename Moved>
inline void addPacedBlank(EvenedBlanks& evened, std::int64_t value, Moved&& moved) {
  if (evened.inRow < detail::windowBefore || evened.leadingOpen) [[unlikely]] {
    detail::addPacedBlankRarely(evened, value, moved);
    return;
  }
  detail::takeWindow(evened, value, moved);
}

// Adds `later`, whose intervals came after those of `evened`, as if each had been added in turn:
// the windows that span the two, which neither could find, are told to `moved`.
template <typename Moved>
void addEvenedBlanks(EvenedBlanks& evened, const EvenedBlanks& later, Moved&& moved) {
  if (later.leadingOpen && later.leadingCount == 0) {
    return;  // no interval, and nothing that ends a row
  }
  constexpr unsigned before = detail::windowBefore;
  const unsigned tail = evened.inRow;
  const unsigned count = tail + later.leadingCount;
  std::array<std::int64_t, before + keptLeading> row{};
  for (unsigned i = 0; i < tail; ++i) {
    row[i] = evened.last[i];
  }
  for (unsigned i = 0; i < later.leadingCount; ++i) {
    row[tail + i] = later.leading[i];
  }
  // The windows that begin in `evened`'s intervals and end in `later`'s.
  for (unsigned end = std::max(tail, before); end < count; ++end) {
    const std::int64_t* window = &row[end - before];
    if (const std::int64_t frames = stampedFrames(window); frames > 0) {
      const EvenedPair pair = evenedPair(window[1], window[2], frames);
      moved(window[1], pair.a);
      moved(window[2], pair.b);
    }
  }
  if (later.leadingOpen) {
    // `later` holds no more than its first intervals: the row goes on from these.
    const unsigned kept = std::min(count, before);
    for (unsigned i = 0; i < kept; ++i) {
      evened.last[i] = row[count - kept + i];
    }
    evened.inRow = kept;
  } else {
    evened.last = later.last;
    evened.inRow = later.inRow;
  }
  if (evened.leadingOpen) {
    for (unsigned i = 0; i < later.leadingCount && evened.leadingCount < keptLeading; ++i) {
      evened.leading[evened.leadingCount++] = later.leading[i];
    }
    evened.leadingOpen = later.leadingOpen && evened.leadingCount < keptLeading;
  }
}

}  // namespace analysis
