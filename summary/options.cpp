/*
 * Turns the command line into a checked Settings, or into an exit status to end with at once.
 * CLI11 first fills a Given, mostly with raw text; parse then converts durations, microseconds,
 * amounts and labels with the helpers here, and refuses options that do not go together. The first
 * problem found is said on standard error and ends the parse with usageFailure, so one run reports
 * one mistake. CLI11's own errors pass through inOurWords, so they read like the messages written
 * here. The checks run in order: those on combinations rely on the fields of Settings filled in
 * above them.
 */
#include "summary/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "analysis/judgement/comparison.h"
#include "analysis/text/utf8.h"
#include "analysis/text/wrap.h"
#include "summary/messages.h"

namespace options {
namespace {

// A command-line error of CLI11's, said as the summary says its own: what was wrong, naming the
// option, and where to look.
std::string inOurWords(const CLI::Error& error) {
  // This string has to outlive `part`, whose submatches point into it.
  const std::string what = analysis::printableText(error.what());
  constexpr const char* help = "; vblank-summary --help lists the options";
  std::smatch part;
  // Each pattern must match the whole message as CLI11 words it. One that no longer matches falls
  // through to the more general forms below, so a change of CLI11's wording costs clarity but
  // still gives a message.
  if (std::regex_match(what, part,
                       std::regex("The following arguments? (?:was|were) not expected: (.*)"))) {
    return fmt::format("no such option: {}{}", part[1].str(), help);
  }
  // "--svg: 1 required FILE missing" becomes "--svg needs a FILE after it", followed by the hint
  // about --help. This and the next pattern come before the general "name: text" one, which would
  // match their messages too.
  if (std::regex_match(what, part, std::regex("(\\S+): \\d+ required (\\S+) missing"))) {
    return fmt::format("{} needs a {} after it{}", part[1].str(), part[2].str(), help);
  }
  if (std::regex_match(what, part, std::regex("(\\S+): At Most \\d+ required but received \\d+"))) {
    return fmt::format("{} is given more than once; give it once", part[1].str());
  }
  // The form of a validator's complaint: wholeNumber's text arrives behind the option's name and a
  // colon, and dropping the colon makes a sentence, as in "--max-late needs a whole number of 0 or
  // more, not x".
  if (std::regex_match(what, part, std::regex("(\\S+): (.*)"))) {
    return fmt::format("{} {}", part[1].str(), part[2].str());
  }
  return what + help;
}

// What CLI11 fills in; turned into Settings once parsed.
struct Given {
  std::vector<std::string> files;
  bool live = false;
  bool compare = false;
  // Indexed as outputKinds is, so that entry i is the file name given for outputKinds[i].option.
  std::array<std::string, outputKinds.size()> outputs;
  // The 0 of an absent count looks the same as a limit of 0 that was asked for, so these are read
  // through ifGiven, which asks CLI11 whether the option was there.
  std::uint64_t maxLate = 0;
  std::uint64_t maxSkipped = 0;
  std::uint64_t maxRepeated = 0;
  std::uint64_t maxHeldUp = 0;
  // Amounts with units stay as text here: parse converts them after CLI11 is done, and can then
  // quote what was typed in its message.
  std::string maxP99Flush;
  std::vector<std::string> maxWorse;
  std::string baseline;
  std::string stopAfter;
  std::string from;
  std::string to;
  std::string stretch;
  std::vector<std::string> labels;
};

// What comes before `unit` at the end of `text`, where something does.
std::optional<std::string> numberBefore(const std::string& text, const char* unit) {
  const std::size_t length = std::strlen(unit);
  // Text that is only the unit, such as "s", has no number and is refused too. With an empty unit,
  // any text but an empty one is returned whole.
  if (text.size() <= length || text.compare(text.size() - length, length, unit) != 0) {
    return std::nullopt;
  }
  return text.substr(0, text.size() - length);
}

// "90s", "5min", "2h", "1.5s", "250ms": the seconds they are, if they are a duration.
std::optional<double> parseDuration(const std::string& text) {
  // "ms" has to come before "s": "250ms" ends in both, and taken as seconds it would leave "250m",
  // which is no number.
  const struct {
    const char* unit;
    double seconds;
  } units[] = {{"ms", 0.001}, {"min", 60}, {"s", 1}, {"h", 3600}};
  for (const auto& [unit, seconds] : units) {
    const std::optional<std::string> number = numberBefore(text, unit);
    if (!number) {
      continue;
    }
    // strtod alone would also take a sign, an exponent, hexadecimal, "inf" or leading spaces; only
    // digits and points get through to it.
    if (number->find_first_not_of("0123456789.") != std::string::npos) {
      return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(number->c_str(), &end);
    // "1.2.3" stops strtod at the second point and "." converts nothing, so in both `end` falls
    // short of the text's end. A duration of 0 is refused as well, and so is a number too large
    // for a double.
    if (end != number->c_str() + number->size() || !(value > 0) || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value * seconds;
  }
  return std::nullopt;
}

// "16700", "16700us", "16.7ms", "0.02s": the whole microseconds they are, if they are that.
std::optional<std::int64_t> parseMicroseconds(const std::string& text) {
  // The first unit that fits decides, so "us" and "ms" come before "s", and the empty unit, which
  // fits any text left, comes last: a bare number is microseconds.
  const struct {
    const char* unit;
    std::size_t digits;  // of a microsecond, after the point
  } units[] = {{"us", 0}, {"ms", 3}, {"s", 6}, {"", 0}};
  for (const auto& [unit, digits] : units) {
    const std::optional<std::string> number = numberBefore(text, unit);
    if (!number) {
      continue;
    }
    const std::size_t point = number->find('.');
    std::string whole = number->substr(0, point);
    std::string fraction = point == std::string::npos ? "" : number->substr(point + 1);
    // Trailing zeros carry no value, so "16700.0us" is still a whole number of microseconds. For a
    // fraction of zeros alone, find_last_not_of gives npos, and npos + 1 wraps to 0, which erases
    // it all.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    // Digits finer than a microsecond are refused rather than rounded: "16.7001ms" has four after
    // the point where ms allows three. A second point stays in the fraction and fails the digit
    // check.
    if (whole.empty() || fraction.size() > digits ||
        (whole + fraction).find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    std::int64_t microseconds = 0;
    // Works on the digits rather than a double, so that the result is exact. "16.7ms" is "16", "7"
    // and two zeros of padding: 16700. "0.02s" is "0", "02" and four zeros: 20000.
    for (const char digit : whole + fraction + std::string(digits - fraction.size(), '0')) {
      // Tested before multiplying, because signed overflow is undefined: past this point
      // microseconds * 10 + digit is at most the largest int64.
      if (microseconds > (std::numeric_limits<std::int64_t>::max() - (digit - '0')) / 10) {
        return std::nullopt;
      }
      microseconds = microseconds * 10 + (digit - '0');
    }
    return microseconds;
  }
  return std::nullopt;
}

// A count is a whole number of 0 or more, written in digits.
const CLI::Validator wholeNumber(
    [](const std::string& text) {
      // For CLI11 an empty string means the value is valid; any other is the error's text, said
      // after the option's name.
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : "needs a whole number of 0 or more, not " + text;
    },
    "");

// Help that fits 80 columns: options in the first `optionColumns`, their descriptions after.
constexpr std::size_t helpWidth = 80;
// Leaves 80 - 26 = 54 columns for each description.
constexpr std::size_t optionColumns = 26;

// Each line of `text` broken at spaces into lines of at most `width` columns; CLI11 indents
// each line of an option's description to its column.
std::string wrapped(const std::string& text, std::size_t width) {
  std::string out;
  // Runs once for an empty text as well. Where no newline is left, `end` is the text's size, so
  // `at` goes one past it and the loop ends.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out += analysis::wrappedTo(text.substr(at, end - at), width, 0);
    at = end + 1;
  }
  // Drops the newline that ends the last line, since wrappedTo's result already ends its line, as
  // messages::say counts on.
  out.pop_back();
  return out;
}

// Registers the options on `app`, each bound by reference to a field of `given`, which therefore
// must still exist when the app is parsed. The names used here are repeated as strings in parse,
// where app.count looks them up, so a renamed option has to change in both places.
void describe(CLI::App& app, Given& given) {
  app.add_option("files", given.files,
                 "Logs of vblank-probe to read, each a run of its own; '-' or none: standard input")
      ->type_name("FILE");
  app.add_flag("--live", given.live,
               "While reading, show a status line for each second of data: rate, flush-interval "
               "p50 and p99 over that second, skipped and late counts so far");
  for (std::size_t i = 0; i < outputKinds.size(); ++i) {
    std::string description = outputKinds[i].description;
    // The header's columns, a space after each comma so that they wrap.
    for (const char c : outputKinds[i].columns) {
      if (c != '\n') {
        description += description.back() == ',' || description.back() == ':' ? " " : "";
        description += c;
      }
    }
    app.add_option(outputKinds[i].option, given.outputs[i], description)->type_name("FILE");
    if (i == svgOutput) {
      // Listed after the picture, which it cannot have, as it always was.
      app.add_flag("--compare", given.compare,
                   "Two runs side by side, before (the first input) and after (the second): one "
                   "table of their headline figures and events, and the change; limits apply to "
                   "the second");
    }
  }
  // `allowed` is taken by reference because CLI11 writes to it during the parse, long after this
  // lambda has returned; it must be a field of `given`, not a local.
  const auto limit = [&app](const char* name, auto& allowed, const char* unit, const char* what) {
    app.add_option(name, allowed, std::string("Fail (exit status 3) with ") + what)
        ->check(wholeNumber)
        ->type_name(unit);
  };
  limit("--max-late", given.maxLate, "COUNT", "more late passes");
  limit("--max-skipped", given.maxSkipped, "COUNT", "more skipped vertical blanks");
  limit("--max-repeated", given.maxRepeated, "COUNT", "more repeated vertical blanks");
  limit("--max-held-up", given.maxHeldUp, "COUNT", "more passes held up by the reader");
  app.add_option("--max-p99-flush", given.maxP99Flush,
                 "Fail (exit status 3) with a longer flush-interval p99: 16700 (us), 16.7ms")
      ->type_name("US");
  app.add_option("--baseline", given.baseline,
                 "Compare the input, as the run after, with an earlier run's summary, this "
                 "vblank-summary's --json of it, as the run before: as --compare does, so that "
                 "--max-worse gates a CI job on a stored JSON")
      ->type_name("FILE.json");
  // Built from the table that parseMaxWorse looks names up in, so the help lists the figures that
  // are accepted.
  std::string figureNames;
  for (const analysis::ComparedFigureKind& figure : analysis::comparedFigures) {
    figureNames += (figureNames.empty() ? "" : ", ") + std::string(figure.key);
  }
  // An option bound to a vector takes every value that follows it by default. Without
  // allow_extra_args(false), the logs in "--max-worse p99=5% before.log after.log" would be taken
  // as two more limits.
  app.add_option("--max-worse", given.maxWorse,
                 "With --compare or --baseline, fail (exit status 3) unless the run after is worse "
                 "by at most "
                 "AMOUNT in FIGURE, beyond run-to-run noise, which a run too short to tell also "
                 "fails: p99=5%, low1=3%, late-rate=0 (in the figure's unit: fps, us, per "
                 "minute). Repeatable. The figures: " +
                     figureNames)
      ->type_name("FIGURE=AMOUNT")
      ->allow_extra_args(false);
  app.add_option("--stop-after", given.stopAfter,
                 "End the input after this much data, as Ctrl+C does: 90s, 5min, 2h")
      ->type_name("DURATION");
  app.add_option("--from", given.from,
                 "Take each run from this far after its start, leaving out a warm-up: 5s, 2min")
      ->type_name("DURATION");
  app.add_option("--to", given.to, "Take each run up to this far after its start: 10min, 1h")
      ->type_name("DURATION");
  app.add_option("--stretch", given.stretch,
                 "Show each run in stretches of this length (default 1min), or \"run\" for one "
                 "a run; the JSON always has them")
      ->type_name("DURATION");
  app.add_option("--label", given.labels,
                 "Give every metric of --prometheus this label, for example the machine or the "
                 "driver's version: host=lab-3; may be given again")
      ->type_name("KEY=VALUE");
  app.get_formatter()->column_width(optionColumns);
  // Has to come after the options above are added, as it rewraps those registered so far. An
  // option added later, such as --version in parse, keeps its description as written.
  for (CLI::Option* option : app.get_options()) {
    option->description(wrapped(option->get_description(), helpWidth - optionColumns));
  }
  app.footer(wrapped(
      "Figures are whole microseconds. The first line of each run counts its intervals from "
      "the counter's origin, so only its adjustment is counted.\n"
      "Percentiles are exact, by nearest rank: pN is the least value that at least N% of the "
      "values are at or below.\n"
      "A frame is the display's refresh period, found from the vsync intervals above 0. A vsync "
      "interval of 0 is a repeated vertical blank, one of 1.5 frames or more skipped blanks, and "
      "a flush interval of 1.5 frames or more is a late pass; a negative interval means the clock "
      "went back. A limit on what cannot be judged (no vertical blank moved) fails.\n"
      "Any output may be '-', standard output, which then holds it alone. Outputs replace their "
      "files only once the summary and all of them are whole; a file that is an input, or holds "
      "report lines, is never replaced.\n"
      "Lines that are not report lines are named on standard error and skipped. Exit status: 0 "
      "with a summary; 1 if an input cannot be read, holds no report line, or an output cannot be "
      "written; 2 for a bad command line; 3 if a limit (--max-...) was exceeded or cannot be "
      "judged.",
      helpWidth));
  // Its messages in the program's words, as the program's own are said.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    // CLI11 uses this for errors only; --help and --version print their own text.
    return analysis::wrappedTo(std::string(messages::programName) + ": " + inOurWords(error),
                               messages::messageWidth, 2);
  });
}

// FIGURE=AMOUNT of --max-worse: an amount of 0 or more, in percent with a % after it.
std::optional<analysis::MaxWorse> parseMaxWorse(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    return std::nullopt;
  }
  // The text is split at its first '='. An unknown figure gives nullopt here, and is refused
  // together with a bad amount below.
  const std::optional<std::size_t> figure = analysis::comparedFigureNamed(text.substr(0, equals));
  std::string amount = text.substr(equals + 1);
  const bool percent = !amount.empty() && amount.back() == '%';
  if (percent) {
    amount.pop_back();
  }
  char* end = nullptr;
  // An empty amount, from "p99=" or "p99=%", becomes -1 so that the range check refuses it.
  // "p99=5%" gives 5 with `percent` set, "late-rate=0" gives 0 without it.
  const double value = amount.empty() ? -1 : std::strtod(amount.c_str(), &end);
  // Written as !(value >= 0) so that NaN, for which every comparison is false, is refused too.
  if (!figure || end != amount.c_str() + amount.size() || !(value >= 0) || !std::isfinite(value)) {
    return std::nullopt;
  }
  return analysis::MaxWorse{*figure, value, percent, text};
}

// The value where the option was on the command line, nullopt where it was not: "--max-late 0" is
// a limit of 0, while no --max-late is no limit.
template <typename Value>
std::optional<Value> ifGiven(const CLI::App& app, const char* option, Value value) {
  return app.count(option) > 0 ? std::optional<Value>(value) : std::nullopt;
}

}  // namespace

