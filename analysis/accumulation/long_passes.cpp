#include "analysis/accumulation/long_passes.h"

#include <iterator>

namespace analysis {
namespace {

bool longer(const PassPlace& a, const PassPlace& b) {
  return longerInterval(a) > longerInterval(b);
}

}  // namespace

PassPlace shifted(const PassPlace& pass, const PlaceShift& shift) {
  PassPlace moved = pass;
  moved.where.line += shift.lineOffset;
  moved.ordinal += shift.passes;
  if (pass.run == 0) {
    // In the run under way before: its time goes on from where that run had come.
    moved.startMicroseconds = saturatingAdd(pass.startMicroseconds, shift.runMicroseconds);
  }
  moved.run += shift.runs;
  return moved;
}

void keepLongPass(LongPasses& passes, const PassPlace& pass) {
  if (passes.kept.size() == longPassLimit) {
    // One more would pass the budget: the shortest, this one among them, give way first, so
    // that the passes never take more room than the budget's.
    passes.lostAny = true;
    passes.lostUpTo = std::min(longerInterval(passes.kept.front()), longerInterval(pass));
    while (!passes.kept.empty() && longerInterval(passes.kept.front()) == passes.lostUpTo) {
      std::pop_heap(passes.kept.begin(), passes.kept.end(), longer);
      passes.kept.pop_back();
    }
    if (longerInterval(pass) == passes.lostUpTo) {
      return;
    }
  }
  passes.kept.push_back(pass);
  std::push_heap(passes.kept.begin(), passes.kept.end(), longer);
}

void addLongPasses(LongPasses& passes, const LongPasses& later, const PlaceShift& shift) {
  if (later.lostAny) {
    // Every pass up to later's lost interval is given up here too, as it would have been in turn.
    passes.lostUpTo = passes.lostAny ? std::max(passes.lostUpTo, later.lostUpTo) : later.lostUpTo;
    passes.lostAny = true;
    std::erase_if(passes.kept,
                  [&](const PassPlace& pass) { return longerInterval(pass) <= passes.lostUpTo; });
    std::make_heap(passes.kept.begin(), passes.kept.end(), longer);
  }
  for (const PassPlace& pass : later.kept) {
    if (keepsLongPass(passes, longerInterval(pass))) {
      keepLongPass(passes, shifted(pass, shift));
    }
  }
}

std::optional<std::vector<PassPlace>> longPassesFrom(const LongPasses& passes,
                                                     std::int64_t threshold) {
  if (passes.lostAny && threshold <= passes.lostUpTo) {
    return std::nullopt;
  }
  std::vector<PassPlace> from;
  std::copy_if(passes.kept.begin(), passes.kept.end(), std::back_inserter(from),
               [threshold](const PassPlace& pass) { return longerInterval(pass) >= threshold; });
  std::sort(from.begin(), from.end(),
            [](const PassPlace& a, const PassPlace& b) { return a.ordinal < b.ordinal; });
  return from;
}

void keepWorst(WorstPasses& worst, const PassPlace& pass) {
  // After every pass before it of at least its flush interval.
  const auto at =
      std::upper_bound(worst.longest.begin(), worst.longest.end(), pass,
                       [](const PassPlace& a, const PassPlace& b) { return a.flush > b.flush; });
  worst.longest.insert(at, pass);
  worst.longest.resize(std::min(worst.longest.size(), worstPasses));
}

void addWorstPasses(WorstPasses& worst, const WorstPasses& later, const PlaceShift& shift) {
  for (const PassPlace& pass : later.longest) {
    if (isAmongWorst(worst, pass.flush)) {
      keepWorst(worst, shifted(pass, shift));
    }
  }
}

}  // namespace analysis
