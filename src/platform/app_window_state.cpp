// The window state: size and position per remembered window label, restored
// when a window is created, kept when it closes, saved on exit and on request.
// Beside it, in a file of their own, the remembered windows' settings (their
// zoom), saved shortly after they change.
#include <algorithm>

#include "platform/app_core.h"
#include "platform/window_keys.h"

namespace mirva::platform {

bool AppCore::remembers(std::string_view label) const {
  return std::find(remembered_.begin(), remembered_.end(), label) != remembered_.end();
}

void AppCore::load_window_state() {
  // The settings file is placed beside the state file, so `state_file_` must be set before the
  // settings path is derived from its parent directory.
  state_file_ = engine_.config_dir(config_.identity) / window_state::kFileName;
  saved_geometry_ = window_state::load(state_file_, remembered_);
  settings_file_ = state_file_.parent_path() / window_settings::kFileName;
  settings_ = window_settings::load(settings_file_, remembered_);
}

Result<void> AppCore::save_window_state() {
  // `exit` checks the facility itself before calling this and ignores the result, so this error
  // reaches only direct callers.
  if (!has(Facility::window_state)) return make_error(ErrorKind::unavailable, "window state is not registered");
  // Only open, remembered windows are refreshed, and only when the engine reports at least 1×1.
  // Closed windows keep what `keep_last_geometry` left, and the others keep what was loaded.
  for (const auto& [label, entry] : windows_) {
    if (!remembers(label)) continue;
    if (auto g = engine_.geometry(label); g && g->width >= 1 && g->height >= 1) saved_geometry_[label] = *g;
  }
  auto saved = window_state::save(state_file_, saved_geometry_);
  // A failed write is both reported and returned to the caller.
  if (!saved) window_state::report_save_failure(config_.identity, "window state", saved.error().message);
  return saved;
}

std::optional<WindowGeometry> AppCore::restore_geometry(WindowSpec& window_spec) {
  if (!has(Facility::window_state)) return std::nullopt;
  auto it = saved_geometry_.find(window_spec.config.label);
  if (it == saved_geometry_.end()) return std::nullopt;
  WindowGeometry restore = window_state::fit(it->second, window_spec.config, engine_.work_areas());
  // The engine then creates the window at the fitted size, not the configured one; `create_window`
  // calls this before asking the engine.
  window_spec.config.inner_size = {restore.width, restore.height};
  return restore;
}

void AppCore::keep_last_geometry(std::string_view label, const WindowGeometry& last) {
  if (has(Facility::window_state) && remembers(label) && last.width >= 1 && last.height >= 1) {
    saved_geometry_[std::string(label)] = last;
  }
}

void AppCore::zoom_changed(std::string_view label, double zoom) {
  if (!has(Facility::window_state) || !remembers(label) || !windows_.contains(label)) return;
  const double level = window_keys::clamp_zoom(zoom);
  auto it = settings_.find(label);
  const double before = it == settings_.end() ? window_keys::kDefaultZoom : it->second.zoom;
  // A change that clamps to the stored level, or to the default when nothing is stored, writes
  // nothing.
  if (level == before) return;
  settings_[std::string(label)].zoom = level;
  // One timer per burst: later changes only update `settings_`, and all of them are written when
  // the timer fires 500 ms after the first.
  if (settings_save_pending_) return;
  settings_save_pending_ = true;
  // The weak pointer lets the application go away before the timer fires; then nothing is written.
  engine_.post_after(kSettingsSaveDelay, [core = weak_from_this()] {
    if (auto alive = core.lock()) alive->save_window_settings();
  });
}

double AppCore::window_zoom(std::string_view label) const {
  if (!has(Facility::window_state) || !remembers(label)) return window_keys::kDefaultZoom;
  auto it = settings_.find(label);
  return it == settings_.end() ? window_keys::kDefaultZoom : it->second.zoom;
}

void AppCore::save_window_settings() {
  if (!settings_save_pending_) return;
  // The flag is cleared before writing, so whichever of the timer and `exit` comes second does
  // nothing. A failed write is not retried until the next change.
  settings_save_pending_ = false;
  if (auto saved = window_settings::save(settings_file_, settings_); !saved) {
    window_state::report_save_failure(config_.identity, "window settings", saved.error().message);
  }
}

Result<void> WindowStateStore::save() const {
  loop_thread::check("WindowStateStore::save");
  auto core = core_.lock();
  if (!core) return make_error(ErrorKind::unavailable, "the application is gone");
  return core->save_window_state();
}

std::optional<WindowGeometry> WindowStateStore::saved(std::string_view label) const {
  loop_thread::check("WindowStateStore::saved");
  auto core = core_.lock();
  if (!core) return std::nullopt;
  // This returns the loaded or last kept geometry, not the window's live one, and does not check
  // the facility.
  auto it = core->saved_geometry_.find(label);
  if (it == core->saved_geometry_.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirva::platform