// Callers tell the outcomes apart by whether `settings` is set, not by the status, which is 0 both
// for a valid command line and after --help.
Parsed parse(const std::vector<std::string>& arguments) {
  CLI::App app{wrapped("Summarises vblank-probe's report lines: statistics of each figure, the "
                       "refresh rate and the pacing events.",
                       helpWidth),
               messages::programName};
  Given given;
  describe(app, given);
  app.set_version_flag("--version", std::string(messages::programName) + " " + VBLANK_VERSION);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the error, and returns 0 for the first two. CLI11's
    // various error codes all become usageFailure, to keep to the program's documented exit
    // statuses.
    return {std::nullopt, app.exit(error) == 0 ? 0 : messages::usageFailure};
  }

  Settings settings;
  // Standard input stands in when no file is named, so `files` is never empty, and a piped run
  // counts as the one input that --baseline asks for.
  settings.files = given.files.empty() ? std::vector<std::string>{"-"} : given.files;
  settings.live = given.live;
  settings.compare = given.compare;
  for (std::size_t i = 0; i < outputKinds.size(); ++i) {
    settings.outputs[i] = ifGiven(app, outputKinds[i].option, given.outputs[i]);
  }
  // Filled by position, so the order has to follow that of the fields of analysis::Limits. The
  // nullopt holds the place of the p99 limit, which is parsed next because its unit is not a plain
  // count.
  settings.limits = {ifGiven(app, "--max-late", given.maxLate),
                     ifGiven(app, "--max-skipped", given.maxSkipped),
                     ifGiven(app, "--max-repeated", given.maxRepeated), std::nullopt,
                     ifGiven(app, "--max-held-up", given.maxHeldUp)};
  // The assignment sits behind &&, so it happens only where the option was given; an absent one
  // leaves the limit unset instead of failing on empty text.
  if (app.count("--max-p99-flush") > 0 &&
      !(settings.limits.maxP99Flush = parseMicroseconds(given.maxP99Flush))) {
    messages::say(
        "--max-p99-flush needs a whole number of microseconds such as 16700, 16700us, "
        "16.7ms or 0.02s, not {}",
        analysis::printableText(given.maxP99Flush));
    return {std::nullopt, messages::usageFailure};
  }
  for (const std::string& limit : given.maxWorse) {
    const std::optional<analysis::MaxWorse> parsed = parseMaxWorse(limit);
    if (!parsed) {
      messages::say(
          "--max-worse needs FIGURE=AMOUNT such as p99=5%, low1=3% or late-rate=0, the "
          "figure one of those --help names, not {}",
          analysis::validUtf8(limit));
      return {std::nullopt, messages::usageFailure};
    }
    settings.maxWorse.push_back(*parsed);
  }
  settings.stopAfter = given.stopAfter;
  if (app.count("--stop-after") > 0 &&
      !(settings.stopAfterSeconds = parseDuration(given.stopAfter))) {
    messages::say("--stop-after needs a duration such as 90s, 5min or 2h, not {}",
                  analysis::printableText(given.stopAfter));
    return {std::nullopt, messages::usageFailure};
  }
  // The tuples hold pointers, so the two options share one check while the results land directly
  // in `settings`.
  for (const auto& [option, text, seconds] :
       {std::tuple{"--from", &given.from, &settings.fromSeconds},
        std::tuple{"--to", &given.to, &settings.toSeconds}}) {
    if (app.count(option) > 0 && !(*seconds = parseDuration(*text))) {
      messages::say("{} needs a duration such as 90s, 5min or 2h, not {}", option,
                    analysis::printableText(*text));
      return {std::nullopt, messages::usageFailure};
    }
  }
  // Compared in seconds, whatever the units typed: "--from 90s --to 1min" is 90 against 60 and is
  // refused, and so are equal times.
  if (settings.fromSeconds && settings.toSeconds && *settings.fromSeconds >= *settings.toSeconds) {
    messages::say("--from {} is not before --to {}: the part would hold nothing", given.from,
                  given.to);
    return {std::nullopt, messages::usageFailure};
  }
  // "--from 5s" alone gives "from 5s to the end", "--to 10min" alone "from the start to 10min".
  // With neither, `part` stays empty, which summaryMain takes as the whole of each run.
  if (settings.fromSeconds || settings.toSeconds) {
    settings.part = (settings.fromSeconds ? "from " + given.from : std::string("from the start")) +
                    (settings.toSeconds ? " to " + given.to : std::string(" to the end"));
  }
  if (app.count("--stretch") > 0) {
    settings.stretch = analysis::printableText(given.stretch);
    // "run" becomes 0, the value that means one stretch per run. A typed "0s" cannot reach it,
    // since parseDuration refuses 0.
    const std::optional<double> seconds =
        given.stretch == "run" ? std::optional<double>(0) : parseDuration(given.stretch);
    // Stretches of whole microseconds, at least one, and a run's thousand within 64 bits.
    if (!seconds || (*seconds > 0 && (*seconds < 1e-6 || *seconds > 9e9))) {
      messages::say("--stretch needs a duration above 0, such as 10s, 1min or 1h, or run, not {}",
                    settings.stretch);
      return {std::nullopt, messages::usageFailure};
    }
    // Rounded, not cut off, as a product such as a fraction times 1e6 may fall just below the
    // whole number meant. At the upper bound, 9e9 s is 9e15 us, and a thousand of those is 9e18,
    // under the int64 limit of about 9.22e18.
    settings.stretchMicroseconds = static_cast<std::int64_t>(std::llround(*seconds * 1e6));
  }
  settings.baseline = given.baseline;
  // An empty name is refused here because later code, Settings::comparing among it, reads an empty
  // `baseline` as none given.
  if (app.count("--baseline") > 0 && (settings.baseline.empty() || settings.compare ||
                                      settings.files.size() != 1 || settings.live)) {
    messages::say("--baseline takes one input, the run after, and neither --compare nor --live");
    return {std::nullopt, messages::usageFailure};
  }
  // comparing() reads `compare` and `baseline`, so this check has to stay after both are set.
  if (!settings.maxWorse.empty() && !settings.comparing()) {
    messages::say(
        "--max-worse limits a comparison: give --compare with the run before and the "
        "run after, or --baseline with the run before's JSON");
    return {std::nullopt, messages::usageFailure};
  }
  for (const std::string& label : given.labels) {
    // Split at the first '=', so a value may hold more of them: "a=b=c" is the label a with the
    // value "b=c".
    const std::size_t equals = label.find('=');
    const std::string name = label.substr(0, equals);
    // `bad` is the reason for refusing the label, or null where there is none. Without an '=',
    // `name` is the whole text and the reason is set at once, so the split at the end of the loop
    // is reached only where an '=' was found.
    const char* bad = equals == std::string::npos ? "it needs KEY=VALUE, such as host=lab-3"
                                                  : analysis::badMetricLabel(name);
    // Compares with the labels accepted so far and keeps an earlier reason if there is one. The
    // `given` bound here is a label's name and hides the outer Given inside this loop.
    for (const auto& [given, value] : settings.labels) {
      bad = bad == nullptr && given == name ? "it is given twice" : bad;
    }
    if (bad != nullptr) {
      messages::say("--label {}: {}", analysis::validUtf8(label), bad);
      return {std::nullopt, messages::usageFailure};
    }
    settings.labels.emplace_back(name, analysis::validUtf8(label.substr(equals + 1)));
  }
  if (!settings.labels.empty() && !settings.outputs[prometheusOutput]) {
    messages::say("--label labels the metrics of --prometheus, which was not asked for");
    return {std::nullopt, messages::usageFailure};
  }
  // summaryMain takes the first input as the run before and the last as the run after, so one or
  // three files would have no clear meaning.
  if (settings.compare && settings.files.size() != 2) {
    messages::say("--compare takes exactly two inputs, the run before and the run after");
    return {std::nullopt, messages::usageFailure};
  }
  // As outputKinds stands, --svg and --stretches-csv lack withCompare and are refused both with
  // --compare and with --baseline. --html is possible with --compare, which reads both runs, but
  // not with --baseline.
  for (std::size_t i = 0; i < outputKinds.size(); ++i) {
    if (settings.compare && settings.outputs[i] && !outputKinds[i].withCompare) {
      messages::say("--compare makes no {0}: make each run's {0} on its own",
                    outputKinds[i].option);
      return {std::nullopt, messages::usageFailure};
    }
    // The baseline holds no passes to draw.
    if (!settings.baseline.empty() && settings.outputs[i] &&
        (!outputKinds[i].withCompare || i == htmlOutput)) {
      messages::say("--baseline makes no {0}: make the run's {0} without it",
                    outputKinds[i].option);
      return {std::nullopt, messages::usageFailure};
    }
  }
  return {settings, 0};
}

}  // namespace options
