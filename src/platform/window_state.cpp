#include "platform/window_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/file_io.h"

namespace mirva::platform::window_state {

namespace {

using Json = nlohmann::json;

std::optional<WindowGeometry> entry_geometry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  auto size_ok = [](std::optional<double> v) { return v && *v >= 1 && *v <= kMaxSize; };
  auto width = number("width");
  auto height = number("height");
  if (!size_ok(width) || !size_ok(height)) return std::nullopt;
  WindowGeometry g;
  g.width = *width;
  g.height = *height;
  auto x = number("x");
  auto y = number("y");
  if (x && y && std::abs(*x) <= kMaxCoordinate && std::abs(*y) <= kMaxCoordinate) {
    g.x = static_cast<int>(std::lround(*x));
    g.y = static_cast<int>(std::lround(*y));
  }
  return g;
}

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// Whether a window whose top-left corner is (x, y) and whose width is `width`
// has its title strip on `area`: the strip's whole height inside it, and at
// least kTitleStripGrip of its width (so a window narrower than that is always
// placed by the system). Never harder for a wider window: fitting a fitted
// geometry again, each monitor sees a width no larger than the first time, so
// a monitor passed over stays passed over and the chosen one is chosen again.
bool title_strip_on(int x, int y, double width, const Rect& area) {
  const double top = y;
  if (top < area.y || top + kTitleStripHeight > static_cast<double>(area.y) + area.height) return false;
  const double left = std::max<double>(x, area.x);
  const double right = std::min(static_cast<double>(x) + width, static_cast<double>(area.x) + area.width);
  return right - left >= kTitleStripGrip;
}

}  // namespace

Geometries parse(std::string_view text, const std::vector<std::string>& labels) {
  Geometries out;
  if (text.size() > kMaxFileBytes) return out;
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& label : labels) {
    auto it = doc.find(label);
    if (it == doc.end()) continue;
    if (auto g = entry_geometry(*it)) out.insert_or_assign(label, *g);
  }
  return out;
}

std::string document(const Geometries& geometries) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, g] : geometries) {
    nlohmann::ordered_json entry = {{"width", g.width}, {"height", g.height}};
    if (g.x && g.y) {
      entry["x"] = *g.x;
      entry["y"] = *g.y;
    }
    doc[label] = std::move(entry);
  }
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Geometries load(const std::filesystem::path& file, const std::vector<std::string>& labels) {
  auto text = file_io::read_regular_file(file, kMaxFileBytes);
  if (!text) return {};
  return parse(text.value(), labels);
}

Result<void> save(const std::filesystem::path& file, const Geometries& geometries) {
  return file_io::save_private_file(file, document(geometries));
}

void report_save_failure(const Identity& identity, std::string_view what, std::string reason) {
  // The reason names a path, which may hold anything: it stays one line.
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  const std::string& program = identity.package_name.empty() ? identity.product_name : identity.package_name;
  std::fprintf(stderr, "%s: cannot save the %.*s: %s\n", program.c_str(), static_cast<int>(what.size()), what.data(),
               reason.c_str());
}

WindowGeometry fit(const WindowGeometry& saved, const WindowConfig& config, const std::vector<Rect>& work_areas) {
  // The window's own limits. Its minimum wins over everything else: the
  // toolkit would not make it smaller anyway.
  Size lo{1, 1};
  if (config.min_inner_size) {
    lo.width = std::max(lo.width, config.min_inner_size->width);
    lo.height = std::max(lo.height, config.min_inner_size->height);
  }
  lo.width = std::min(lo.width, kMaxSize);
  lo.height = std::min(lo.height, kMaxSize);
  Size hi{kMaxSize, kMaxSize};
  if (config.max_inner_size) {
    hi.width = std::min(hi.width, config.max_inner_size->width);
    hi.height = std::min(hi.height, config.max_inner_size->height);
  }
  auto size_on = [&](const Rect* area) {
    Size limit = hi;
    if (area != nullptr) {
      limit.width = std::min<double>(limit.width, area->width);
      limit.height = std::min<double>(limit.height, area->height);
    }
    return Size{clamp(saved.width, lo.width, limit.width), clamp(saved.height, lo.height, limit.height)};
  };

  std::vector<Rect> areas;
  for (const Rect& a : work_areas) {
    if (a.width > 0 && a.height > 0) areas.push_back(a);
  }
  if (saved.x && saved.y) {
    for (const Rect& area : areas) {
      const Size size = size_on(&area);
      if (title_strip_on(*saved.x, *saved.y, size.width, area)) {
        return WindowGeometry{saved.x, saved.y, size.width, size.height};
      }
    }
  }
  // Placed by the system, most likely on the primary monitor.
  const Size size = size_on(areas.empty() ? nullptr : &areas.front());
  return WindowGeometry{std::nullopt, std::nullopt, size.width, size.height};
}

}  // namespace mirva::platform::window_state
