"""vblank-summary's HTML page in headless Chromium: it opens cleanly and offline, its header holds
the summary's own figures, and zooming, hovering, stepping through events and choosing a range
show what the log holds.

Run by CTest with VBLANK_SUMMARY (the summary), MAKE_LOG (the fixture logs' writer) and
BROWSER_FOLDER (where the browser-server fixture runs chromedriver); each class starts a
browser session with a profile of its own there and ends it.
"""

import bisect
import http.server
import itertools
import json
from random import Random
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SUMMARY = os.environ["VBLANK_SUMMARY"]
MAKE_LOG = os.environ["MAKE_LOG"]
BROWSER_FOLDER = os.environ["BROWSER_FOLDER"]

# The page's plot starts this far into its canvas; a column's colours, as the page draws them.
PLOT_LEFT = 70
RUN_COLOURS = [(0x1F, 0x77, 0xB4), (0xFF, 0x7F, 0x0E)]


def summary(folder, *arguments):
    return subprocess.run([SUMMARY, *arguments], cwd=folder, capture_output=True, text=True,
                          check=False)


def make_log(kind, passes):
    return subprocess.run([MAKE_LOG, kind, str(passes)], capture_output=True, text=True,
                          check=True).stdout


def start_browser():
    with open(os.path.join(BROWSER_FOLDER, "port"), encoding="utf-8") as port_file:
        port = port_file.read().strip()
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(dir=BROWSER_FOLDER)
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1300",
                     "--user-data-dir=" + profile]:
        options.add_argument(argument)
    # A page's download stays in the profile's folder.
    options.add_experimental_option("prefs", {"download.default_directory": profile,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vblank-page-")
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as log:
            log.write(text)
        return path

    def page_of(self, *arguments):
        """Writes the page of the summary's `arguments`, opens it and waits for its first
        drawing; the JSON of the same run is returned."""
        page = os.path.join(self.folder, "page.html")
        made = summary(self.folder, *arguments, "--html", page, "--json", "run.json")
        self.assertIn(made.returncode, (0, 3), made.stderr)
        # What earlier pages logged is read out of the way.
        self.browser.get_log("performance")
        self.browser.get_log("browser")
        self.browser.get("file://" + page)
        self.wait_for("return window.vblankPage && window.vblankPage.sideDrawn > 0")
        with open(os.path.join(self.folder, "run.json"), encoding="utf-8") as document:
            return json.load(document)

    def wait_for(self, script, *arguments):
        """Waits until `script` gives a true value, within a bound far beyond what a loaded
        machine takes to draw."""
        until = time.monotonic() + 30
        while time.monotonic() < until:
            result = self.browser.execute_script(script, *arguments)
            if result:
                return result
            time.sleep(0.05)
        self.fail("waited in vain for: " + script)

    def redrawn(self, action):
        """Does `action` and waits until the range's figures are drawn anew."""
        before = self.browser.execute_script("return window.vblankPage.sideDrawn")
        action()
        self.wait_for("return window.vblankPage.sideDrawn > arguments[0]", before)

    def text_of(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def button(self, text):
        return self.browser.find_element(By.XPATH, f"//button[normalize-space()='{text}']")

    def header(self):
        cells = [cell.text for cell in
                 self.browser.find_elements(By.CSS_SELECTOR, "#header > div")]
        return {cells[i]: cells[i + 1:i + 3] for i in range(0, len(cells), 3)}

    def hover_text(self, x_in_plot, y):
        """The hover text where the pointer rests, `x_in_plot` CSS pixels into the plot."""
        chart = self.browser.find_element(By.ID, "chart")
        size = chart.size
        ActionChains(self.browser).move_to_element_with_offset(
            chart, int(PLOT_LEFT + x_in_plot - size["width"] / 2),
            int(y - size["height"] / 2)).perform()
        return self.text_of("tip")

    def plot_width(self):
        return self.browser.find_element(By.ID, "chart").size["width"] - PLOT_LEFT - 10


class OpensCleanlyAndOffline(PageTest):
    def assert_clean(self):
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        page_url = self.browser.current_url
        requests = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        self.assertEqual(set(requests), {page_url})
        self.assertEqual(
            self.browser.execute_script("return performance.getEntriesByType('resource').length"),
            0)

    def test_pages_of_short_faulty_and_extreme_logs_open_without_error(self):
        lines = make_log("long", 3000).splitlines(keepends=True)
        for at in range(len(lines) - 1, 0, -97):
            lines.insert(at, "not a report line\n")
        most, least = 2**63 - 1, -2**63
        extreme = "".join(f"Adjustment is: {a}, dwm flush interval: {f}, vsync interval {v}\n"
                          for a, f, v in [(least, most, least), (most, least, most),
                                          (0, most, most), (-5, -16666, -1000000)])
        for name, text in [("short.txt", make_log("long", 3000)),
                           ("faulty.txt", "".join(lines)),
                           # A name that would end a script element, were it not escaped.
                           ("a</script>/<b>.txt", extreme)]:
            with self.subTest(name):
                self.write(name, text)
                self.page_of(name)
                self.assert_clean()
                self.assertIn(name, self.browser.find_element(By.TAG_NAME, "h1").text)

    def test_its_policy_forbids_any_request(self):
        self.write("short.txt", make_log("long", 600))
        self.page_of("short.txt")
        policy = self.browser.find_element(
            By.CSS_SELECTOR, "meta[http-equiv='Content-Security-Policy']").get_attribute("content")
        self.assertIn("default-src 'none'", policy)
        # A local server, on a port the kernel chose, that would answer any page.
        requests = []

        class Answering(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *arguments):
                pass

        with http.server.HTTPServer(("127.0.0.1", 0), Answering) as server:
            threading.Thread(target=server.serve_forever, daemon=True).start()
            outcome = self.browser.execute_async_script(
                "const done = arguments[1];"
                "fetch(arguments[0]).then(() => done('fetched'), () => done('refused'));",
                f"http://127.0.0.1:{server.server_address[1]}/")
            server.shutdown()
        self.assertEqual(outcome, "refused")
        self.assertEqual(requests, [])


class ShowsWhatTheLogHolds(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # One run, steady at 60 Hz, with every 1000th pass late from line 501 on.
        cls.log = make_log("rare", 6000)
        with open(os.path.join(cls.folder, "rare.txt"), "w", encoding="utf-8") as log:
            log.write(cls.log)

    def setUp(self):
        self.document = self.page_of("rare.txt")

    def test_header_holds_the_summarys_figures(self):
        header = self.header()
        document = self.document
        self.assertEqual(header["passes"][0], str(document["figures"]["flush_interval_us"]["count"]))
        self.assertEqual(header["duration"][0], f"{document['duration_s']:.1f} s")
        self.assertEqual(header["refresh rate"][0], f"{document['refresh_hz']:.2f} Hz")
        fps = document["fps"]
        self.assertEqual(header["frame rate"][0],
                         f"{fps['average']:.2f} fps, 1 % low {fps['low_1pct']:.2f}, "
                         f"0.1 % low {fps['low_0_1pct']:.2f}")
        late = document["events"]["late"]
        self.assertEqual(header["late"][0], f"{late['count']} (from {late['threshold_us'] / 1000:.2f} ms)")
        self.assertEqual(header["repeated"][0], str(document["events"]["repeated"]["count"]))
        self.assertEqual(header["limits"][0], "passed")

    def test_a_line_zoomed_to_shows_its_pass_when_hovered(self):
        line = 3456
        adjustment, flush, vsync = [int(part.split()[-1]) for part in
                                    self.log.splitlines()[line - 1].replace(":", "").split(",")]
        field = self.browser.find_element(By.ID, "line")
        field.clear()
        self.redrawn(lambda: field.send_keys(str(line), Keys.ENTER))
        self.assertEqual(self.text_of("resolution").split(";")[0], "each pass drawn as itself")
        tip = self.hover_text(self.plot_width() / 2, 100)
        self.assertIn("rare.txt, line 3456", tip)
        self.assertIn(f"flush interval {flush:,} us", tip)
        self.assertIn(f"vsync interval {vsync:,} us", tip)
        self.assertIn(f"adjustment {adjustment:,} us", tip)

    def test_next_and_previous_event_move_to_the_events_lines(self):
        late_lines = [where["line"] for where in self.document["events"]["late"]["lines"]]
        self.assertEqual(late_lines[:3], [501, 1501, 2501])
        # From the whole run's centre, 50 s, on.
        for button, line in [("late ▶", 3501), ("late ▶", 4501), ("late ▶", 5501),
                             ("◀ late", 4501)]:
            self.redrawn(self.button(button).click)
            self.assertEqual(self.text_of("status"), f"late pass: rare.txt, line {line}.")
            self.assertIn("events: late", self.hover_text(self.plot_width() / 2, 100))

    def ends(self):
        """Each line's pass's end in the page's time, by line number from 1: the first line is the
        run's first, which is no pass, and ends at 0."""
        ends = [None, 0]
        for line in self.log.splitlines()[1:]:
            ends.append(ends[-1] + int(line.split(",")[1].split()[-1]))
        return ends

    def view(self):
        return self.browser.execute_script("return [window.vblankPage.view.t0, window.vblankPage.view.t1]")

    def test_worst_passes_and_longest_episodes_are_links_to_them(self):
        ends = self.ends()
        worst = self.document["worst_passes"]
        links = self.browser.find_elements(By.CSS_SELECTOR, "#moments a")
        self.assertEqual(len(links), len(worst) + 6)
        for at in [0, 2, len(worst) - 1]:
            line = worst[at]["line"]
            with self.subTest(line=line):
                self.redrawn(links[at].click)
                self.assertEqual(self.text_of("status"), f"Worst pass: rare.txt, line {line}.")
                # The pass and 30 neighbours either side.
                t0, t1 = self.view()
                self.assertLessEqual(t0, ends[line - 30])
                self.assertGreaterEqual(t1, ends[line + 30])
                self.assertLess(t1 - t0, 2e6)
                self.assertIn(f"rare.txt, line {line}", self.hover_text(self.plot_width() / 2, 100))
        # The longest episodes: the late passes, each one long, the earliest first.
        episode = self.document["events"]["late"]["episodes"][1]
        self.redrawn(links[len(worst) + 1].click)
        self.assertTrue(self.text_of("status").startswith("Episode: late at 0:25.0, 1 pass over 26.00 ms, "
                                                          f"from rare.txt, line {episode['first_line']['line']}"))
        t0, t1 = self.view()
        line = episode["first_line"]["line"]
        self.assertLessEqual(t0, ends[line - 30])
        self.assertGreaterEqual(t1, ends[line + 30])

    def test_next_and_previous_event_count_from_the_views_centre(self):
        ends = self.ends()
        late = [where["line"] for where in self.document["events"]["late"]["lines"]]
        # After going to one event and moving the view on, the step counts from the view.
        self.redrawn(self.button("◀ late").click)
        self.assertEqual(self.text_of("status"), f"late pass: rare.txt, line {late[2]}.")
        for t0, t1 in [(60e6, 62e6), (20e6, 90e6), (ends[late[2]] + 1, ends[late[2]] + 3e6)]:
            centre = (t0 + t1) / 2
            after = next(line for line in late if ends[line - 1] > centre)
            before = [line for line in late if ends[line] < centre][-1]
            for button, line in [("late ▶", after), ("◀ late", before)]:
                with self.subTest(centre=centre, button=button):
                    self.redrawn(lambda: self.browser.execute_script(
                        "window.vblankPage.setView(arguments[0], arguments[1])", t0, t1))
                    self.redrawn(self.button(button).click)
                    self.assertEqual(self.text_of("status"), f"late pass: rare.txt, line {line}.")

    def test_each_late_pass_is_marked_alike_in_the_strip(self):
        late = self.document["events"]["late"]["count"]
        # The whole run, in pixel columns of a few passes, and the passes around the second late
        # pass, drawn as themselves.
        second = self.document["events"]["late"]["lines"][1]["line"]
        for view in [None, second]:
            if view:
                field = self.browser.find_element(By.ID, "line")
                field.clear()
                self.redrawn(lambda: field.send_keys(str(second), Keys.ENTER))
            notes = self.browser.execute_script("return window.vblankPage.noteRows()")[0]["y"]
            marks = self.browser.execute_script(
                "const canvas = document.getElementById('chart');"
                "const ratio = canvas.width / canvas.clientWidth;"
                "const rows = Math.round(12 * ratio);"
                "const top = Math.round((arguments[0] - 6 - 3 * 12) * ratio);"
                "const pixels = canvas.getContext('2d').getImageData(0, top, canvas.width,"
                "  rows).data;"
                "const red = (x, y) => { const i = 4 * (y * canvas.width + x);"
                "  return Math.abs(pixels[i] - 214) + Math.abs(pixels[i + 1] - 39) +"
                "    Math.abs(pixels[i + 2] - 40) < 40; };"
                "const marks = []; let from = -1;"
                "for (let x = 0; x <= canvas.width; x++) {"
                "  const inMark = x < canvas.width && red(x, Math.floor(rows / 2));"
                "  if (inMark && from < 0) from = x;"
                "  if (!inMark && from >= 0) {"
                "    let tall = 0; const middle = (from + x) >> 1;"
                "    for (let y = 0; y < rows; y++) tall += red(middle, y) ? 1 : 0;"
                "    marks.push({ wide: (x - from) / ratio, tall: tall / ratio }); from = -1; } }"
                "return marks;", notes)
            with self.subTest(view=view):
                self.assertEqual(len(marks), late if view is None else 1, marks)
                for mark in marks:
                    self.assertGreaterEqual(mark["wide"], 2)
                    self.assertGreaterEqual(mark["tall"], 10)

    def test_the_ranges_figures_are_the_summary_of_that_range(self):
        # From the very end of one pass, so that the range begins with the next, to the very end
        # of another, which it takes in: the passes wholly within it, as --from and --to take.
        ends = [0]
        for line in self.log.splitlines()[1:]:
            ends.append(ends[-1] + int(line.split(",")[1].split()[-1]))
        bounds = [f"{ends[300] / 1e6:.6f}s", f"{ends[1800] / 1e6:.6f}s"]
        for field, value in zip(["from", "to"], bounds):
            self.browser.find_element(By.ID, field).send_keys(value)
        self.redrawn(self.button("Show").click)
        part = summary(self.folder, "rare.txt", "--from", bounds[0], "--to", bounds[1], "--json",
                       "-")
        self.assertEqual(part.returncode, 0, part.stderr)
        flush = json.loads(part.stdout)["figures"]["flush_interval_us"]
        fps = json.loads(part.stdout)["fps"]
        late = json.loads(part.stdout)["events"]["late"]["count"]
        self.assertGreater(late, 0)
        histograms = self.browser.execute_script("return window.vblankPage.bins()")
        for histogram in histograms:
            counted = sum(b["count"] for b in histogram[0]["bins"])
            self.assertEqual(counted + histogram[0]["below"] + histogram[0]["above"],
                             flush["count"])
        self.assertIn(f"{flush['count']} passes; frame rate {fps['average']:.2f} fps, 1 % low "
                      f"{fps['low_1pct']:.2f}, 0.1 % low {fps['low_0_1pct']:.2f}; "
                      f"flush interval p50 {flush['p50']:,} us, "
                      f"p99 {flush['p99']:,} us, greatest {flush['max']:,} us; late {late}, ",
                      self.text_of("range"))
        # Its CSV holds the rows --csv writes for those passes.
        downloaded = self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const made = URL.createObjectURL.bind(URL);"
            "URL.createObjectURL = (blob) => { blob.text().then(done); return made(blob); };"
            "arguments[0].click();", self.button("CSV"))
        whole = summary(self.folder, "rare.txt", "--csv", "-").stdout.splitlines(keepends=True)
        low, high = (int(bound.rstrip("s").replace(".", "")) for bound in bounds)
        ended = [0] + [int(row.split(",")[-1].replace(".", "")) for row in whole[1:]]
        rows = [row for row, begun, end in zip(whole[1:], ended, ended[1:])
                if low <= begun and end <= high]
        self.assertEqual(downloaded, whole[0] + "".join(rows))


def stalled_log(passes):
    """A 60 Hz run of `passes` passes, jittered by up to 0.2 ms, with a 2 s stall three tenths
    of the way in, a 500 ms one at six tenths, and a 33 ms miss every 1000th pass: its text
    and each pass's flush and vsync intervals."""
    flushes, vsyncs = [], []
    for i in range(passes):
        flush, vsync = 16667 + (i * 7919 % 401) - 200, 16667
        if i == passes * 3 // 10:
            flush, vsync = 2000000, 2000004
        elif i == passes * 6 // 10:
            flush, vsync = 500000, 500008
        elif i % 1000 == 500:
            flush, vsync = 33334, 33334
        flushes.append(flush)
        vsyncs.append(vsync)
    text = "".join(f"Adjustment is: {(i * 31) % 97 - 48}, dwm flush interval: {f}, "
                   f"vsync interval {v}\n" for i, (f, v) in enumerate(zip(flushes, vsyncs)))
    return text, flushes, vsyncs


class ScalesKeepFramesAndStallsInSight(PageTest):
    """A 10^6-pass log of 4.6 hours, at the whole view and zoomed to an hour, ten minutes and
    ten seconds around its 2 s stall: what the page's tracks show of it, read from its axes."""

    FRAME = 16667

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        text, cls.flushes, cls.vsyncs = stalled_log(10**6)
        with open(os.path.join(cls.folder, "stalls.txt"), "w", encoding="utf-8") as log:
            log.write(text)
        cls.ends = list(itertools.accumulate(cls.flushes))
        stall = cls.ends[3 * 10**5]
        whole = (0, cls.ends[-1])
        cls.views = {"whole": whole, "1 h": (stall - 1.8e9, stall + 1.8e9),
                     "10 min": (stall - 3e8, stall + 3e8), "10 s": (stall - 5e6, stall + 5e6)}

    def setUp(self):
        self.document = self.page_of("stalls.txt")

    def show(self, view, scale):
        def shown():
            self.browser.execute_script(
                "const choice = document.getElementById('scale'); choice.value = arguments[2];"
                "choice.dispatchEvent(new Event('change'));"
                "window.vblankPage.setView(arguments[0], arguments[1]);", *view, scale)
        self.redrawn(shown)

    def in_view(self, view, values):
        start = bisect.bisect_left(self.ends, view[0])
        end = bisect.bisect_right(self.ends, view[1])
        return values[start:end]

    def test_the_threshold_frames_and_stalls_are_in_sight_at_every_zoom(self):
        for scale in ["frames", "linear", "log"]:
            for name, view in self.views.items():
                self.show(view, scale)
                tracks = self.browser.execute_script("return window.vblankPage.axes()")
                for at, track in enumerate(tracks[:2]):
                    with self.subTest(scale=scale, view=name, track=track["title"]):
                        values = self.in_view(view, [self.flushes, self.vsyncs][track["figure"]])
                        self.assertEqual(track["kind"], scale)
                        if max(values) >= track["threshold"]:
                            self.assertLessEqual(track["bottom"], track["threshold"])
                            self.assertLessEqual(track["threshold"], track["high"])
                        labels = [label["text"] for label in track["labels"]]
                        for stall, text in [(2000000, "2.0 s"), (500000, "500 ms")]:
                            if any(stall <= value < stall + 10 for value in values):
                                self.assertTrue(any(label.endswith(text) for label in labels),
                                                labels)
                        # A value off the scale is labelled as such; one on it is not.
                        for label in track["labels"]:
                            self.assertEqual(label["text"].startswith("↑"),
                                             int(label["value"]) > track["high"], label)
                        if scale != "frames":
                            continue
                        # The frames in view take a fifth of the height or more, and whole
                        # frames are gridlines up to the knee.
                        usual = sorted(value for value in values if value < 3 * self.FRAME)
                        p99 = usual[max(0, -(-len(usual) * 99 // 100) - 1)]
                        height = self.browser.execute_script(
                            "return window.vblankPage.heightsOf(arguments[0], [arguments[1]])[0]",
                            at, p99)
                        self.assertGreaterEqual(height, track["height"] / 5)
                        if max(values) > 2 * self.FRAME:
                            self.assertIsNotNone(track["knee"])
                            self.assertGreaterEqual(track["knee"], 2 * self.FRAME)


class JudgesAVaryingStretchAsTheSummaryDoes(PageTest):
    """A 144 Hz log with a minute of 7 to 16 ms frames, judged stretch by stretch."""

    def test_its_late_passes_are_the_summarys_and_the_varying_stretch_is_shaded(self):
        def line(interval):
            return f"Adjustment is: 100, dwm flush interval: {interval}, vsync interval {interval}\n"
        random = Random(31)
        text = ["Adjustment is: 57, dwm flush interval: 3806066780, vsync interval 3806066723\n"]
        elapsed = 0

        def passes(until, interval):
            nonlocal elapsed
            while elapsed < until:
                value = interval()
                text.append(line(value))
                elapsed += value
        passes(60e6, lambda: 6944)
        for stall in range(3):
            passes(60e6 + (stall + 1) * 15e6, lambda: random.randint(7000, 16000))
            text.append(line(45000))
            elapsed += 45000
        passes(120e6, lambda: random.randint(7000, 16000))
        passes(150e6, lambda: 6944)
        text.append(line(3 * 6944))
        passes(180e6, lambda: 6944)
        self.write("varying.txt", "".join(text))
        document = self.page_of("varying.txt")
        late = document["events"]["late"]
        self.assertEqual(late["count"], 4, late)
        self.assertTrue(late["by_stretch"])
        self.assertIn(f"late {late['count']}, ", self.text_of("range"))
        self.assertEqual(self.header()["late"][0],
                         f"4 (from {late['threshold_us'] / 1000:.2f} ms where the refresh is fixed, "
                         "against the passes before where it varies)")
        varying = self.browser.execute_script(
            "return window.vblankPage.runs()[0].varying")
        self.assertEqual(len(varying), 1, varying)
        self.assertAlmostEqual(varying[0][0] / 1e6, 60, delta=0.1)
        self.assertAlmostEqual(varying[0][1] / 1e6, 120, delta=0.1)
        # Each held pass there has the threshold the summary judged it by: 2.5 times the median
        # of the 19 passes before it, and at least 4 ms over it. The passes count from line 2.
        flushes = [int(line.split()[-4].rstrip(",")) for line in text]
        stall = late["lines"][0]["line"]
        before = sorted(flushes[stall - 20:stall - 1])
        median = before[9]
        shown = self.browser.execute_script(
            "return Number(window.vblankPage.runs()[0].localLateFrom.get(arguments[0]))", stall - 2)
        self.assertEqual(shown, max(-(-5 * median // 2), median + 4000))
        self.assertGreaterEqual(flushes[stall - 1], shown)


class StaysExactAtAnySize(PageTest):
    """Figures past 2^53 and at the 64-bit limits, which a double does not hold."""

    def test_figures_past_2_to_the_53_are_the_summarys_and_no_view_freezes(self):
        def line(flush, vsync):
            return f"Adjustment is: 3, dwm flush interval: {flush}, vsync interval {vsync}\n"
        steady = line(16667, 16667) * 100
        logs = {"vsync 2^53 + 12345": steady + line(16667, 2**53 + 12345) + steady,
                "flush 2^63 - 1": steady + line(2**63 - 1, 16667) + steady,
                "ten of vsync 2^53": steady + line(16667, 2**53) * 10 + steady}
        for name, text in logs.items():
            with self.subTest(name):
                self.write("extreme.txt", text)
                document = self.page_of("extreme.txt")
                self.assertLess(self.browser.execute_script("return window.vblankPage.openedMs"),
                                2000)
                flush = document["figures"]["flush_interval_us"]
                events = document["events"]
                fps = document["fps"]

                def counted(event):
                    return "cannot be judged" if event["count"] is None else event["count"]
                self.assertIn(f"{flush['count']} passes; frame rate {fps['average']:.2f} fps, "
                              f"1 % low {fps['low_1pct']:.2f}, 0.1 % low {fps['low_0_1pct']:.2f}; "
                              f"flush interval p50 {flush['p50']:,} us, "
                              f"p99 {flush['p99']:,} us, greatest {flush['max']:,} us; "
                              f"late {counted(events['late'])}, "
                              f"skipped {counted(events['skipped'])}, ", self.text_of("range"))
                # A view of the extreme pass alone, and of a millisecond, which no pass lies
                # wholly within, are drawn too.
                for half, said in [(5e5, " passes; "), (500, "no pass lies wholly within the range.")]:
                    self.redrawn(lambda: self.browser.execute_script(
                        "const run = window.vblankPage.runs()[0];"
                        "const end = run.held.end[100];"
                        "window.vblankPage.setView(end - arguments[0], end + arguments[0]);", half))
                    self.assertIn(said, self.text_of("range"))


class MarksTheProbesNotes(PageTest):
    def test_each_note_is_a_tick_whose_hover_gives_its_line_and_text(self):
        # The blocked write's note comes right before the log's only late pass, now line 503.
        lines = make_log("rare", 600).splitlines(keepends=True)
        notes = {400: "composition passes resumed",
                 502: "writing the report blocked for 480 ms; the next line's intervals include "
                      "that wait"}
        for at in sorted(notes):
            lines.insert(at - 1, "vblank-probe: " + notes[at] + "\n")
        self.write("notes.txt", "".join(lines))
        self.page_of("notes.txt")
        rows = self.browser.execute_script("return window.vblankPage.noteRows()")
        self.assertEqual(len(rows), 1)
        self.assertEqual(len(rows[0]["ticks"]), 2)
        for tick, (line, text) in zip(rows[0]["ticks"], sorted(notes.items())):
            self.assertEqual(self.hover_text(tick - PLOT_LEFT, rows[0]["y"]),
                             f"line {line}: {text}")
        header = self.header()
        self.assertEqual(header["late"][0], "0 (from 25.00 ms)")
        self.assertEqual(header["late because the report was held up"][0], "1 (from 25.00 ms)")
        field = self.browser.find_element(By.ID, "line")
        field.clear()
        self.redrawn(lambda: field.send_keys("503", Keys.ENTER))
        tip = self.hover_text(self.plot_width() / 2, 100)
        self.assertIn("notes.txt, line 503", tip)
        self.assertIn("events: after the report was held up", tip)

    def test_the_notes_past_those_the_summary_lists_are_counted(self):
        lines = make_log("rare", 3000).splitlines(keepends=True)
        for at in range(2900, 0, -10):
            lines.insert(at, "vblank-probe: composition passes resumed\n")
        self.write("many-notes.txt", "".join(lines))
        document = self.page_of("many-notes.txt")
        self.assertEqual(len(document["notes"]), 100)
        rows = self.browser.execute_script("return window.vblankPage.noteRows()")
        self.assertEqual(len(rows[0]["ticks"]), 100)
        self.assertIn("The probe's notes: the first 100 of 290 notes are marked, as many as the "
                      "summary lists.", self.text_of("resolution"))


class MarksTheFirstOfManyRuns(PageTest):
    """A log of 100,000 runs of one pass each, every other line starting one: far more than the
    4,096 runs the page marks."""

    MARKED = 4096

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = make_log("runs", 200000)
        with open(os.path.join(cls.folder, "runs.txt"), "w", encoding="utf-8") as log:
            log.write(cls.log)
        # Each pass's end in the page's time: the flush intervals of the passes added up.
        cls.ends = []
        for line in cls.log.splitlines()[1::2]:
            cls.ends.append((cls.ends[-1] if cls.ends else 0) + int(line.split(",")[1].split()[-1]))

    def setUp(self):
        self.page_of("runs.txt")

    def go_to_line(self, line):
        field = self.browser.find_element(By.ID, "line")
        field.clear()
        field.send_keys(str(line), Keys.ENTER)

    def test_it_is_drawn_soon_and_says_which_runs_it_marks(self):
        # Since the page began to load: a page whose data grew with its runs took a minute.
        self.assertLess(self.browser.execute_script("return window.vblankPage.drawnAt"), 2000)
        self.assertEqual(
            self.header()["runs marked"][0],
            "100,000 runs in all; the first 4,096 are marked. From run 4,097, at line 8193, the "
            "page holds every pass's figures, but not where each run starts, the lines of its "
            "passes or the probe's notes there.")
        self.assertEqual(self.header()["passes"][0], "100000")

    def test_lines_of_the_marked_runs_are_gone_to_and_later_ones_said_to_be_past_them(self):
        # Run k's first line is line 2k - 1, its pass line 2k.
        self.redrawn(lambda: self.go_to_line(8000))
        self.assertEqual(self.text_of("status"), "Line: runs.txt, line 8000.")
        tip = self.hover_text(self.plot_width() / 2, 100)
        self.assertIn("runs.txt, line 8000", tip)
        self.assertIn("run 4000, at 0:00.0", tip)
        for line in [8194, 150000]:
            self.go_to_line(line)
            self.assertEqual(
                self.text_of("status"),
                f"The page does not hold where line {line} of runs.txt is: it holds the lines of "
                "the first 4,096 runs, up to line 8193.")

    def test_a_pass_past_the_marked_runs_and_the_csv_of_a_range_across_them(self):
        # The passes from 4090 to 4100, from the end of the one before: the last six of marked
        # runs, then five of runs unmarked.
        bounds = [self.ends[self.MARKED - 7], self.ends[self.MARKED + 4]]
        self.redrawn(lambda: self.browser.execute_script(
            "window.vblankPage.setView(arguments[0], arguments[1])", *bounds))
        self.assertEqual(self.text_of("resolution").split(";")[0], "each pass drawn as itself")
        tip = self.hover_text(self.plot_width() * 0.95, 100)
        self.assertIn("a pass whose line the page does not hold", tip)
        self.assertIn("a run after run 4,096, which the page does not mark", tip)
        downloaded = self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const made = URL.createObjectURL.bind(URL);"
            "URL.createObjectURL = (blob) => { blob.text().then(done); return made(blob); };"
            "arguments[0].click();", self.button("CSV"))
        rows = summary(self.folder, "runs.txt", "--csv", "-").stdout.splitlines(keepends=True)
        # A pass's row is the one of its line.
        self.assertEqual(downloaded, rows[0] + "".join(
            rows[2 * index + 2] for index in range(self.MARKED - 6, self.MARKED)))
        self.assertEqual(
            self.text_of("status"),
            "The CSV leaves out the 5 passes of the range in runs the page does not mark, which "
            "it cannot number: the summary's --csv holds every pass.")


class DrawsTwoRunsCompared(PageTest):
    def test_the_comparisons_verdicts_and_each_runs_worst_passes_are_the_summarys(self):
        # Long enough for the noise of each run to be found: 30 blocks of 6 s.
        self.write("before.txt", make_log("long", 12000))
        self.write("after.txt", make_log("rare", 12000))
        document = self.page_of("--compare", "before.txt", "after.txt")
        header = self.header()
        self.assertEqual(header[""], ["A (before)", "B (after)"])
        self.assertEqual(header["inputs"], ["before.txt", "after.txt"])
        # The limits judge B, and stand under it.
        self.assertEqual(header["limits"], ["", "passed"])
        # The comparison's figures, noise intervals and verdicts are the summary's.
        rows = [[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "#comparison tr")[1:]]
        figures = document["change"]["figures"]
        self.assertEqual(len(rows), len(figures))
        verdicts = {"better": "better", "worse": "worse", "within_noise": "within noise"}
        judged = 0
        for row, figure in zip(rows, figures.values()):
            with self.subTest(row[0]):
                digits = 2 if not row[0].endswith("(us)") else (
                    0 if all(float(value).is_integer() for value in [figure["before"], figure["after"]]) else 1)
                self.assertEqual(row[1:3], [f"{figure['before']:.{digits}f}", f"{figure['after']:.{digits}f}"])
                if figure["verdict"] is None:
                    self.assertEqual(row[4], "–")
                    self.assertTrue(row[5].startswith("cannot be judged"))
                    continue
                self.assertEqual([float(end) for end in row[4].split(" to ")],
                                 [round(end, digits) for end in figure["interval"]])
                self.assertEqual(row[5], verdicts[figure["verdict"]])
                judged += 1
        self.assertGreater(judged, 0)
        self.assertTrue(self.text_of("comparison").endswith(
            f"{document['change']['figures_judged']} figures judged together."))
        # Each run's worst passes, under its letter.
        moments = self.text_of("moments")
        self.assertIn("A: worst passes: ", moments)
        self.assertIn("B: worst passes: ", moments)
        counts = self.browser.execute_script(
            "const canvas = document.getElementById('chart');"
            "const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;"
            "const colours = arguments[0]; const counts = colours.map(() => 0);"
            "for (let i = 0; i < pixels.length; i += 4) colours.forEach((c, k) => {"
            "  if (Math.abs(pixels[i] - c[0]) + Math.abs(pixels[i + 1] - c[1]) +"
            "      Math.abs(pixels[i + 2] - c[2]) < 30 && pixels[i + 3] > 200) counts[k]++; });"
            "return counts;", RUN_COLOURS)
        self.assertGreater(counts[0], 500)
        self.assertGreater(counts[1], 500)
        self.assertEqual(len(self.browser.execute_script("return window.vblankPage.bins()")[0]), 2)

    def test_both_runs_are_drawn_on_one_time_axis_each_in_its_own_tracks(self):
        # Runs of different lengths: B goes on after A ends.
        self.write("before.txt", make_log("long", 3000))
        self.write("after.txt", make_log("rare", 7000))
        self.page_of("--compare", "before.txt", "after.txt")
        header = self.header()
        self.assertEqual(header[""], ["A (before)", "B (after)"])
        self.assertEqual(header["inputs"], ["before.txt", "after.txt"])
        self.assertEqual(len(self.browser.execute_script("return window.vblankPage.bins()")[0]), 2)
        for view in [None, (20e6, 30e6), (40e6, 40.5e6)]:
            if view:
                self.redrawn(lambda: self.browser.execute_script(
                    "window.vblankPage.setView(arguments[0], arguments[1])", *view))
            tracks = self.browser.execute_script("return window.vblankPage.axes()")
            self.assertEqual([(track["figure"], track["run"]) for track in tracks],
                             [(figure, run) for figure in range(3) for run in range(2)])
            # Each run's colour fills its own flush track, at every zoom.
            for track in tracks[:2]:
                with self.subTest(view=view, run=track["run"]):
                    counts = self.browser.execute_script(
                        "const canvas = document.getElementById('chart');"
                        "const ratio = canvas.width / canvas.clientWidth;"
                        "const top = Math.round(arguments[1] * ratio);"
                        "const pixels = canvas.getContext('2d').getImageData(0, top, canvas.width,"
                        "  Math.round(arguments[2] * ratio)).data;"
                        # A pixel of a run's colour, or of it blended with the background
                        # (a thin line's edge): on the segment between them, at least a third
                        # of the way to the colour.
                        "const colours = arguments[0]; const counts = colours.map(() => 0);"
                        "const ground = [250, 250, 250];"
                        "for (let i = 0; i < pixels.length; i += 4) colours.forEach((c, k) => {"
                        "  const share = (pixels[i + 1] - ground[1]) / (c[1] - ground[1]);"
                        "  const off = [0, 1, 2].reduce((sum, at) => sum + Math.abs(pixels[i + at]"
                        "    - (ground[at] + share * (c[at] - ground[at]))), 0);"
                        "  if (share > 0.33 && share <= 1.05 && off < 25) counts[k]++; });"
                        "return counts;", RUN_COLOURS, track["top"], track["height"])
                    if view is None or view[0] < 50e6:
                        self.assertGreater(counts[track["run"]], 300)
                    self.assertEqual(counts[1 - track["run"]], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
