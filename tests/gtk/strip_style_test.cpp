// The strips' style sheets, read as a browser reads CSS: every text colour
// they set stands at 4.5:1 or more against the background it is drawn on,
// in every state that background has (WCAG AA). A later change of a colour
// that lowers one under that fails here.
#include "platform/gtk/strip_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contrast.h"

namespace mirva::platform::gtk {
namespace {

using testing_support::contrast;
using testing_support::parse_colour;
using testing_support::Rgb;

// The theme (Adwaita) draws a label of class "dim-label" at this opacity
// unless the strip says otherwise.
constexpr double kThemeDimOpacity = 0.55;

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// selector -> property -> value, each selector of a list on its own; later
// rules win, as in the cascade of one sheet.
using Sheet = std::map<std::string, std::map<std::string, std::string>>;

Sheet parse(const std::string& css) {
  Sheet sheet;
  std::size_t at = 0;
  while (true) {
    const auto open = css.find('{', at);
    if (open == std::string::npos) break;
    const auto close = css.find('}', open);
    if (close == std::string::npos) break;
    const std::string selectors = css.substr(at, open - at);
    const std::string body = css.substr(open + 1, close - open - 1);
    std::map<std::string, std::string> declarations;
    std::size_t d = 0;
    while (d < body.size()) {
      auto end = body.find(';', d);
      if (end == std::string::npos) end = body.size();
      const std::string decl = body.substr(d, end - d);
      const auto colon = decl.find(':');
      if (colon != std::string::npos) declarations[trim(decl.substr(0, colon))] = trim(decl.substr(colon + 1));
      d = end + 1;
    }
    std::size_t s = 0;
    while (s <= selectors.size()) {
      auto comma = selectors.find(',', s);
      if (comma == std::string::npos) comma = selectors.size();
      const std::string selector = trim(selectors.substr(s, comma - s));
      if (!selector.empty()) {
        for (const auto& [k, v] : declarations) sheet[selector][k] = v;
      }
      s = comma + 1;
    }
    at = close + 1;
  }
  return sheet;
}

// The selector a text is drawn over: the nearest one before its last part
// ("X button label" is on "X button", "X label.dim-label" on "X") that
// has a background.
std::string background_of(const Sheet& sheet, std::string selector) {
  while (true) {
    const auto space = selector.rfind(' ');
    if (space == std::string::npos) return "";
    selector = selector.substr(0, space);
    const auto it = sheet.find(selector);
    if (it != sheet.end() && it->second.count("background-color") > 0) return selector;
  }
}

struct Pair {
  std::string text;
  std::string under;  // the background's selector, with its state
  double ratio;
};

// Every text colour of the sheet against each state of what it is drawn on.
std::vector<Pair> pairs(const Sheet& sheet) {
  std::vector<Pair> out;
  for (const auto& [selector, props] : sheet) {
    const auto colour = props.find("color");
    if (colour == props.end() || selector.find(':') != std::string::npos) continue;
    const auto fg = parse_colour(colour->second);
    EXPECT_TRUE(fg) << selector << ": " << colour->second;
    if (!fg) continue;
    double opacity = selector.find(".dim-label") != std::string::npos ? kThemeDimOpacity : 1.0;
    if (const auto o = props.find("opacity"); o != props.end()) opacity = std::stod(o->second);
    const std::string base = props.count("background-color") > 0 ? selector : background_of(sheet, selector);
    EXPECT_FALSE(base.empty()) << selector << " has no background of the strip's under it";
    if (base.empty()) continue;
    for (const auto& [under, under_props] : sheet) {
      if (under != base && under.rfind(base + ":", 0) != 0) continue;
      const auto bg_text = under_props.find("background-color");
      if (bg_text == under_props.end()) continue;
      const auto bg = parse_colour(bg_text->second);
      EXPECT_TRUE(bg) << under << ": " << bg_text->second;
      if (!bg) continue;
      out.push_back({selector, under, contrast(testing_support::blend(*fg, opacity, *bg), *bg)});
    }
  }
  return out;
}

TEST(Contrast, TheWcagRatiosOfKnownColours) {
  const Rgb black{0, 0, 0};
  const Rgb white{1, 1, 1};
  EXPECT_NEAR(contrast(black, white), 21.0, 1e-9);
  EXPECT_NEAR(contrast(white, white), 1.0, 1e-9);
  EXPECT_NEAR(contrast(*parse_colour("#777777"), white), 4.48, 0.01);
  EXPECT_NEAR(contrast(*parse_colour("#767676"), white), 4.54, 0.01);
  EXPECT_NEAR(contrast(*parse_colour("rgb(118, 118, 118)"), *parse_colour("#fff")), 4.54, 0.01);
  // The grey the download rows' "Terminé" had: the theme's dimming took it
  // from 6.9:1 to about 3:1 on the strip.
  const Rgb strip = *parse_colour("#1f1f1f");
  EXPECT_NEAR(contrast(*parse_colour("#a8a8a8"), strip), 6.93, 0.01);
  EXPECT_NEAR(contrast(testing_support::blend(*parse_colour("#a8a8a8"), 0.55, strip), strip), 3.05, 0.02);
  EXPECT_FALSE(parse_colour("#12"));
  EXPECT_FALSE(parse_colour("#gggggg"));
  EXPECT_FALSE(parse_colour("blue"));
}

class StripSheet : public testing::TestWithParam<const char*> {};

TEST_P(StripSheet, EveryTextReadsAtLeastAtAaContrast) {
  const std::string strip_class = GetParam();
  const std::string css = strip_css(strip_class, strip_class == kFindBarClass ? kFindBarCss : "");
  const Sheet sheet = parse(css);
  const auto checked = pairs(sheet);
  std::set<std::string> texts;
  for (const auto& p : checked) {
    texts.insert(p.text);
    EXPECT_GE(p.ratio, 4.5) << p.text << " on " << p.under;
  }
  const std::string c = "." + strip_class;
  // What the strips show: their labels, dimmed ones, and their buttons' words
  // in each state of the button.
  for (const std::string& expected : {c + " label", c + " label.dim-label", c + " button", c + " button label"}) {
    EXPECT_EQ(texts.count(expected), 1u) << expected << " not checked";
  }
  EXPECT_GE(std::count_if(checked.begin(), checked.end(), [&](const Pair& p) { return p.text == c + " button label"; }),
            3);
  if (strip_class == kFindBarClass) {
    for (const std::string& expected : {c + " entry", c + " entry placeholder", c + " entry image"}) {
      EXPECT_EQ(texts.count(expected), 1u) << expected << " not checked";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strips, StripSheet, testing::Values(kFindBarClass, "mirva-download-row"),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace mirva::platform::gtk
