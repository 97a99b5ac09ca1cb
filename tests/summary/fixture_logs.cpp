/*
 * Builds pacing logs as text, with the intervals in microseconds. Most generators choose the
 * intervals themselves and append them through reportLine; displayRunLog instead simulates blank
 * and pass times on a counter and lets timing::stepPass turn them into figures. makeLog also
 * records which lines hold which kind of pass and displayRunLog counts its shifted stamps, so a
 * reader's findings can be compared with a known answer. The random draws come from generators
 * local to each call, so equal arguments give equal text, but adding, removing or reordering a
 * draw changes what follows it.
 */
#include "tests/summary/fixture_logs.h"

#include <cmath>
#include <cstdlib>

#include "timing/timing.h"

namespace fixture {

std::string reportLine(std::int64_t adjustment, std::int64_t flush, std::int64_t vblank,
                       const std::string& newline) {
  return "Adjustment is: " + std::to_string(adjustment) +
         ", dwm flush interval: " + std::to_string(flush) + ", vsync interval " +
         std::to_string(vblank) + newline;
}

Log makeLog(const std::vector<Pass>& passes, const std::string& newline) {
  Log log;
  log.text = reportLine(57, 3806066723, 3806066666, newline);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::uint64_t lineNumber = i + 2;
    const auto adjustment = static_cast<std::int64_t>(100 + i % 50);
    switch (passes[i]) {
      case Pass::steady:
        log.text += reportLine(adjustment, frame, frame, newline);
        break;
      case Pass::repeated:
        log.text += reportLine(adjustment, frame, 0, newline);
        log.repeated.push_back(lineNumber);
        break;
      // Both intervals span two frames, so this pass counts as skipped and as late. skipTwo keeps
      // a one-frame flush interval and is therefore skipped only, though it adds two blanks.
      case Pass::skipOne:
        log.text += reportLine(adjustment, 2 * frame, 2 * frame, newline);
        log.skipped.push_back(lineNumber);
        log.late.push_back(lineNumber);
        log.skippedBlanks += 1;
        break;
      case Pass::skipTwo:
        log.text += reportLine(adjustment, frame, 3 * frame, newline);
        log.skipped.push_back(lineNumber);
        log.skippedBlanks += 2;
        break;
      case Pass::late:
        // 1.5 frames and then some: the frame is measured to within half a microsecond.
        log.text += reportLine(adjustment, frame + frame / 2 + 2, frame, newline);
        log.late.push_back(lineNumber);
        break;
      case Pass::almostLate:
        // Integer division makes this 16667 + 8333 = 25000, just under 1.5 frames (25000.5), so
        // the line is in none of the lists. The late case writes 25002.
        log.text += reportLine(adjustment, frame + frame / 2, frame, newline);
        break;
      case Pass::garbage:
        // The trailing x spoils the last number, but the line still takes its place in the
        // numbering.
        log.text += "Adjustment is: 12, dwm flush interval: 16667, vsync interval 1666x" + newline;
        log.garbage.push_back(lineNumber);
        break;
    }
  }
  return log;
}

std::vector<Pass> steadyWith(std::size_t count,
                             const std::vector<std::pair<std::size_t, Pass>>& events) {
  std::vector<Pass> passes(count, Pass::steady);
  for (const auto& [at, kind] : events) {
    // A position at or past `count` throws std::out_of_range; when two events share a position,
    // the later one wins.
    passes.at(at) = kind;
  }
  return passes;
}

}  // namespace fixture

