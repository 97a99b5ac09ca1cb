#include "summary/main.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/judgement/findings.h"
#include "analysis/rendering/render.h"
#include "summary/baseline.h"
#include "summary/messages.h"
#include "summary/options.h"
#include "summary/os/system.h"
#include "summary/outputs.h"
#include "summary/reading.h"
#include "summary/spool.h"

// vblank-summary: reads the probe's report lines from files or a pipe and says what they add up
// to.
int summaryMain(const std::vector<std::string>& arguments) {
  const options::Parsed parsed = options::parse(arguments);
  if (!parsed.settings) {
    return parsed.status;
  }
  const options::Settings& settings = *parsed.settings;
  // Before any temporary file is made, so that a signal that ends the run removes them all, and
  // Ctrl+C, caught as the reading takes it, leaves none behind even before the reading begins.
  os::catchAbort();
  os::catchInterrupt();
  // A baseline that cannot be compared with is a bad command line, found before any input is read.
  std::optional<baseline::Baseline> before;
  if (!settings.baseline.empty() && !(before = baseline::readBaseline(settings.baseline))) {
    return messages::usageFailure;
  }
  std::vector<outputs::Asked> asked;
  std::vector<std::size_t> askedKinds;
  for (std::size_t i = 0; i < options::outputKinds.size(); ++i) {
    if (settings.outputs[i]) {
      asked.push_back({options::outputKinds[i].option, *settings.outputs[i]});
      askedKinds.push_back(i);
    }
  }
  if (!outputs::findStandardOutput(asked) || !outputs::areSafe(asked, settings.files)) {
    return messages::usageFailure;
  }
  // Each output is discarded as it goes, unless it was committed.
  std::array<outputs::File, options::outputKinds.size()> files;
  const options::OutputKind* onStandardOutput = nullptr;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!files[askedKinds[i]].open(asked[i])) {
      return messages::inputFailure;
    }
    onStandardOutput =
        asked[i].toStandardOutput ? &options::outputKinds[askedKinds[i]] : onStandardOutput;
  }

  // The page's passes go to temporary files while the log is read.
  std::vector<spool::Spool> spools;
  if (settings.outputs[options::htmlOutput]) {
    spools.resize(settings.compare ? settings.files.size() : 1);
    for (spool::Spool& spool : spools) {
      if (!spool.open()) {
        return messages::inputFailure;
      }
    }
  }
  // Typed at a terminal, the input would otherwise be waited for without a word.
  if (std::find(settings.files.begin(), settings.files.end(), "-") != settings.files.end() &&
      os::isTerminal(stdin)) {
    messages::say(
        "reading the probe's report lines from standard input; end it with {}, or "
        "pipe the probe in: vblank-probe | vblank-summary",
        os::endOfInputKeys);
  }
  reading::Read read = reading::readInputs(settings, files[options::csvOutput], spools);
  if (read.fileInterrupted) {
    files = {};
    os::endAsInterrupted();
  }
  if (read.shrank) {
    return messages::inputFailure;
  }
  // A part holds a pass where it holds an interval: a run's first line alone times nothing.
  const auto noPass = [&](const analysis::Summary& summary) {
    return summary.passes == 0 || (!settings.part.empty() && summary.flushInterval.total() == 0);
  };
  if (noPass(read.sinks.front().summary) || noPass(read.sinks.back().summary)) {
    if (settings.part.empty()) {
      messages::say("no report lines were read{}",
                    settings.compare ? " from one of the two runs" : "");
    } else {
      messages::say("no report line is in the part asked for, {} of each run{}", settings.part,
                    settings.compare ? ", in one of the two runs" : "");
    }
    return messages::inputFailure;
  }
  // With --compare, the run before and the run after; the limits are the run after's.
  analysis::Report report = analysis::reportOf(read.sinks.back().summary, read.inputs,
                                               settings.limits, &read.sinks.back().stretches);
  analysis::addStretches(report.findings, read.sinks.back().stretches);
  analysis::keepTiles(report.findings, read.sinks.back().tiles);
  if (settings.compare) {
    report.before =
        analysis::findFindings(read.sinks.front().summary, {}, &read.sinks.front().stretches);
    analysis::addStretches(*report.before, read.sinks.front().stretches);
    analysis::keepTiles(*report.before, read.sinks.front().tiles);
  } else if (before) {
    report.before = std::move(before->findings);
    report.inputs.insert(report.inputs.begin(), std::move(before->input));
  }
  if (report.before) {
    report.change = analysis::compareRuns(*report.before, report.findings);
    report.change->limits = analysis::judgedMaxWorse(
        *report.change, std::max(report.before->rate.seconds, report.findings.rate.seconds),
        settings.maxWorse);
  }
  if (settings.stopAfterSeconds) {
    report.stopAfter = settings.stopAfter;
  }
  report.part = settings.part;
  report.stretch = settings.stretch;
  report.labels = settings.labels;
  if (!spools.empty() && read.whole) {
    const std::vector<std::string> names = analysis::inputNames(report);
    for (std::size_t i = 0; i < spools.size(); ++i) {
      const bool before = settings.compare && i == 0;
      std::optional<std::string> page = spools[i].pageData(
          read.sinks[i].page, spool::thresholdsOf(before ? *report.before : report.findings),
          settings.compare ? report.inputs[i].name : std::string(), names);
      if (!page) {
        return messages::inputFailure;
      }
      report.pages.push_back(std::move(*page));
    }
  }

  // An output on standard output takes the text's place there; the CSV is already written.
  const std::string shown = onStandardOutput == nullptr           ? analysis::renderText(report)
                            : onStandardOutput->render != nullptr ? onStandardOutput->render(report)
                                                                  : std::string();
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  // Every limit asked for is named, passed or not, so that a CI log shows the gate was applied.
  for (const analysis::LimitVerdict& limit : report.findings.limits) {
    messages::say("{}", analysis::describeLimit(limit));
  }
  if (report.change) {
    for (const analysis::MaxWorseVerdict& limit : report.change->limits) {
      messages::say("{}", limit.said);
    }
  }
  const bool changeFailed = report.change && !analysis::maxWorsePassed(*report.change);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    messages::say("cannot write the summary: {}", std::strerror(errno));
    return messages::inputFailure;
  }
  // Outputs take their targets' place only with a whole summary, and only once all are whole.
  if (!read.whole) {
    return messages::inputFailure;
  }
  bool outputsWritten = true;
  for (std::size_t i = 0; i < files.size() && outputsWritten; ++i) {
    if (files[i].isOpen()) {
      const options::OutputKind& kind = options::outputKinds[i];
      if (kind.render != nullptr && &kind != onStandardOutput) {
        files[i].write(kind.render(report));
      }
      outputsWritten = files[i].finish();
    }
  }
  for (const outputs::File& file : files) {
    outputsWritten = outputsWritten && file.ready();
  }
  for (outputs::File& file : files) {
    outputsWritten = outputsWritten && file.commit();
  }
  // All or none: where one could not be put in place, those before it are put back.
  for (outputs::File& file : files) {
    if (outputsWritten) {
      file.keep();
    } else {
      file.putBack();
    }
  }
  if (!outputsWritten) {
    return messages::inputFailure;
  }
  return analysis::limitsPassed(report.findings) && !changeFailed ? 0 : messages::limitExceeded;
}
