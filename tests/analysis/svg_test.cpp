// The picture read back as its readers read it: parsed as XML, and drawn by rsvg-convert.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analysis/judgement/findings.h"
#include "analysis/rendering/render.h"
#include "tests/analysis/analysis_fixtures.h"
#include "tests/analysis/line_fixtures.h"
#include "tests/summary/fixture_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"

namespace {

using fixture::frame;
using fixture::int64Max;
using fixture::int64Min;
using fixture::reportLine;

// An element of the picture: its name, its attributes, and the text in it and its children.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;

  double number(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? 0 : std::stod(found->second);
  }
};

std::string textOf(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

void collect(xmlNode* node, std::vector<Element>& elements) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) {
      continue;
    }
    Element element{reinterpret_cast<const char*>(node->name), {}, textOf(node)};
    for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      element.attributes[reinterpret_cast<const char*>(attribute->name)] =
          textOf(attribute->children);
    }
    elements.push_back(element);
    collect(node->children, elements);
  }
}

// Every element of a well-formed SVG document, in document order; none where it is not one.
std::vector<Element> elementsOf(const std::string& svg) {
  xmlDoc* document = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "picture.svg", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR);
  std::vector<Element> elements;
  if (document != nullptr) {
    collect(xmlDocGetRootElement(document), elements);
    xmlFreeDoc(document);
  }
  return elements;
}

std::string svgOf(const std::string& log) {
  return analysis::renderSvg(
      analysis::reportOf(fixture::readLog(log).summary, {{"run.txt", true, {}}}));
}

// rsvg-convert draws the picture, and has nothing to say of it on standard error.
void expectDrawn(const std::string& svg, const std::string& name) {
  const std::filesystem::path folder = child::scratchFolder("svg-" + name);
  const std::string picture = (folder / "picture.svg").string();
  std::ofstream(picture, std::ios::binary) << svg;
  const child::Output output = child::outputFiles("rsvg-" + name);
  const int status = child::run(
      {{RSVG_CONVERT_PATH, "-o", (folder / "picture.png").string(), picture}, {}, {}}, output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report::readFile(output.stderrPath), "");
  EXPECT_GT(std::filesystem::file_size(folder / "picture.png"), 1000U);
}

std::vector<Element> textsWith(const std::vector<Element>& elements, const std::string& text) {
  std::vector<Element> found;
  for (const Element& element : elements) {
    if (element.name == "text" && element.text == text) {
      found.push_back(element);
    }
  }
  return found;
}

// The tracks' plotting area, across the picture.
constexpr double plotLeft = 80;
constexpr double plotRight = 920;

// Stalls past the scale, each labelled with its length, the longest first wherever they fall:
// the right edge too, where a label goes to the left of its mark. The scale keeps the frames and
// the thresholds in sight.
TEST(SvgPicture, LabelsTheLongestStallsWhereverTheyFall) {
  std::string log = fixture::firstLine(700, frame);
  for (int pass = 1; pass < 3000; ++pass) {
    const std::int64_t flush = pass == 500 ? 500000 : pass == 1500 ? 217000 : frame;
    log += reportLine(700, flush, flush);
  }
  log += reportLine(700, 2000000, 2000000);
  const std::vector<Element> elements = elementsOf(svgOf(log));
  EXPECT_FALSE(textsWith(elements, "60").empty()) << "up to four frames at least";
  EXPECT_EQ(textsWith(elements, "late from 1.5 frames, 25.00 ms").size(), 1U);
  EXPECT_EQ(textsWith(elements, "a blank skipped from 1.5 frames, 25.00 ms").size(), 1U);
  for (const char* label : {"\xE2\x86\x91 2.0 s", "\xE2\x86\x91 500 ms", "\xE2\x86\x91 217 ms"}) {
    SCOPED_TRACE(label);
    const std::vector<Element> labels = textsWith(elements, label);
    // One in the flush interval's track, one in the vsync interval's.
    ASSERT_EQ(labels.size(), 2U);
    for (const Element& text : labels) {
      const double x = text.number("x");
      EXPECT_GE(x, plotLeft);
      EXPECT_LE(x, plotRight);
      if (text.attributes.at("text-anchor") == "end") {
        EXPECT_GT(x, plotRight - 20) << "to the left only at the right edge";
      }
    }
  }
}