namespace fixture {
namespace {

// The noise of a real log, the same on every run: a linear congruential generator's high bits.
struct Noise {
  std::uint64_t state = 12345;
  std::int64_t next(std::int64_t spread) {
    state = state * 6364136223846793005U + 1442695040888963407U;
    // The shift leaves 31 bits, so the cast can't go negative. A spread of 60 takes the remainder
    // by 121, 0 to 120, and returns -60 to 60.
    return static_cast<std::int64_t>(state >> 33) % (2 * spread + 1) - spread;
  }
};

}  // namespace

std::string longRunLog(std::size_t passes) {
  std::string text;
  text.reserve(passes * 72);
  Noise noise;
  // Dividing first rounds down to whole ten-thousands: 1080000 passes put at(2000) at 216000.
  // Below 10000 passes each position is 0, so no stall or second run appears and the passes under
  // 9000 get the 30 Hz figures.
  const auto at = [passes](std::size_t tenThousandths) { return passes / 10000 * tenThousandths; };
  std::int64_t sinceOrigin = 1000000000;  // the machine has been up for 1000 s
  text += reportLine(700, sinceOrigin, sinceOrigin - 700);
  for (std::size_t pass = 1; pass < passes; ++pass) {
    const std::int64_t adjustment = (pass < passes / 2 ? 700 : 1500) + noise.next(60);
    std::int64_t flush = 16667 + noise.next(120);
    // One 16666 to two 16667s averages 16666.67, the period of 60 Hz in whole microseconds.
    std::int64_t vblank = pass % 3 == 0 ? 16666 : 16667;
    if (pass == at(5500)) {
      // A second run, appended: its first line counts from the origin, past the first run.
      sinceOrigin += 60000000;
      text += reportLine(adjustment, sinceOrigin, sinceOrigin - adjustment);
      continue;
    }
    if (pass == at(2000) || pass == at(4500) || pass == at(8000)) {
      flush = 2000000 + noise.next(500);
      vblank = 2000004;
    } else if ((pass >= at(3000) && pass < at(3000) + 200) ||
               (pass >= at(6200) && pass < at(6200) + 200) ||
               (pass >= at(7000) && pass < at(7000) + 9000)) {
      flush = 33333 + noise.next(120);
      vblank = 33333;
    }
    // The running total has to include each flush interval, because the second run's first line is
    // written from it.
    sinceOrigin += flush;
    text += reportLine(adjustment, flush, vblank);
  }
  return text;
}

std::string rareLateLog(std::size_t passes) {
  std::string text = reportLine(700, 1000000000, 1000000000 - 700);
  Noise noise;
  for (std::size_t pass = 1; pass < passes; ++pass) {
    // The late passes are 500, 1500, 2500 and so on; 26000 is over one and a half periods, while
    // the noise keeps the others within 120 of 16667.
    const std::int64_t flush = pass % 1000 == 500 ? 26000 : 16667 + noise.next(120);
    text += reportLine(700 + noise.next(60), flush, pass % 3 == 0 ? 16666 : 16667);
  }
  return text;
}

std::string manyRunsLog(std::size_t lines) {
  std::string text;
  text.reserve(lines * 64);
  Noise noise;
  std::int64_t sinceOrigin = 1000000000;  // the machine has been up for 1000 s
  // Even lines open a run and odd lines are its single pass, so an odd count ends on an opening
  // line and a count of 0 gives an empty text.
  for (std::size_t line = 0; line < lines; ++line) {
    const std::int64_t adjustment = 700 + noise.next(60);
    if (line % 2 == 0) {
      // Each run starts a second after the last one's pass.
      sinceOrigin += 1000000;
      text += reportLine(adjustment, sinceOrigin, sinceOrigin - adjustment);
    } else {
      const std::int64_t flush = 16667 + noise.next(120);
      sinceOrigin += flush;
      text += reportLine(adjustment, flush, line % 3 == 0 ? 16666 : 16667);
    }
  }
  return text;
}

}  // namespace fixture

namespace fixture {

std::string pacedRunLog(const PacedRun& run) {
  // SplitMix64, for draws that do not depend on the standard library.
  std::uint64_t state = run.seed;
  const auto uniform = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15U);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
    // Keeping the top 53 bits and dividing by 2^53 gives a double from 0 up to but not including
    // 1.
    return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
  };
  std::string text = reportLine(57, 3806066723, 3806066666);
  double latency = 0;
  for (std::size_t i = 1; i <= run.passes; ++i) {
    // Four uniform draws add up to nearly normal noise, here of about 120 us.
    const double noise = (uniform() + uniform() + uniform() + uniform() - 2) * 200;
    const double before = latency;
    // With nine tenths carried over, noise of about 115 us settles into a latency spread of about
    // 265 us.
    latency = 0.9 * latency + noise;
    // Drawn even when missedShare is 0, so changing the share leaves the latencies of a given seed
    // as they were.
    const bool missed = uniform() < run.missedShare;
    const std::int64_t blanks = missed ? 2 : 1;
    double delay = 0;
    if (run.lateEvery > 0 && i % run.lateEvery == 0) {
      // One late pass lengthens its own interval and shortens the next: with lateEvery at 100,
      // pass 100 gets +4000 and pass 101 gets -4000, so later passes are back on time. Pass 1 has
      // no late pass before it, hence the i > 1 test.
      delay = 4000;
    } else if (run.lateEvery > 0 && i % run.lateEvery == 1 && i > 1) {
      delay = -4000;
    }
    const auto flush = static_cast<std::int64_t>(
        std::llround(static_cast<double>(blanks * frame) + latency - before + delay));
    text +=
        reportLine(static_cast<std::int64_t>(700 + std::llround(latency)), flush, blanks * frame);
  }
  return text;
}

}  // namespace fixture

