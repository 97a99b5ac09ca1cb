/*
 * Writes a report as JSON by joining text, with no tree in between. renderJson picks the findings
 * and inputs, then calls document once for a single summary, or twice for a comparison, where
 * changeOf adds the judged difference. The helpers return fragments of different shapes: some a
 * whole value, some bare members without braces, some members with their trailing comma. Each
 * therefore fits only the kind of place it is called from, and moving one means checking the
 * commas and braces around it. Names and notes pass through jsonString to be quoted.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <type_traits>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

// The summary as JSON. Integers are written exactly, whatever their size; other figures as
// decimals that read back to the same double; what cannot be had is null.
namespace analysis {
namespace {

// The shortest decimal that reads back to the same double.
std::string real(double value) {
  // JSON has no notation for infinity or NaN, which to_chars would write as "inf" or "nan" and so
  // make the whole document unreadable to a parser.
  if (!std::isfinite(value)) {
    return "null";
  }
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // 32 are enough and the error code need not be looked at. to_chars writes no terminating zero,
  // so the string is cut at the pointer it returns.
  std::array<char, 32> text{};
  const std::to_chars_result written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

std::string realOrNull(const std::optional<double>& value) { return value ? real(*value) : "null"; }

std::string figure(const FigureStatistics& figure) {
  std::string text = "{\"count\": " + number(figure.count);
  // Where the figure has no such count the key is left out altogether, not written as null, so a
  // reader must allow for its absence.
  if (figure.heldUp) {
    text += ", \"held_up_passes\": " + number(*figure.heldUp);
  }
  // With no values there is nothing to take a minimum or percentile of, yet the same keys are
  // written with null, so that a reader finds them whether or not the figure has data.
  if (figure.count == 0) {
    text += ", \"min\": null";
    for (const ShownPercentile& shown : shownPercentiles) {
      append(text, ", \"{}\": null", shown.key);
    }
    return text + ", \"max\": null, \"mean\": null, \"stddev\": null, \"exact\": true}";
  }
  text += ", \"min\": " + number(figure.least);
  // percentiles[i] belongs to shownPercentiles[i]: the two are matched by position alone, so they
  // must keep the same length and order.
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    append(text, ", \"{}\": {}", shownPercentiles[i].key, figure.percentiles[i]);
  }
  text += ", \"max\": " + number(figure.greatest) + ", \"mean\": " + real(figure.spread.mean) +
          ", \"stddev\": " + real(figure.spread.standardDeviation);
  // Figures that are not exact come from bins, and the error stated is half a bin's relative
  // width: a width of 0.01 would give 0.005. An exact figure has no relative_error key.
  text += figure.exact
              ? ", \"exact\": true}"
              : ", \"exact\": false, \"relative_error\": " + real(binnedRelativeWidth / 2) + "}";
  return text;
}

std::string lines(const std::vector<LineRef>& where) {
  std::string text = "[";
  for (const LineRef& line : where) {
    // The text is longer than its opening bracket once an entry has been added, which is what
    // decides on the comma. An empty list gives "[]".
    append(text, "{}{{\"input\": {}, \"line\": {}}}", text.size() > 1 ? ", " : "", line.input,
           line.line);
  }
  return text + "]";
}

// For example, 1500000 microseconds become 1.5.
std::string seconds(std::int64_t microseconds) {
  return real(static_cast<double>(microseconds) / 1e6);
}

// An event's episodes, where they are known: null where too many passes reached its threshold.
std::string episodes(const PacingEvent& found, double runSeconds) {
  // The result begins with a comma in both cases, because event puts it straight after the list of
  // lines, inside the same object.
  if (!found.episodes) {
    return ", \"episodes\": null";
  }
  std::string text = ", \"episodes\": [";
  for (const Episode& episode : found.episodes->listed) {
    // The text ends in '[' only before the first episode, since each entry closes with '}', so its
    // last character tells whether a comma is due.
    append(text,
           "{}{{\"run\": {}, \"start_s\": {}, \"length_s\": {}, \"first_line\": {{\"input\": "
           "{}, \"line\": {}}}, \"passes\": {}, \"worst_us\": {}, \"rule\": {}}}",
           text.back() == '[' ? "" : ", ", episode.first.run,
           seconds(episode.first.startMicroseconds), seconds(lengthMicroseconds(episode)),
           episode.first.where.input, episode.first.where.line, episode.passes, episode.worst,
           isTheRule(episode, runSeconds));
  }
  return text + "], \"episodes_left_out\": " + number(found.episodes->leftOut);
}

template <typename Value>
std::string orNull(const std::optional<Value>& value) {
  // Floating-point values take the route through real, where one that is not finite also becomes
  // null; integers go to number. The branch is chosen at compile time by the type.
  if constexpr (std::is_floating_point_v<Value>) {
    return realOrNull(value);
  } else {
    return value ? number(*value) : "null";
  }
}

std::string event(const PacingEvent& found, const std::string& more = "",
                  const std::string& after = "") {
  // `more` goes between the count and the lines, `after` behind the lines. Both are pasted in as
  // they are, so a caller must start them with a comma or leave them empty.
  return "{\"count\": " + number(found.count) + more + ", \"lines\": " + lines(found.firstLines) +
         after + "}";
}

// An event that could not be judged has a count of null, and why.
std::string judgedEvent(const Judged& judged, const PacingEvent& found,
                        const std::string& more = "", const std::string& after = "") {
  // Here `more`, `after` and the lines are dropped, so an event that was not judged carries only
  // these two keys.
  if (!isJudged(judged)) {
    return "{\"count\": null, \"unjudged\": " + jsonString(judged.unjudged) + "}";
  }
  // The threshold is null where the event was judged by something other than a fixed number of
  // microseconds. by_stretch is written only when true; its absence means false.
  return event(found,
               ", \"threshold_us\": " + orNull(judged.threshold) +
                   (judged.byStretch ? std::string(", \"by_stretch\": true") : "") + more,
               after);
}

// Returns members without braces, for document to set among its own. The keys differ by kind: a
// fixed rate has bounds, whose upper end is refresh_hz itself, and a varying one has a range
// instead. refresh_varies has three states, with null for a refresh that is not known.
std::string refreshOf(const Refresh& refresh) {
  switch (refresh.kind) {
    case Refresh::Kind::fixed:
      return "\"refresh_hz\": " + real(refresh.hz) + ", \"refresh_hz_bounds\": [" +
             real(refresh.leastHz) + ", " + real(refresh.hz) +
             "], \"refresh_hz_midpoint\": " + real(midpointHz(refresh)) +
             ", \"frame_us\": " + real(refresh.frameMicroseconds) + ", \"refresh_varies\": false";
    case Refresh::Kind::varies:
      return "\"refresh_hz\": null, \"frame_us\": null, \"refresh_varies\": true, "
             "\"refresh_range_hz\": [" +
             real(refresh.lowestHz) + ", " + real(refresh.highestHz) + "]";
    case Refresh::Kind::unknown:
      break;
  }
  return "\"refresh_hz\": null, \"frame_us\": null, \"refresh_varies\": null";
}

// A stretch's own refresh, where the log was judged stretch by stretch.
std::string refreshKindOf(Refresh::Kind kind) {
  switch (kind) {
    case Refresh::Kind::fixed:
      return "\"fixed\"";
    case Refresh::Kind::varies:
      return "\"varies\"";
    case Refresh::Kind::unknown:
      break;
  }
  return "null";
}

// Gives complete members with a leading space and a trailing comma, so document can leave them out
// as a whole and the text around them still joins up.
std::string stretchesOf(const Findings& findings) {
  std::string json = " \"stretches\": [";
  for (std::size_t i = 0; i < findings.stretches.size(); ++i) {
    const StretchFigures& stretch = findings.stretches[i];
    // length_s and duration_s come from different fields of the stretch, and only the first turns
    // to null when it is not above zero.
    append(json,
           "{}{{\"run\": {}, \"start_s\": {}, \"length_s\": {}, \"first_line\": {{\"input\": {}, "
           "\"line\": {}}}, \"passes\": {}, \"duration_s\": {}, \"fps\": {}, \"low_1pct_fps\": {}, "
           "\"p99_flush_us\": {}, \"jitter_us\": {}, \"late\": {}, \"skipped\": {}, "
           "\"repeated\": {}, \"exact\": {}, \"refresh\": {}, \"late_judged_by\": \"{}\"}}",
           i == 0 ? "" : ",\n  ", stretch.run, real(stretch.startSeconds),
           stretch.lengthSeconds > 0 ? real(stretch.lengthSeconds) : "null",
           stretch.firstLine.input, stretch.firstLine.line, stretch.passes, real(stretch.seconds),
           orNull(stretch.fps), orNull(stretch.low1Percent), orNull(stretch.p99Flush),
           orNull(stretch.jitter), orNull(stretch.late), orNull(stretch.skipped), stretch.repeated,
           stretch.exact, refreshKindOf(stretch.refresh),
           stretch.byFrames ? "frames" : "passes_before");
  }
  return json + "],\n \"stretches_left_out\": " + number(findings.stretchesLeftOut) +
         ",\n \"stretch_runs_left_out\": " + number(findings.stretchRunsLeftOut) + ",\n";
}

// A tally as one flat array: each value, then its count.
std::string flatTally(const Tally& tally) {
  // Three passes of 16667 and one of 16700 give [16667,3,16700,1], so a reader has to take the
  // numbers in pairs.
  std::string json = "[";
  for (const Tallied& entry : tally) {
    append(json, "{}{},{}", json.size() > 1 ? "," : "", entry.value, entry.count);
  }
  return json + "]";
}

// What the noise of a comparison needs of the run, so that a later run can be compared with
// this document alone (--baseline): each tile, in the order of the run.
std::string noiseOf(const Findings& findings) {
  std::string json = fmt::format(
      " \"noise\": {{\"tile_us\": {}, \"tiles_per_block\": {}, "
      "\"tiles_left_out\": {},\n  \"tiles\": [",
      findings.tileMicroseconds, tilesPerBlock, findings.tilesLeftOut);
  for (std::size_t i = 0; i < findings.tiles.size(); ++i) {
    // A tile is an array without keys, so the order of its nine entries is part of the format:
    // adding or moving one changes what each position means to a reader of a stored document.
    const Tile& tile = findings.tiles[i];
    append(json, "{}[{},{},{},{},{},{},{},{},{}]", i == 0 ? "" : ",\n   ", tile.passes,
           tile.microseconds, tile.changes, real(tile.changeSum), tile.repeats, tile.backwards,
           flatTally(tile.flush), flatTally(tile.vblank), flatTally(tile.jitter));
  }
  return json + "]},\n";
}

// Each run's stated refresh, from its start note, and where the statement changed; runs
// counted from 1 across the inputs.
std::string statedOf(const std::vector<const Input*>& inputs) {
  // Nanoseconds are divided into microseconds with the fraction kept: 16666667 becomes 16666.667.
  // A statement without a period gives null.
  const auto periodUs = [](const Statement& statement) {
    return statement.periodNs ? real(static_cast<double>(*statement.periodNs) / 1e3)
                              : std::string("null");
  };
  std::string json = " \"stated\": [";
  // Counts the runs of the inputs already passed. If the first input has two probe runs, the
  // second input's run 0 is written as 0 + 2 + 1 = 3.
  std::uint64_t runsBefore = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const StatedRun& run : statedRuns(inputs[i]->counts)) {
      // The entry's object is left open here, because its changes follow as a nested list; the
      // "]}" after the inner loop closes both.
      append(json, "{}{{\"input\": {}, \"run\": {}, \"line\": {}, \"stated_refresh_us\": {}, ",
             json.back() == '[' ? "" : ",\n   ", i, runsBefore + run.run + 1,
             run.start ? number(run.start->where.line) : "null",
             run.start ? periodUs(run.start->statement) : "null");
      json += "\"changes\": [";
      for (const StatedNote& change : run.changes) {
        append(json,
               "{}{{\"line\": {}, \"time_in_run_s\": {}, \"stated_refresh_us\": {}, \"text\": {}}}",
               json.back() == '[' ? "" : ", ", change.where.line,
               real(static_cast<double>(change.runMicroseconds) / 1e6), periodUs(change.statement),
               jsonString(change.text));
      }
      json += "]}";
    }
    // Added for each input, even one with no stated runs, since otherwise the numbers of later
    // inputs would slip. The count added is probeRuns, not the `runs` that document writes for the
    // input.
    runsBefore += inputs[i]->counts.probeRuns;
  }
  return json + "],\n";
}

// One run's document, without its line end.
std::string document(const Findings& findings, const std::vector<const Input*>& inputs,
                     const std::string& part) {
  const Pacing& pacing = findings.pacing;
  const FrameRate& rate = findings.rate;
  std::string json = "{\"version\": " + number(jsonVersion) + ",\n \"inputs\": [";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const LineCounts& counts = inputs[i]->counts;
    const std::optional<Note> measured = measuredBy(counts);
    append(json,
           "{}{{\"name\": {}, \"report_lines\": {}, \"bad_lines\": {}, \"runs\": {}, "
           "\"under_way\": {}, \"notes\": {}, \"measured\": {}, \"discarded_frames\": {}}}",
           i == 0 ? "" : ", ", jsonString(inputs[i]->name), counts.reportLines, counts.faults,
           counts.runs, counts.underWay, counts.notes,
           measured ? jsonString(measured->text) : "null", counts.discardedFrames);
  }
  // The probe's notes, the first `keptNotes` of all the inputs', each where it was read.
  json += "],\n \"notes\": [";
  // Counts across the inputs, so keptNotes limits the whole list and not each input's share; the
  // notes of earlier inputs fill it first. The increment in the call below both detects the first
  // entry and moves the count on.
  std::size_t listed = 0;
  for (const Input* input : inputs) {
    for (const Note& note : input->counts.firstNotes) {
      if (listed < keptNotes) {
        append(json, "{}{{\"input\": {}, \"line\": {}, \"text\": {}, \"next_flush_us\": {}}}",
               listed++ == 0 ? "" : ", ", note.where.input, note.where.line, jsonString(note.text),
               orNull(note.nextFlush));
      }
    }
  }
  // An empty part is written as null, so that a reader can tell it from a named one.
  json += "],\n \"part\": " + (part.empty() ? std::string("null") : jsonString(part)) + ",";
  json += "\n \"duration_s\": " + real(rate.seconds) + ", " + refreshOf(pacing.refresh) + ",\n";
  json += statedOf(inputs);
  json += " \"figures\": {";
  for (std::size_t i = 0; i < findings.figures.size(); ++i) {
    append(json, "{}\"{}\": {}", i == 0 ? "" : ",\n             ", findings.figures[i].key,
           figure(findings.figures[i]));
  }
  json += "},\n";
  json += " \"fps\": {\"average\": " + realOrNull(rate.average) +
          ", \"low_1pct\": " + realOrNull(rate.low1Percent) +
          ", \"low_0_1pct\": " + realOrNull(rate.low01Percent) +
          ", \"at_p99_flush\": " + realOrNull(rate.atP99Flush) +
          ", \"at_p99_9_flush\": " + realOrNull(rate.atP999Flush) + "},\n";
  json += " \"worst_passes\": [";
  for (const PassPlace& pass : findings.worst) {
    // held_up is only a yes or no here: it says whether heldUpWait found a wait for the pass, and
    // the wait itself is not written.
    append(json,
           "{}{{\"flush_interval_us\": {}, \"input\": {}, \"line\": {}, \"run\": {}, "
           "\"start_s\": {}, \"held_up\": {}}}",
           json.back() == '[' ? "" : ", ", pass.flush, pass.where.input, pass.where.line, pass.run,
           seconds(pass.startMicroseconds), heldUpWait(pass).has_value());
  }
  json += "],\n";
  json += " \"jitter_us\": ";
  // The condition tests the optional that it names, so the values are read only where there is
  // jitter to show.
  if (const std::optional<Jitter>& jitter = findings.jitter) {
    append(json, "{{\"changes\": {}, \"mean\": {}, \"p99\": {}, \"exact\": {}}},\n", jitter->count,
           real(jitter->mean), jitter->p99, jitter->exact);
  } else {
    json += "null,\n";
  }
  // Repeated and backwards passes go through event and so have a count in every case, while the
  // skipped and late ones can come out unjudged. The held-up passes are given the late passes'
  // judgement, so their count is null whenever the late count is. passes_before_rule appears only
  // where lateness was judged stretch by stretch.
  json += " \"events\": {\"repeated\": " +
          event(pacing.repeated, "", episodes(pacing.repeated, rate.seconds)) +
          ",\n            \"skipped\": " +
          judgedEvent(pacing.skippedJudged, pacing.skipped,
                      ", \"blanks\": " + number(pacing.skippedBlanks),
                      episodes(pacing.skipped, rate.seconds)) +
          ",\n            \"late\": " +
          judgedEvent(pacing.lateJudged, pacing.late,
                      pacing.lateJudged.byStretch
                          ? fmt::format(", \"passes_before_rule\": {{\"passes\": {}, "
                                        "\"times_median\": {}, \"over_median_us\": {}}}",
                                        localPasses, real(localFactor), localMargin)
                          : std::string(),
                      episodes(pacing.late, rate.seconds)) +
          ",\n            \"held_up\": " + judgedEvent(pacing.lateJudged, pacing.heldUp) +
          ",\n            \"backwards\": " + event(pacing.backwards) + "},\n";
  // What was not kept is missing from the document, not written as an empty list, so a reader can
  // tell "not kept" from "none found". The tiles below follow the same rule.
  if (findings.stretchesKept) {
    json += stretchesOf(findings);
  }
  if (findings.tilesKept) {
    json += noiseOf(findings);
  }
  // A limit can be listed without a value, when its figure could not be judged. It then still
  // makes "passed" false, and its entry has a null value and the reason.
  const std::vector<LimitVerdict> failed = failedLimits(findings);
  json += " \"limits\": {\"passed\": " + std::string(failed.empty() ? "true" : "false") +
          ", \"exceeded\": [";
  for (std::size_t i = 0; i < failed.size(); ++i) {
    const LimitVerdict& limit = failed[i];
    // The object stays open so that the next statement can either close it or add the reason
    // first.
    append(json, "{}{{\"limit\": {}, \"value\": {}, \"allowed\": {}", i == 0 ? "" : ", ",
           jsonString(limit.option), limit.value ? number(*limit.value) : "null", limit.allowed);
    json += limit.value ? "}" : ", \"unjudged\": " + jsonString(limit.unjudged) + "}";
  }
  // Closes the exceeded list, the limits object and the document, in that order. The line end is
  // left to renderJson, since in a comparison more text follows.
  return json + "]}}";
}

// The quotes are part of the returned text, because the unjudged case must come out as a bare null
// and not as the string "null".
const char* verdictKey(Verdict verdict) {
  switch (verdict) {
    case Verdict::better:
      return "\"better\"";
    case Verdict::worse:
      return "\"worse\"";
    case Verdict::withinNoise:
      return "\"within_noise\"";
    case Verdict::unjudged:
      break;
  }
  return "null";
}

// Quoted in the same way as verdictKey; an unjudged comparison gives null here and changeOf adds
// the reason beside it.
const char* overallKey(Overall overall) {
  switch (overall) {
    case Overall::worse:
      return "\"worse\"";
    case Overall::better:
      return "\"better\"";
    case Overall::mixed:
      return "\"mixed\"";
    case Overall::noDifference:
      return "\"no_difference\"";
    case Overall::unjudged:
      break;
  }
  return "null";
}

// The run after against the run before: each figure's change and its noise interval.
std::string changeOf(const Comparison& comparison) {
  // block_s is the length of one tile times the tiles in a block, in seconds: tiles of 250000 us,
  // twenty to a block, would give 5. The doubled braces are how fmt writes a single one.
  std::string json = fmt::format(
      "{{\"method\": \"moving block bootstrap (Künsch 1989)\", \"block_s\": {}, \"level\": {}, "
      "\"figures_judged\": {}, \"deviations\": {},\n  \"figures\": {{",
      real(static_cast<double>(tileMicroseconds * static_cast<std::int64_t>(tilesPerBlock)) / 1e6),
      real(comparisonLevel), comparison.judged, real(comparison.deviations));
  // Keeps the reason of the first figure that could not be judged, to stand for the whole
  // comparison if that is unjudged too. It stays empty where no figure gives a reason.
  std::string unjudged;
  for (std::size_t i = 0; i < comparison.figures.size(); ++i) {
    const ComparedFigure& figure = comparison.figures[i];
    // Only `low` is tested before both ends of the interval are read, so `low` and `high` must be
    // set together. The object is closed by the statement after this one, which may first add a
    // reason.
    append(json,
           "{}\"{}\": {{\"before\": {}, \"after\": {}, \"difference\": {}, \"ratio\": {}, "
           "\"interval\": {}, \"verdict\": {}",
           i == 0 ? "" : ",\n   ", figure.kind->key, realOrNull(figure.before),
           realOrNull(figure.after), realOrNull(figure.difference), realOrNull(figure.ratio),
           figure.low ? fmt::format("[{}, {}]", real(*figure.low), real(*figure.high)) : "null",
           verdictKey(figure.verdict));
    json += figure.verdict == Verdict::unjudged
                ? fmt::format(", \"unjudged\": {}}}", jsonString(figure.unjudged))
                : "}";
    if (figure.verdict == Verdict::unjudged && unjudged.empty()) {
      unjudged = figure.unjudged;
    }
  }
  json += "},\n  \"verdict\": " + std::string(overallKey(comparison.overall));
  if (comparison.overall == Overall::unjudged) {
    json += ", \"unjudged\": " + jsonString(unjudged);
  }
  // These limits are on how much worse the run after may be than the run before. They are separate
  // from the limits in each run's own document, so one can pass while the other fails.
  json += ",\n  \"limits\": {\"passed\": " +
          std::string(maxWorsePassed(comparison) ? "true" : "false") + ", \"failed\": [";
  bool first = true;
  // Limits that passed are skipped, so the loop index could not tell the first entry written; the
  // `first` flag does.
  for (const MaxWorseVerdict& limit : comparison.limits) {
    if (!limit.passed) {
      json += (first ? "" : ", ") + jsonString(limit.said);
      first = false;
    }
  }
  return json + "]}}";
}

}  // namespace

std::string renderJson(const Report& report) {
  // A report with `before` must also have `change`, which is read unchecked, and at least one
  // input. The first input is taken as the run before and the last as the run after. Each nested
  // document carries its own version besides the outer one, and both get the same part.
  if (report.before) {
    return "{\"version\": " + number(jsonVersion) +
           ",\n \"before\": " + document(*report.before, {&report.inputs.front()}, report.part) +
           ",\n \"after\": " + document(report.findings, {&report.inputs.back()}, report.part) +
           ",\n \"change\": " + changeOf(*report.change) + "}\n";
  }
  // Holds pointers into the report's inputs, valid only as long as the report is. Inputs that were
  // not read are left out, so they get no entry in the document's list.
  std::vector<const Input*> read;
  for (const Input& input : report.inputs) {
    if (input.read) {
      read.push_back(&input);
    }
  }
  return document(report.findings, read, report.part) + "\n";
}

}  // namespace analysis
