"""vblank-summary's outputs for CI systems and fleets, read by the readers that read them: the
JUnit XML by an XML parser and xmllint against the Ant dialect's schema (junit.xsd), the metrics
by promtool and by prometheus_client's parser, the Markdown by cmark-gfm, GitHub's own
Markdown; each one's figures against the JSON's of the same run.

Run by CTest with VBLANK_SUMMARY, MAKE_LOG, JUNIT_XSD, XMLLINT, PROMTOOL and CMARK_GFM.
"""

import html.parser
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from prometheus_client.parser import text_string_to_metric_families

SUMMARY = os.environ["VBLANK_SUMMARY"]
MAKE_LOG = os.environ["MAKE_LOG"]
JUNIT_XSD = os.environ["JUNIT_XSD"]
XMLLINT = os.environ["XMLLINT"]
PROMTOOL = os.environ["PROMTOOL"]
CMARK_GFM = os.environ["CMARK_GFM"]

FIRST_LINE = "Adjustment is: 500, dwm flush interval: 9000000500, vsync interval 9000000000\n"


def log_of(passes):
    """A run: its first line, then a report line a (flush interval, vsync interval)."""
    return FIRST_LINE + "".join(
        f"Adjustment is: 500, dwm flush interval: {flush}, vsync interval {vsync}\n"
        for flush, vsync in passes)


def steady(count, late=(), skipped=(), repeated=()):
    """A 60 Hz run with late passes, skipped and repeated blanks at the passes given."""
    passes = []
    for i in range(count):
        flush = 33334 if i in late else 16667
        vsync = 33334 if i in skipped else 0 if i in repeated else 16667
        passes.append((flush, vsync))
    return log_of(passes)


# A log with two late passes, one skip and one repeated blank; one whose blanks never move.
EVENTS = steady(600, late=(40, 60), skipped=(40,), repeated=(10,))
STILL = log_of([(1000, 0)] * 200)
SLOWER = steady(600, late=(30, 50, 70, 90), skipped=(30, 50), repeated=(10,))

# A case: the logs, the options, the exit status, and the verdict of each limit, by option:
# True passed, False exceeded, None could not be judged.
CASES = [
    ("passing gate", [EVENTS], ["--max-late", "2", "--max-skipped", "1", "--max-p99-flush",
                                "17ms"], 0,
     {"max-late": True, "max-skipped": True, "max-p99-flush": True}),
    ("failing gate", [EVENTS], ["--max-late", "1", "--max-repeated", "1", "--max-p99-flush",
                                "16666"], 3,
     {"max-late": False, "max-repeated": True, "max-p99-flush": False}),
    ("cannot be judged", [STILL], ["--max-late", "0", "--max-skipped", "0", "--max-repeated",
                                   "500"], 3,
     {"max-late": None, "max-skipped": None, "max-repeated": True}),
    ("no limit", [EVENTS], [], 0, {}),
    ("comparison", [EVENTS, SLOWER], ["--compare", "--max-late", "3"], 3, {"max-late": False}),
]


def run_summary(folder, *arguments):
    return subprocess.run([SUMMARY, *arguments], cwd=folder, capture_output=True, text=True,
                          check=False)


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


class Tables(html.parser.HTMLParser):
    """The tables of an HTML document, each a list of rows of cells' text; and its headings."""

    def __init__(self):
        super().__init__()
        self.tables, self.headings, self.cell, self.heading = [], [], None, None
        self.text = ""

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag in ("h1", "h2", "h3"):
            self.heading = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self.cell.strip())
            self.cell = None
        elif tag in ("h1", "h2", "h3"):
            self.headings.append(self.heading)
            self.heading = None

    def handle_data(self, data):
        self.text += data
        if self.cell is not None:
            self.cell += data
        if self.heading is not None:
            self.heading += data


def rendered(markdown):
    page = subprocess.run([CMARK_GFM, "--extension", "table"], input=markdown,
                          capture_output=True, text=True, check=True).stdout
    tables = Tables()
    tables.feed(page)
    return tables


def row_named(table, name):
    return next(row for row in table if row and row[0] == name)


