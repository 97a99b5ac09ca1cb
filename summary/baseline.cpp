/*
 * Turns the stored JSON of a summary back into the findings and input record that a comparison
 * takes. The file is read whole, parsed without exceptions, then checked for shape, version and
 * tiles, each refusal with its own message. Only then are the fields converted; a missing or
 * mistyped one throws out of the helpers to the single catch in readBaseline, which is why they
 * have no error paths of their own.
 */
#include "summary/baseline.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/rendering/render.h"
#include "analysis/text/utf8.h"
#include "summary/messages.h"
#include "summary/os/system.h"

namespace baseline {
namespace {

// A summary's JSON is a few MiB at most; a larger file is not one.
constexpr std::size_t largestBaseline = std::size_t{64} << 20;

// Returns none with errno still telling why, which the caller puts in its message.
std::optional<std::string> readAll(const std::string& path) {
  const int file = os::openFile(path);
  if (file < 0) {
    return std::nullopt;
  }
  std::string text;
  char buffer[1 << 16];
  long got = 0;
  // The size is tested after each read, so text can pass the limit by at most one buffer. A longer
  // file is returned cut short, not as an error, and is left to the parser.
  while ((got = os::readSome(file, buffer, sizeof buffer)) > 0 && text.size() <= largestBaseline) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Closing can overwrite errno, so the read's own error is kept across it.
  const int error = errno;
  os::closeFile(file);
  if (got < 0) {
    errno = error;
    return std::nullopt;
  }
  return text;
}

analysis::FigureStatistics figureOf(const nlohmann::json& json, const char* name, const char* key) {
  analysis::FigureStatistics figure;
  figure.name = name;
  figure.key = key;
  figure.count = json.at("count").get<std::uint64_t>();
  // With a count of 0 none of these keys is looked up, so they may be null or absent, and the
  // figure keeps its defaults.
  if (figure.count > 0) {
    figure.least = json.at("min").get<std::int64_t>();
    figure.greatest = json.at("max").get<std::int64_t>();
    for (std::size_t i = 0; i < analysis::shownPercentiles.size(); ++i) {
      figure.percentiles[i] = json.at(analysis::shownPercentiles[i].key).get<std::int64_t>();
    }
    figure.spread = {json.at("mean").get<double>(), json.at("stddev").get<double>()};
    figure.exact = json.at("exact").get<bool>();
  }
  if (json.contains("held_up_passes")) {
    figure.heldUp = json.at("held_up_passes").get<std::uint64_t>();
  }
  return figure;
}

std::optional<double> realOrNone(const nlohmann::json& json) {
  return json.is_null() ? std::nullopt : std::optional(json.get<double>());
}

// An event's count and threshold; one that could not be judged keeps why, as its run said.
void eventOf(const nlohmann::json& json, analysis::PacingEvent& event, analysis::Judged* judged,
             std::string& unjudged) {
  // Returns before the threshold is looked at; the event's count and `judged` stay as they were.
  if (json.at("count").is_null()) {
    unjudged = json.at("unjudged").get<std::string>();
    return;
  }
  event.count = json.at("count").get<std::uint64_t>();
  // Null for events that carry no threshold, whose JSON then needs no threshold_us. Where it is
  // given, the key must exist but may be null, while by_stretch may be absent and counts as false.
  if (judged != nullptr) {
    const nlohmann::json& threshold = json.at("threshold_us");
    if (!threshold.is_null()) {
      judged->threshold = threshold.get<std::int64_t>();
    }
    judged->byStretch = json.value("by_stretch", false);
  }
}

// The pairs lie flat in one array: [5, 2, 9, 1] becomes {5, 2} and {9, 1}. Testing i + 1 keeps an
// empty array from being indexed and passes over an odd last element.
analysis::Tally tallyOf(const nlohmann::json& flat) {
  analysis::Tally tally;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
    tally.push_back({flat[i].get<std::int64_t>(), flat[i + 1].get<std::uint64_t>()});
  }
  return tally;
}

// Why a count was not judged, as the run's summary said it: one of the judgement's own texts.
const char* reasonOf(const std::string& said) {
  // Returns the matching constant and not a pointer into `said`, which is a local string of the
  // caller and gone soon after.
  for (const char* reason :
       {analysis::noIntervalRead, analysis::noBlankMoved, analysis::refreshVaries,
        analysis::beyond64Bits, analysis::tooManyLateToPlace, analysis::everyPassHeldUp,
        analysis::readerBehind}) {
    if (said == reason) {
      return reason;
    }
  }
  return "the baseline's run could not judge it";
}

// The run's findings as a comparison takes them.
analysis::Findings findingsOf(const nlohmann::json& json) {
  analysis::Findings findings;
  const nlohmann::json& figures = json.at("figures");
  // The order counts: figures[2] is taken as the vsync interval further down.
  findings.figures = {
      figureOf(figures.at("adjustment_us"), "adjustment", "adjustment_us"),
      figureOf(figures.at("flush_interval_us"), "flush interval", "flush_interval_us"),
      figureOf(figures.at("vsync_interval_us"), "vsync interval", "vsync_interval_us")};
  const nlohmann::json& fps = json.at("fps");
  findings.rate = {.average = realOrNone(fps.at("average")),
                   .low1Percent = realOrNone(fps.at("low_1pct")),
                   .low01Percent = realOrNone(fps.at("low_0_1pct")),
                   .atP99Flush = realOrNone(fps.at("at_p99_flush")),
                   .atP999Flush = realOrNone(fps.at("at_p99_9_flush")),
                   .seconds = json.at("duration_s").get<double>()};
  if (const nlohmann::json& jitter = json.at("jitter_us"); !jitter.is_null()) {
    findings.jitter =
        analysis::Jitter{jitter.at("changes").get<std::uint64_t>(), jitter.at("mean").get<double>(),
                         jitter.at("p99").get<std::int64_t>(), jitter.at("exact").get<bool>()};
  }
  analysis::Pacing& pacing = findings.pacing;
  pacing.intervals = findings.figures[2].count > 0;
  // Anything but a boolean leaves the refresh as constructed, and none of the keys below is then
  // required. False needs refresh_hz and frame_us; true needs refresh_range_hz as lowest, then
  // highest.
  if (json.at("refresh_varies").is_boolean()) {
    const bool varies = json.at("refresh_varies").get<bool>();
    pacing.refresh.kind = varies ? analysis::Refresh::Kind::varies : analysis::Refresh::Kind::fixed;
    if (!varies) {
      pacing.refresh.hz = json.at("refresh_hz").get<double>();
      pacing.refresh.frameMicroseconds = json.at("frame_us").get<double>();
    } else {
      pacing.refresh.lowestHz = json.at("refresh_range_hz").at(0).get<double>();
      pacing.refresh.highestHz = json.at("refresh_range_hz").at(1).get<double>();
    }
  }
  const nlohmann::json& events = json.at("events");
  const auto judgedEvent = [&](const char* key, analysis::PacingEvent& event,
                               analysis::Judged* judged) {
    std::string why;
    eventOf(events.at(key), event, judged, why);
    // An empty `why` means that the event was judged. For an event without a `judged` a reason has
    // nowhere to go and is dropped.
    if (!why.empty() && judged != nullptr) {
      judged->unjudged = reasonOf(why);
    }
  };
  judgedEvent("repeated", pacing.repeated, nullptr);
  judgedEvent("backwards", pacing.backwards, nullptr);
  judgedEvent("skipped", pacing.skipped, &pacing.skippedJudged);
  judgedEvent("late", pacing.late, &pacing.lateJudged);
  // Local on purpose of the call alone: the findings take only the held-up count, but passing it
  // makes threshold_us required for this event too.
  analysis::Judged heldUpJudged;
  judgedEvent("held_up", pacing.heldUp, &heldUpJudged);
  const nlohmann::json& noise = json.at("noise");
  findings.tilesKept = true;
  findings.tileMicroseconds = noise.at("tile_us").get<std::int64_t>();
  findings.tilesLeftOut = noise.at("tiles_left_out").get<std::uint64_t>();
  // Tiles are arrays without keys, so the nine positions are the format itself; a shorter array
  // throws from at().
  for (const nlohmann::json& each : noise.at("tiles")) {
    analysis::Tile tile;
    tile.passes = each.at(0).get<std::uint64_t>();
    tile.microseconds = each.at(1).get<std::int64_t>();
    tile.changes = each.at(2).get<std::uint64_t>();
    tile.changeSum = each.at(3).get<double>();
    tile.repeats = each.at(4).get<std::uint64_t>();
    tile.backwards = each.at(5).get<std::uint64_t>();
    tile.flush = tallyOf(each.at(6));
    tile.vblank = tallyOf(each.at(7));
    tile.jitter = tallyOf(each.at(8));
    findings.tiles.push_back(std::move(tile));
  }
  return findings;
}

}  // namespace

