#include <cstddef>
#include <string>
#include <string_view>

#include "analysis/judgement/comparison.h"
#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

// The page's script and style, made into arrays at build time with the digests that the page's
// Content-Security-Policy allows them by: the page runs nothing else and fetches nothing.
namespace analysis::page {
extern const char script[];
extern const std::size_t scriptSize;
extern const char scriptDigest[];
extern const char style[];
extern const std::size_t styleSize;
extern const char styleDigest[];
}  // namespace analysis::page

namespace analysis {
namespace {

// JSON within a script element: a '<' (only ever in a string) is written as an escape, so that
// no file name can end the element.
void appendScriptJson(std::string& page, std::string_view json) {
  for (std::size_t at = 0; at < json.size();) {
    const std::size_t angle = json.find('<', at);
    page.append(json.substr(at, angle - at));
    if (angle == std::string_view::npos) {
      break;
    }
    page += "\\u003c";
    at = angle + 1;
  }
}

// The figures a comparison judges, by their keys in the JSON, with their names and units for a
// person, which the page's table of the comparison gives them by.
std::string comparedFiguresJson() {
  std::string json = "[";
  for (const ComparedFigureKind& kind : comparedFigures) {
    append(json, "{}{{\"key\": {}, \"name\": {}, \"unit\": {}}}", json.size() > 1 ? ", " : "",
           jsonString(kind.key), jsonString(kind.name), jsonString(kind.unit));
  }
  return json + "]";
}

}  // namespace

std::string renderHtml(const Report& report) {
  std::size_t size = page::scriptSize + page::styleSize + 4096;
  for (const std::string& data : report.pages) {
    size += data.size();
  }
  std::string html;
  html.reserve(size);
  append(html,
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "script-src '{}'; style-src '{}'; img-src data:; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width\">\n<title>{}</title>\n<style>",
         page::scriptDigest, page::styleDigest,
         markupText("vblank-summary: " + inputsTitle(namesRead(report))));
  html.append(page::style, page::styleSize);
  html += "</style>\n</head>\n<body>\n<script type=\"application/json\" id=\"data\">";
  std::string head;
  append(head,
         "{{\"version\": {}, \"csv_header\": {}, \"log_scale_ratio\": {}, \"compare\": {}, "
         "\"compared_figures\": {}, \"summary\": ",
         jsonString(VBLANK_VERSION), jsonString(std::string(csvHeader)), logScaleRatio,
         report.before.has_value(), comparedFiguresJson());
  appendScriptJson(html, head);
  appendScriptJson(html, renderJson(report));
  html += ", \"runs\": [";
  for (std::size_t i = 0; i < report.pages.size(); ++i) {
    html += i == 0 ? "" : ", ";
    appendScriptJson(html, report.pages[i]);
  }
  html += "]}</script>\n<script>";
  html.append(page::script, page::scriptSize);
  html += "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace analysis