class CiOutputs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vblank-ci-outputs-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_case(self, logs, options):
        names = []
        for i, log in enumerate(logs):
            # Names with markup of every format, and a character XML does not allow.
            names.append(f"run{i} <&\"'|*_[x](y)\uffff>.txt")
            with open(os.path.join(self.folder, names[-1]), "w", encoding="utf-8") as file:
                file.write(log)
        outputs = ["--json", "out.json", "--junit", "out.xml", "--markdown", "out.md",
                   "--prometheus", "out.prom", "--label", "host=lab \"3\"\\"]
        result = run_summary(self.folder, *names, *options, *outputs)
        text = run_summary(self.folder, *names, *options)
        return result, text, names

    def test_each_format_read_by_its_reader_holds_the_json_figures(self):
        for name, logs, options, status, verdicts in CASES:
            with self.subTest(name):
                result, text, names = self.run_case(logs, options)
                self.assertEqual(result.returncode, status, result.stderr)
                document = json.loads(read(os.path.join(self.folder, "out.json")))
                runs = ([document["before"], document["after"]] if "--compare" in options
                        else [document])
                self.check_stderr(result.stderr, runs[-1], verdicts)
                self.check_junit(read(os.path.join(self.folder, "out.xml")), runs[-1], verdicts,
                                 text.stdout)
                self.check_prometheus(read(os.path.join(self.folder, "out.prom")), runs,
                                      verdicts)
                self.check_markdown(read(os.path.join(self.folder, "out.md")), runs, verdicts,
                                    names)

    def check_stderr(self, stderr, run, verdicts):
        # A passing gate says what it checked: each limit, its figure and its verdict.
        for option, passed in verdicts.items():
            if passed:
                self.assertRegex(stderr, f"vblank-summary: --{option} [0-9]+(us)?: passed, ")
        late = run["events"]["late"]["count"]
        if verdicts.get("max-late"):
            self.assertIn(f"passed, {late} late passes", stderr)

    def check_junit(self, junit, run, verdicts, text):
        path = os.path.join(self.folder, "out.xml")
        checked = subprocess.run([XMLLINT, "--noout", "--schema", JUNIT_XSD, path],
                                 capture_output=True, text=True, check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        suites = ElementTree.fromstring(junit)
        self.assertEqual(suites.tag, "testsuites")
        [suite] = suites.findall("testsuite")
        cases = suite.findall("testcase")
        failed = [case for case in cases if case.find("failure") is not None]
        self.assertEqual(int(suite.get("tests")), len(cases))
        self.assertEqual(int(suite.get("failures")), len(failed))
        self.assertEqual(len(failed), len(run["limits"]["exceeded"]))
        self.assertAlmostEqual(float(suite.get("time")), run["duration_s"], places=3)
        if not verdicts:
            self.assertEqual([case.get("name") for case in cases], ["summary"])
        else:
            self.assertEqual([case.get("name").split()[0] for case in cases],
                             ["--" + option for option in verdicts])
        exceeded = {limit["limit"]: limit for limit in run["limits"]["exceeded"]}
        for case in cases:
            option = case.get("name").split()[0][2:]
            failure = case.find("failure")
            self.assertEqual(failure is None, verdicts.get(option, True) is True, option)
            if option in exceeded:
                limit = exceeded[option]
                if limit["value"] is None:
                    self.assertEqual(failure.get("type"), "cannot be judged")
                    self.assertIn(limit["unjudged"], failure.get("message"))
                else:
                    self.assertEqual(failure.get("type"), "limit exceeded")
                    self.assertIn(f" {limit['value']}, at most {limit['allowed']}",
                                  failure.get("message"))
        if "max-late" in exceeded and exceeded["max-late"]["value"] is not None:
            late = next(case for case in cases if case.get("name").startswith("--max-late"))
            first = run["events"]["late"]["lines"][0]["line"]
            self.assertRegex(late.find("failure").text, f"first past it at [^\n]*\\b{first}\\b")
        # The suite's output is the text summary, as it is on its own, but for what XML does not
        # allow.
        self.assertEqual(suite.find("system-out").text, text.replace("\uffff", "?"))

    def check_prometheus(self, metrics, runs, verdicts):
        checked = subprocess.run([PROMTOOL, "check", "metrics"], input=metrics,
                                 capture_output=True, text=True, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        lines = metrics.splitlines()
        families = {family.name: family for family in text_string_to_metric_families(metrics)}
        for family in families.values():
            self.assertIn(f"# HELP {family.name} ", metrics)
            self.assertIn(f"# TYPE {family.name} {family.type}", lines)
            self.assertIn(family.type, ("gauge", "summary"))
            self.assertFalse(family.name.endswith("_total"))
        sides = ["before", "after"] if len(runs) == 2 else [None]

        def value(name, side, **labels):
            found = [sample for family in families.values() for sample in family.samples
                     if sample.name == name and sample.labels.get("side") == side
                     and all(sample.labels.get(k) == v for k, v in labels.items())]
            self.assertLessEqual(len(found), 1, name)
            return found[0].value if found else None

        for family in families.values():
            for sample in family.samples:
                self.assertIsNone(sample.timestamp)
                self.assertEqual(sample.labels["host"], "lab \"3\"\\")
                # No label of its own that could take many values: no input's name.
                self.assertLessEqual(set(sample.labels), {"host", "side", "quantile", "limit"})
        for side, run in zip(sides, runs):
            flush = run["figures"]["flush_interval_us"]
            for quantile, key in [("0.5", "p50"), ("0.99", "p99"), ("0.999", "p99_9")]:
                self.assertAlmostEqual(
                    value("vblank_flush_interval_seconds", side, quantile=quantile) * 1e6,
                    flush[key], places=6)
            self.assertEqual(value("vblank_flush_interval_seconds_count", side), flush["count"])
            self.assertAlmostEqual(value("vblank_frames_per_second", side), run["fps"]["average"])
            self.assertAlmostEqual(value("vblank_low_1_percent_frames_per_second", side),
                                   run["fps"]["low_1pct"])
            self.assertAlmostEqual(value("vblank_run_time_seconds", side), run["duration_s"])
            self.assertEqual(value("vblank_refresh_rate_hertz", side), run["refresh_hz"])
            for metric, event in [("vblank_late_passes", "late"),
                                  ("vblank_skipped_vertical_blanks", "skipped"),
                                  ("vblank_repeated_vertical_blanks", "repeated")]:
                self.assertEqual(value(metric, side), run["events"][event]["count"], metric)
        # The limits judge the run after alone.
        for option, passed in verdicts.items():
            self.assertEqual(value("vblank_limit_passed", sides[-1], limit=option),
                             1 if passed else 0)
            if len(sides) == 2:
                self.assertIsNone(value("vblank_limit_passed", "before", limit=option))
        self.assertEqual(value("vblank_limits_passed", sides[-1]),
                         1 if runs[-1]["limits"]["passed"] else 0)

    def check_markdown(self, markdown, runs, verdicts, names):
        self.assertLess(len(markdown.encode()), 1 << 20)
        page = rendered(markdown)
        passed = runs[-1]["limits"]["passed"]
        expected = "no limit asked for" if not verdicts else "passed" if passed else "FAILED"
        self.assertEqual(page.headings[0], "vblank-summary: " + expected)
        # The verdict comes first: each limit is named before any table.
        for option in verdicts:
            self.assertLess(markdown.index("--" + option), markdown.index("\n|"))
        if len(runs) == 2:
            [table] = page.tables
            self.assertEqual(table[0], ["", "A", "B", "change", "%", "noise, +/-", "B is"])
            self.assertIn(row_named(table, "flush interval p99 (us)")[6],
                          ["better", "worse", "noise", "?"])
            for run, column in zip(runs, (1, 2)):
                self.assertEqual(row_named(table, "frame rate (fps)")[column],
                                 f"{run['fps']['average']:.2f}")
                self.assertEqual(row_named(table, "flush interval p99 (us)")[column],
                                 str(run["figures"]["flush_interval_us"]["p99"]))
                self.assertEqual(row_named(table, "late passes")[column],
                                 str(run["events"]["late"]["count"]))
            self.assertIn(f"A (before): {names[0]}", page.text)
            return
        figures, events, worst = page.tables
        run = runs[0]
        self.assertEqual(worst[0], ["worst passes", "flush interval (us)", "where"])
        for table_row, passed in zip(worst[1:], run["worst_passes"]):
            self.assertEqual(table_row[1], str(passed["flush_interval_us"]))
            self.assertIn(f"line {passed['line']},", table_row[2])
        self.assertEqual(figures[0], ["(us)", "adjustment", "flush interval", "vsync interval"])
        for statistic in ["count", "min", "p50", "p99", "max"]:
            key = "p99_9" if statistic == "p99.9" else statistic
            self.assertEqual(row_named(figures, statistic)[2],
                             str(run["figures"]["flush_interval_us"][key]))
        for event, key in [("late passes", "late"), ("skipped vertical blanks", "skipped"),
                           ("repeated vertical blanks", "repeated")]:
            count = run["events"][key]["count"]
            self.assertEqual(row_named(events, event)[1], "-" if count is None else str(count))
        self.assertIn(f"{run['fps']['average']:.2f} fps on average", markdown)

    def test_a_limit_on_a_comparison_is_a_verdict_of_each_format(self):
        # Ten seconds a run are too few blocks to show any change within noise: the limit on the
        # comparison fails closed, and each format says so as it says the run's own limits.
        for name, log in [("a.txt", EVENTS), ("b.txt", SLOWER)]:
            with open(os.path.join(self.folder, name), "w", encoding="utf-8") as file:
                file.write(log)
        result = run_summary(self.folder, "--compare", "a.txt", "b.txt", "--max-late", "9",
                             "--max-worse", "late-rate=0", "--junit", "out.xml", "--prometheus",
                             "out.prom", "--markdown", "out.md", "--json", "out.json")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("vblank-summary: --max-worse late-rate=0 cannot be judged", result.stderr)
        change = json.loads(read(os.path.join(self.folder, "out.json")))["change"]
        self.assertFalse(change["limits"]["passed"])
        cases = {case.get("name"): case
                 for case in ElementTree.fromstring(read(os.path.join(self.folder, "out.xml")))
                 .iter("testcase")}
        self.assertIsNone(cases["--max-late 9"].find("failure"))
        self.assertEqual(cases["--max-worse late-rate=0"].find("failure").get("type"),
                         "cannot be judged")
        metrics = read(os.path.join(self.folder, "out.prom"))
        checked = subprocess.run([PROMTOOL, "check", "metrics"], input=metrics,
                                 capture_output=True, text=True, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn('vblank_limit_passed{limit="max-worse late-rate=0",side="after"} 0', metrics)
        self.assertIn('vblank_limits_passed{side="after"} 0', metrics)
        page = rendered(read(os.path.join(self.folder, "out.md")))
        self.assertEqual(page.headings[0], "vblank-summary: FAILED")
        self.assertIn("failed: --max-worse late-rate=0 cannot be judged", page.text)

    def test_markdown_stays_under_a_mebibyte_whatever_the_log(self):
        # Many runs, each with its events, in many inputs with long names of markup.
        log = subprocess.run([MAKE_LOG, "runs", "20000"], capture_output=True, text=True,
                             check=True).stdout
        names = []
        for i in range(200):
            names.append(f"{i:03}" + "|*_<b>[x](y)" * 20 + ".txt")
            with open(os.path.join(self.folder, names[-1]), "w", encoding="utf-8") as file:
                file.write(log)
        result = run_summary(self.folder, *names, "--max-p99-flush", "1", "--markdown", "-")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertLess(len(result.stdout.encode()), 1 << 20)
        page = rendered(result.stdout)
        self.assertEqual(page.headings, ["vblank-summary: FAILED"])
        self.assertEqual(len(page.tables), 3)
        # The names are shown as they are: none of their markup is taken as markup.
        self.assertNotIn("<b>", subprocess.run([CMARK_GFM, "--extension", "table"],
                                               input=result.stdout, capture_output=True,
                                               text=True, check=True).stdout)

    def test_refusals_and_the_all_or_nothing_commit(self):
        with open(os.path.join(self.folder, "run.txt"), "w", encoding="utf-8") as file:
            file.write(EVENTS)
        with open(os.path.join(self.folder, "kept.xml"), "w", encoding="utf-8") as file:
            file.write("kept")
        cases = [
            (["--junit", "-", "--markdown", "-"], 2, "--junit and --markdown both go to standard"),
            (["--prometheus", "run.txt"], 2, "is also an input"),
            (["--markdown", ""], 2, "--markdown needs a file name"),
            (["--label", "host=a"], 2, "--label labels the metrics of --prometheus"),
            (["--prometheus", "-", "--label", "9host=a"], 2, "--label 9host=a: a label's name"),
            (["--prometheus", "-", "--label", "__name__=a"], 2, "Prometheus' own"),
            (["--prometheus", "-", "--label", "side=a"], 2, "give that label already"),
            (["--prometheus", "-", "--label", "host"], 2, "needs KEY=VALUE"),
            (["--prometheus", "-", "--label", "a=1", "--label", "a=2"], 2, "given twice"),
            # An input that cannot be read leaves every output as it was.
            (["--junit", "kept.xml", "--markdown", "new.md", "missing.txt"], 1, "cannot open"),
        ]
        for arguments, status, message in cases:
            with self.subTest(" ".join(arguments)):
                result = run_summary(self.folder, "run.txt", *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                # A message wraps at 80 columns, going on in indented lines.
                self.assertIn(message, " ".join(result.stderr.split()))
        self.assertEqual(read(os.path.join(self.folder, "kept.xml")), "kept")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "new.md")))


if __name__ == "__main__":
    unittest.main()