std::optional<Baseline> readBaseline(const std::string& path) {
  // For messages and the input's name only; the file is opened by the path as given. Made before
  // the read, so that it cannot disturb the errno reported below.
  const std::string name = analysis::validUtf8(path);
  const std::optional<std::string> text = readAll(path);
  if (!text) {
    messages::say("cannot read the baseline {}: {}", name, std::strerror(errno));
    return std::nullopt;
  }
  // With exceptions off, bad JSON gives a discarded value, which the next test refuses.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("version") ||
      !json.contains("figures") || !json.contains("events")) {
    messages::say("the baseline {} is not the JSON of a summary of one run (vblank-summary --json)",
                  name);
    return std::nullopt;
  }
  // Tested before any figure is read, so that another version is named as such and not reported as
  // a missing figure. A version that is no number also differs, and dump() can print it.
  if (json.at("version") != analysis::jsonVersion) {
    messages::say(
        "the baseline {} is a summary's JSON of version {}, not {}: make it again with "
        "this vblank-summary --json",
        name, json.at("version").dump(), analysis::jsonVersion);
    return std::nullopt;
  }
  if (!json.contains("noise")) {
    messages::say(
        "the baseline {} holds no tiles of its run's noise: make it again with this "
        "vblank-summary --json",
        name);
    return std::nullopt;
  }
  try {
    Baseline baseline{findingsOf(json), {name + " (baseline)", true, {}, false}};
    // What its inputs held, as the summary counted them.
    for (const nlohmann::json& input : json.at("inputs")) {
      // Summed, because one summary may have had several inputs while the baseline stands as one.
      baseline.input.counts.reportLines += input.at("report_lines").get<std::uint64_t>();
      baseline.input.counts.faults += input.at("bad_lines").get<std::uint64_t>();
      baseline.input.counts.runs += input.at("runs").get<std::uint64_t>();
    }
    return baseline;
  } catch (const std::exception&) {
    messages::say(
        "the baseline {} is not the JSON of a summary of one run: a figure it needs is "
        "missing or not a number",
        name);
    return std::nullopt;
  }
}

}  // namespace baseline
