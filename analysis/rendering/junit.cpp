#include <string>
#include <vector>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

// The gate as JUnit XML, in the Ant dialect that Jenkins' JUnit plugin and GitLab both read:
// <testsuites> holding one <testsuite>, a <testcase> a verdict, <failure> where it failed.
namespace analysis {
namespace {

// A test case: a verdict of the gate, its figure and threshold, and where it failed.
struct GateCase {
  std::string name;     // "--max-late 0"
  std::string verdict;  // what the text says of it
  bool passed = true;
  const char* failureType = "";
  std::string where;  // the lines past the limit, where they are known
};

// A case for each limit asked for, in the order of --help, then each limit on a comparison; with
// none, one that passes, so that the report shows the summary was made.
std::vector<GateCase> gateCases(const Report& report) {
  const std::vector<std::string> names = inputNames(report);
  std::vector<GateCase> cases;
  for (const LimitVerdict& limit : report.findings.limits) {
    cases.push_back({fmt::format("--{} {}{}", limit.option, limit.allowed, limit.unit),
                     describeLimit(limit), limit.passed,
                     !limit.value ? "cannot be judged" : "limit exceeded",
                     whereExceeded(limit, names)});
  }
  if (report.change) {
    for (const MaxWorseVerdict& limit : report.change->limits) {
      cases.push_back({limit.limit, limit.said, limit.passed,
                       limit.judged ? "limit exceeded" : "cannot be judged", ""});
    }
  }
  if (cases.empty()) {
    cases.push_back({"summary", "no limit was asked for", true, "", ""});
  }
  return cases;
}

std::string attribute(const std::string& value) { return '"' + markupText(value) + '"'; }

}  // namespace

std::string renderJunit(const Report& report) {
  const std::vector<GateCase> cases = gateCases(report);
  std::size_t failures = 0;
  for (const GateCase& gate : cases) {
    failures += gate.passed ? 0 : 1;
  }
  const std::vector<std::string> names = inputNames(report);
  const std::string suite =
      report.before ? names.front() + " against " + names.back() : inputsTitle(namesRead(report));
  // The time is that of the data the gate judged, the run's, not the summary's own.
  const std::string time = fmt::format("{:.3f}", report.findings.rate.seconds);
  const std::string counts =
      fmt::format("tests=\"{}\" failures=\"{}\" errors=\"0\"", cases.size(), failures);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  append(xml, "<testsuites name=\"vblank-summary\" {} time=\"{}\">\n", counts, time);
  append(xml, "  <testsuite name={} {} skipped=\"0\" time=\"{}\">\n",
         attribute("vblank-summary " + suite), counts, time);
  for (const GateCase& gate : cases) {
    append(xml, "    <testcase classname=\"vblank-summary\" name={} time=\"0\">\n",
           attribute(gate.name));
    if (!gate.passed) {
      append(xml, "      <failure type={} message={}>{}</failure>\n", attribute(gate.failureType),
             attribute(gate.verdict),
             xmlText(gate.where.empty() ? gate.verdict : gate.verdict + "\n" + gate.where));
    }
    append(xml, "      <system-out>{}</system-out>\n    </testcase>\n", xmlText(gate.verdict));
  }
  append(xml, "    <system-out>{}</system-out>\n  </testsuite>\n</testsuites>\n",
         xmlText(renderText(report)));
  return xml;
}

}  // namespace analysis
