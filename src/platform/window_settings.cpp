/*
 * Reads and writes the per-window zoom file as JSON text, one {"zoom": number} entry per window
 * label. load reads the file through file_io with the kMaxFileBytes cap, then hands the text to
 * parse. save renders the text with document and hands it to file_io's private-file writer. parse
 * keeps only the requested labels and turns each entry into Settings through entry_settings, which
 * keeps the default zoom of 1.0 for any value that is not a plausible number.
 */
#include "platform/window_settings.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/window_keys.h"

namespace mirva::platform::window_settings {

namespace {

using Json = nlohmann::json;

Settings entry_settings(const Json& entry) {
  Settings s;
  if (!entry.is_object()) return s;
  auto zoom = entry.find("zoom");
  if (zoom != entry.end() && zoom->is_number()) {
    const double v = zoom->get<double>();
    // The value must be finite, positive and at most kMaxPlausibleZoom. For example, 5.0 passes
    // and is clamped to kMaxZoom, 3.0, while 0 or 250 leave the default 1.0.
    if (std::isfinite(v) && v > 0 && v <= kMaxPlausibleZoom) s.zoom = window_keys::clamp_zoom(v);
  }
  return s;
}

}  // namespace

ByLabel parse(std::string_view text, const std::vector<std::string>& labels) {
  ByLabel out;
  if (text.size() > kMaxFileBytes) return out;
  // With no callback and exceptions turned off, malformed text gives a discarded value instead of
  // throwing, so the next check sees it.
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& label : labels) {
    auto it = doc.find(label);
    if (it == doc.end()) continue;
    // An entry that is present but not an object still yields a label at the default zoom; it is
    // not dropped. A label listed twice just overwrites itself with the same value.
    out.insert_or_assign(label, entry_settings(*it));
  }
  return out;
}

std::string document(const ByLabel& settings) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : settings) doc[label] = nlohmann::ordered_json{{"zoom", s.zoom}};
  // The output is compact and not ASCII-escaped. A label holding invalid UTF-8 gets U+FFFD in its
  // place instead of making dump throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ByLabel load(const std::filesystem::path& file, const std::vector<std::string>& labels) {
  auto text = file_io::read_regular_file(file, kMaxFileBytes);
  if (!text) return {};
  return parse(text.value(), labels);
}

Result<void> save(const std::filesystem::path& file, const ByLabel& settings) {
  return file_io::save_private_file(file, document(settings));
}

}  // namespace mirva::platform::window_settings
