#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/accumulation/long_passes.h"
#include "analysis/numerics/checked_math.h"

// Late against the passes before it. Where the display's refresh varies, no one figure of the
// whole log tells a long pass from a slow stretch, so each pass is also judged as frame-time
// tools judge a hitch: against the running median (Tukey, "Exploratory Data Analysis", 1977) of
// the `localPasses` paced flush intervals before it in its run, late where it is at least
// `localFactor` times that median and at least `localMargin` longer. The factor keeps a steady
// alternation of two frame times, as a variable refresh gives, from counting as the median moves
// from one to the other (16 ms is under 2.5 times 7 ms); the margin keeps the jitter of short
// frames from counting. The rule needs nothing of the log's end, so it is applied as the lines
// come; which stretches it judges is decided once the log is read.
namespace analysis {

inline constexpr std::size_t localPasses = 19;
inline constexpr double localFactor = 2.5;
inline constexpr std::int64_t localMargin = 4000;  // us
// The late passes kept with their places, at most; past it, only their count.
inline constexpr std::size_t localLateLimit = std::size_t{1} << 16;

// The least flush interval that is late against passes whose median is `median`.
inline std::int64_t localLateFrom(std::int64_t median) {
  const double times = std::ceil(localFactor * static_cast<double>(median));
  const std::int64_t byFactor =
      times < 9.2e18 ? static_cast<std::int64_t>(times) : std::numeric_limits<std::int64_t>::max();
  return std::max(byFactor, saturatingAdd(median, localMargin));
}

// The last `localPasses` paced flush intervals of a run, and a bound below every one of them that
// turns nearly every pass away without finding their median: the least of the last full block of
// `localPasses` values added and of the block being filled, which between them hold the window.
struct LocalWindow {
  std::array<std::int64_t, localPasses> flush{};
  std::size_t size = 0;  // values held, up to `localPasses`
  std::size_t next = 0;  // where the next goes
  std::int64_t leastOfLastBlock = std::numeric_limits<std::int64_t>::max();
  std::int64_t leastOfThisBlock = std::numeric_limits<std::int64_t>::max();
  std::size_t inThisBlock = 0;
  // Below this, a pass is not late and the window is full: `localLateFrom` of the bound.
  std::int64_t quicklyBelow = std::numeric_limits<std::int64_t>::min();
};

// The least flush interval that is late against the passes `window` holds; none where it holds
// none.
std::optional<std::int64_t> lateFromWindow(const LocalWindow& window);

// The window with one more pass.
inline void addToWindow(LocalWindow& window, std::int64_t flush) {
  window.flush[window.next] = flush;
  window.next = window.next + 1 == localPasses ? 0 : window.next + 1;
  window.size = std::min(window.size + 1, localPasses);
  window.leastOfThisBlock = std::min(window.leastOfThisBlock, flush);
  if (++window.inThisBlock == localPasses) {
    window.leastOfLastBlock = window.leastOfThisBlock;
    window.leastOfThisBlock = std::numeric_limits<std::int64_t>::max();
    window.inThisBlock = 0;
  }
}

struct LocalLate {
  LocalWindow window;  // the current run's
  std::uint64_t count = 0;
  std::vector<PassPlace> passes;  // in the order of the log, at most `localLateLimit`
  bool passesKnown = true;        // false where more were late than are kept
  // Lines that begin in a run under way (a piece of a log read apart) cannot judge their run's
  // first passes, whose window holds passes before them: those are kept here, in order, until the
  // window is full, and judged once the lines before are added.
  bool pendingOpen = true;
  std::vector<PassPlace> pending;
};

// A run starts: its first passes follow none of the window's.
void startLocalRun(LocalLate& local);

// Judges a paced pass (not the first of its run, not right after the report was held up) out of
// line, and adds it to the window.
void judgeLocallyApart(LocalLate& local, const PassPlace& pass);

// Adds the flush interval of a paced pass that `LocalWindow::quicklyBelow` turns away, inline:
// nearly every pass. Tells whether it did.
inline bool judgedQuickly(LocalLate& local, std::int64_t flush) {
  LocalWindow& window = local.window;
  if (flush >= window.quicklyBelow) [[unlikely]] {
    return false;
  }
  const std::int64_t bound = std::min(window.leastOfLastBlock, window.leastOfThisBlock);
  addToWindow(window, flush);
  const std::int64_t now = std::min(window.leastOfLastBlock, window.leastOfThisBlock);
  if (now != bound) [[unlikely]] {
    window.quicklyBelow = localLateFrom(now);
  }
  return true;
}

// Adds the passes of `later`, which came after those of `local`, as if each had been judged in
// turn: `later`'s pending passes are judged by the window its lines began in.
void addLocalLate(LocalLate& local, const LocalLate& later, const PlaceShift& shift,
                  bool laterStartsRun);

}  // namespace analysis