namespace fixture {

DisplayLog displayRunLog(const DisplayRun& run) {
  // SplitMix64, one stream for the stamps and one for everything else, so that a log with stamps
  // differs from the same log without them in its stamps alone.
  const auto stream = [](std::uint64_t state) {
    return [state]() mutable {
      std::uint64_t z = (state += 0x9e3779b97f4a7c15U);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
      return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
    };
  };
  auto uniform = stream(run.seed);
  auto stampDraw = stream(run.seed ^ 0x5f3759dfU);
  // The earliest next stamp is 5 blanks on, so the mean gap is 4 blanks plus 1 / chance. A share
  // of 0.06 means a gap of 16.67 and a chance of 1 / 12.67, about 0.079; a share of 0.2 already
  // gives a chance of 1.
  constexpr std::size_t apart = 5;
  // Each blank a chance alone, a run of `apart` after the last: about `stampedShare` in all.
  const double stampChance =
      run.stampedShare > 0 ? 1 / (1 / run.stampedShare - static_cast<double>(apart - 1)) : 0;
  const double ticksPerMicrosecond = static_cast<double>(run.frequency) / 1e6;
  const double period = 1e6 / run.hz;
  // With skipEvery at 100, passes 96 to 104 are near the skip at 100, while 95 and 105 are not.
  const auto nearSkip = [&run](std::size_t pass) {
    if (run.skipEvery == 0) {
      return false;
    }
    const std::size_t after = pass % run.skipEvery;
    return after < apart || run.skipEvery - after < apart;
  };
  DisplayLog log;
  timing::CarriedValues carried{run.frequency, 0, 0};
  double blank = 1000e6;  // us since the counter's origin
  std::size_t lastStamped = 0;
  for (std::size_t pass = 0; pass <= run.passes; ++pass) {
    const bool varying = pass >= run.varyingFrom && pass < run.varyingFrom + run.varyingPasses &&
                         run.varyingPasses > 0;
    if (pass > 0) {
      const bool skips = run.skipEvery > 0 && pass % run.skipEvery == 0;
      // The varying stretch takes precedence, so a skip that falls inside it is not made.
      blank += varying ? 7000 + 9000 * uniform() : (skips ? 2 : 1) * period;
    }
    const bool late = run.lateEvery > 0 && pass > 0 && pass % run.lateEvery == 0;
    // Lateness moves only this pass's time and not `blank`, so the next pass is on schedule again.
    const double now = blank + 0.4 * period + 200 * (uniform() - 0.5) + (late ? 10000 : 0);
    double stamped = blank;
    const double stampDrawn = stampDraw();
    if (pass > apart && pass + apart < run.passes && !varying && !nearSkip(pass) &&
        pass - lastStamped >= apart && stampDrawn < stampChance) {
      // Only the copy is shifted. At 60 Hz a stamp 5000 late makes the distances between stamps
      // about 21667 and then 11667, and the blanks after it keep their places.
      stamped += stampDraw() < 0.5 ? -5000 : 5000;
      lastStamped = pass;
      ++log.stampedBlanks;
    }
    const timing::PassFigures figures = timing::stepPass(
        std::llround(now * ticksPerMicrosecond),
        static_cast<std::uint64_t>(std::llround(stamped * ticksPerMicrosecond)), carried);
    log.text += reportLine(figures.adjustment, figures.flushInterval, figures.vblankInterval);
  }
  return log;
}

}  // namespace fixture