// A rare event is a bar two pixels wide at least, and its row says its share of the passes.
TEST(SvgPicture, DrawsRareEventsInSightWithTheirShare) {
  std::string log = fixture::firstLine(700, frame);
  for (int pass = 1; pass <= 100000; ++pass) {
    log += reportLine(700, pass == 40000 ? 26000 : frame, pass == 70000 ? 0 : frame);
  }
  const std::vector<Element> elements = elementsOf(svgOf(log));
  for (const char* colour : {"#d62728", "#2ca02c"}) {
    SCOPED_TRACE(colour);
    std::size_t bars = 0;
    for (const Element& element : elements) {
      if (element.name == "rect" && element.attributes.count("fill") &&
          element.attributes.at("fill") == colour) {
        EXPECT_GE(element.number("width"), 2);
        EXPECT_GE(element.number("height"), 2);
        EXPECT_LE(element.number("x") + element.number("width"), plotRight);
        ++bars;
      }
    }
    EXPECT_EQ(bars, 2U) << "the bar and the legend's swatch";
  }
  EXPECT_EQ(textsWith(elements, "0.0010 %").size(), 2U) << "late, and repeated";
  EXPECT_EQ(textsWith(elements, "none").size(), 1U) << "skipped";
}

// The adjustment's track is labelled at three steps at least, or at each decade on a log scale
// where its values span one.
struct AdjustmentCase {
  const char* what;
  std::int64_t before, after;  // the adjustment in the first and the second half of the log
  std::vector<std::string> labels;
  bool logScale;
};

TEST(SvgPicture, LabelsTheAdjustmentAtEveryStepOrDecade) {
  const std::vector<AdjustmentCase> cases = {
      {"a narrow spread", 700, 710, {"0.65", "0.70", "0.75"}, false},
      {"a step", 700, 1500, {"0.6", "0.8", "1.0", "1.2", "1.4", "1.6"}, false},
      {"over two decades", 300, 9000, {"0.5", "1", "2", "5", "10"}, true},
      {"over four decades", 30, 900000, {"0.1", "1", "10", "100", "1000"}, true},
  };
  for (const auto& [what, before, after, labels, logScale] : cases) {
    SCOPED_TRACE(what);
    std::string log = fixture::firstLine(before, frame);
    for (int pass = 1; pass < 20000; ++pass) {
      log += reportLine(pass < 10000 ? before + pass % 7 : after + pass % 7, frame, frame);
    }
    const std::vector<Element> elements = elementsOf(svgOf(log));
    std::vector<std::string> shown;
    for (const Element& element : elements) {
      const double y = element.number("y");
      // The adjustment's track spans 520 to 610, its ticks' labels right of the plot's edge.
      if (element.name == "text" && element.number("x") == plotLeft - 6 && y >= 520 && y <= 615) {
        shown.push_back(element.text);
      }
    }
    EXPECT_EQ(shown, labels);
    EXPECT_EQ(textsWith(elements, "log scale").size(), logScale ? 1U : 0U);
  }
}

// Figures at the 64-bit limits, past what a double holds exactly, and a log of one line: the
// picture is well formed, of bounded size, and drawn, with its histograms' bars.
struct LimitCase {
  const char* what;
  std::string log;
};

TEST(SvgPicture, DrawsAnyFiguresInBoundedSize) {
  constexpr std::int64_t past53Bits = (std::int64_t{1} << 53) + 12345;
  const std::string steady = fixture::steadyLines(50, 700);
  const std::vector<LimitCase> cases = {
      {"both limits", fixture::firstLine(700, frame) + steady +
                          reportLine(int64Max, int64Max, -int64Max) +
                          reportLine(-int64Max, -int64Max, int64Max) + steady},
      {"the whole of 64 bits", reportLine(int64Min, int64Min, int64Min) +
                                   reportLine(int64Max, int64Max, int64Max) +
                                   reportLine(int64Min, int64Min, int64Min)},
      {"only the limits", reportLine(int64Max, int64Max, int64Max) +
                              reportLine(-int64Max, -int64Max, -int64Max) +
                              reportLine(int64Max, int64Max, int64Max)},
      {"a vsync interval past 53 bits",
       fixture::firstLine(700, frame) + steady + reportLine(700, frame, past53Bits) + steady},
      {"every figure past 53 bits", reportLine(past53Bits, past53Bits, past53Bits) +
                                        reportLine(past53Bits, past53Bits, past53Bits)},
      {"one line", fixture::firstLine(700, frame)},
      {"one interval", fixture::firstLine(700, frame) + reportLine(700, frame, frame)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [what, log] = cases[i];
    SCOPED_TRACE(what);
    const std::string svg = svgOf(log);
    const std::vector<Element> elements = elementsOf(svg);
    ASSERT_FALSE(elements.empty()) << svg;
    EXPECT_LT(elements.size(), 3000U);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    const std::regex bar(R"(.* ms: \d+ passes)");
    EXPECT_TRUE(std::any_of(elements.begin(), elements.end(), [&bar](const Element& element) {
      return element.name == "rect" && std::regex_match(element.text, bar);
    }));
    expectDrawn(svg, "limits-" + std::to_string(i));
  }
}

}  // namespace
