#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Two runs compared, the run before (A) and the run after (B): each figure's change and the
// interval of its run-to-run noise, from the moving block bootstrap of each run, and whether B is
// better, worse or within noise. The intervals are at a level chosen for the figures together:
// at 99 % that none of them is marked where the two runs differ only by noise.
#include "analysis/judgement/limits.h"

namespace analysis {

struct Findings;

// The level at which the figures compared together are judged, family-wise.
inline constexpr double comparisonLevel = 0.99;

enum class Verdict { better, worse, withinNoise, unjudged };

// A figure that a comparison judges.
struct ComparedFigureKind {
  const char* name;  // for a person: "1 % low"
  const char* key;   // in the JSON and --max-worse: "low1"
  const char* unit;  // "fps", "us", "/min"
  bool higherIsBetter;
};
inline constexpr ComparedFigureKind comparedFigures[] = {
    {"frame rate", "frame-rate", "fps", true},
    {"1 % low", "low1", "fps", true},
    {"0.1 % low", "low01", "fps", true},
    {"p50", "p50", "us", false},
    {"p99", "p99", "us", false},
    {"p99.9", "p99.9", "us", false},
    {"jitter", "jitter", "us", false},
    {"jitter p99", "jitter-p99", "us", false},
    {"late rate", "late-rate", "/min", false},
    {"skipped rate", "skipped-rate", "/min", false},
    {"repeated rate", "repeated-rate", "/min", false},
};
inline constexpr std::size_t comparedFigureCount = std::size(comparedFigures);

struct ComparedFigure {
  const ComparedFigureKind* kind = nullptr;
  std::optional<double> before;
  std::optional<double> after;
  std::optional<double> difference;  // after less before
  std::optional<double> ratio;       // after over before, where before is not 0
  // The interval of the difference that run-to-run noise gives, where it could be judged.
  std::optional<double> low;
  std::optional<double> high;
  double resolution = 0;  // of the interval's half width, what the tiles' bins leave unknown
  Verdict verdict = Verdict::unjudged;
  std::string unjudged;  // then why
};

// How B is worse at most: the interval's worse end, in the figure's unit, 0 or less where B is
// better or the same; none where it could not be judged.
std::optional<double> worstChange(const ComparedFigure& figure);

enum class Overall { worse, better, mixed, noDifference, unjudged };

// A limit on a comparison and its verdict, for a person: "--max-worse p99=5%: passed, B's p99 at
// worst 1.20 % worse", or why it failed. One that cannot be judged fails.
struct MaxWorseVerdict {
  std::string limit;  // "--max-worse p99=5%"
  bool passed = false;
  bool judged = false;
  std::string said;
};

struct Comparison {
  std::vector<ComparedFigure> figures;  // in the order of `comparedFigures`
  Overall overall = Overall::unjudged;
  std::size_t judged = 0;  // figures judged together, which the level is shared among
  double deviations = 0;   // each interval's half width, in standard deviations of its noise
  std::vector<MaxWorseVerdict> limits;  // of --max-worse, in the order given
};

// A run's length that would judge what a run of `blocks` blocks could not: about that of
// `leastBlocks` blocks.
double secondsToJudge();

Comparison compareRuns(const Findings& before, const Findings& after);

// Which of `comparedFigures` a name of --max-worse is; none where it is none of them.
std::optional<std::size_t> comparedFigureNamed(std::string_view key);

// The limits on a comparison judged, each failed one with why, and about how long a run would
// show what a run too short or too noisy could not.
std::vector<MaxWorseVerdict> judgedMaxWorse(const Comparison& comparison, double seconds,
                                            const std::vector<MaxWorse>& limits);
// Whether every limit on the comparison passed.
bool maxWorsePassed(const Comparison& comparison);

}  // namespace analysis
