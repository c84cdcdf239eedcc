#pragma once
// Colours as the WCAG reads them: relative luminance, the contrast ratio of
// two colours, and a colour seen through opacity over what lies under it.
// For the tests that hold the engine's own widgets to 4.5:1.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace mirva::testing_support {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1, gamma-encoded sRGB
};

// "#rgb", "#rrggbb" or "rgb(r, g, b)" (0..255); nothing else.
inline std::optional<Rgb> parse_colour(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    int v[6] = {};
    for (std::size_t i = 0; i < text.size() && i < 6; ++i) {
      if ((v[i] = hex(text[i])) < 0) return std::nullopt;
    }
    if (text.size() == 3) return Rgb{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0};
    if (text.size() == 6)
      return Rgb{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
    return std::nullopt;
  }
  if (text.rfind("rgb(", 0) == 0 && text.back() == ')') {
    double c[3] = {};
    std::string inner(text.substr(4, text.size() - 5));
    std::size_t at = 0;
    for (double& channel : c) {
      std::size_t used = 0;
      try {
        channel = std::stod(inner.substr(at), &used) / 255.0;
      } catch (...) {
        return std::nullopt;
      }
      at += used;
      while (at < inner.size() && (inner[at] == ',' || inner[at] == ' ')) ++at;
    }
    return Rgb{c[0], c[1], c[2]};
  }
  return std::nullopt;
}

inline double luminance(const Rgb& c) {
  auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

inline double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `over` seen through `alpha` (opacity) on `under`, as the screen mixes them.
inline Rgb blend(const Rgb& over, double alpha, const Rgb& under) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  return Rgb{over.r * alpha + under.r * (1 - alpha), over.g * alpha + under.g * (1 - alpha),
             over.b * alpha + under.b * (1 - alpha)};
}

}  // namespace mirva::testing_support
