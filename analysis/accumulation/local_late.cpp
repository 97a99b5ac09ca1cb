/*
 * Finds passes that are late against the median of the passes just before them in their run. Where
 * a stretch read apart begins without those, its first passes are put off in `pending` until the
 * window is full, and `addLocalLate` judges them once the stretch before is known.
 */
#include "analysis/accumulation/local_late.h"

namespace analysis {
namespace {

// Works on a copy, since `nth_element` reorders it. The window must not be empty; of 4 values it
// gives the third smallest.
std::int64_t medianOf(const LocalWindow& window) {
  std::array<std::int64_t, localPasses> values = window.flush;
  const auto held = values.begin() + static_cast<std::ptrdiff_t>(window.size);
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(window.size / 2);
  std::nth_element(values.begin(), middle, held);
  return *middle;
}

void keepLate(LocalLate& local, const PassPlace& pass) {
  ++local.count;
  if (local.passes.size() < localLateLimit) {
    local.passes.push_back(pass);
  } else {
    local.passesKnown = false;
  }
}

}  // namespace

std::optional<std::int64_t> lateFromWindow(const LocalWindow& window) {
  return window.size > 0 ? std::optional(localLateFrom(medianOf(window))) : std::nullopt;
}

// `pending` keeps its passes: they still wait for the lines before.
void startLocalRun(LocalLate& local) {
  local.window = LocalWindow{};
  local.pendingOpen = false;
}

void judgeLocallyApart(LocalLate& local, const PassPlace& pass) {
  LocalWindow& window = local.window;
  if (local.pendingOpen) {
    local.pending.push_back(pass);
  } else if (window.size > 0 && pass.flush >= window.quicklyBelow &&
             pass.flush >= localLateFrom(medianOf(window))) {
    keepLate(local, pass);
  }
  // Added after the judging, so that a pass does not weigh in its own median.
  addToWindow(window, pass.flush);
  local.pendingOpen = local.pendingOpen && window.size < localPasses;
  // A pass below this bound skips the median; the least possible value turns the shortcut off.
  window.quicklyBelow =
      window.size == localPasses && !local.pendingOpen
          ? localLateFrom(std::min(window.leastOfLastBlock, window.leastOfThisBlock))
          : std::numeric_limits<std::int64_t>::min();
}

void addLocalLate(LocalLate& local, const LocalLate& later, const PlaceShift& shift,
                  bool laterStartsRun) {
  for (const PassPlace& pass : later.pending) {
    judgeLocallyApart(local, shifted(pass, shift));
  }
  for (const PassPlace& pass : later.passes) {
    keepLate(local, shifted(pass, shift));
  }
  // `keepLate` counted the listed ones: of 12 late with 10 listed, 2 are added here.
  local.count += later.count - later.passes.size();
  local.passesKnown = local.passesKnown && later.passesKnown;
  // Otherwise all of `later`'s passes were pending, and the first loop has already put them into
  // the window.
  if (laterStartsRun || !later.pendingOpen) {
    local.window = later.window;
    local.pendingOpen = false;
  }
}

}  // namespace analysis
