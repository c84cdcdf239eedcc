#include "platform/window_keys.h"

#include <algorithm>
#include <cmath>

namespace mirva::platform::window_keys {

namespace {

// Steps are compared with some room: a zoom level read back from an engine
// may have gone through a float.
constexpr double kSameStep = 0.005;

}  // namespace

Action action_for(const KeyPress& key) {
  // The logo key belongs to the desktop.
  if (key.super) return Action::none;
  const bool ctrl_only = key.ctrl && !key.shift && !key.alt;
  switch (key.named) {
    case KeyPress::Named::f5:
      if (key.alt) return Action::none;
      if (!key.ctrl && !key.shift) return Action::reload;
      // Shift+F5 and Ctrl+F5, and both together.
      return Action::reload_bypass_cache;
    case KeyPress::Named::left:
    case KeyPress::Named::right:
      if (!key.alt || key.ctrl || key.shift) return Action::none;
      return key.named == KeyPress::Named::left ? Action::go_back : Action::go_forward;
    case KeyPress::Named::none:
      break;
  }
  // Zoom: with Ctrl, with or without Shift (on many layouts "+" needs it).
  if (!key.ctrl || key.alt) return Action::none;
  const char32_t typed = key.shift ? key.shifted : key.base;
  if (key.keypad) {
    if (key.base == U'+') return Action::zoom_in;
    if (key.base == U'-') return Action::zoom_out;
    if (key.base == U'0') return Action::zoom_reset;
    return Action::none;
  }
  if (typed == U'+' || key.base == U'=' || key.base == U'+') return Action::zoom_in;
  if (key.base == U'-') return Action::zoom_out;
  // The "0" of the number row, also where it takes Shift (AZERTY).
  if (key.base == U'0' || key.shifted == U'0') return Action::zoom_reset;
  if (!ctrl_only) return Action::none;
  switch (key.base) {
    case U'f':
      return Action::find;
    case U'p':
      return Action::print;
    case U'q':
      return Action::quit;
    default:
      return Action::none;
  }
}

Action action_for_button(int button) {
  switch (button) {
    case 8:
      return Action::go_back;
    case 9:
      return Action::go_forward;
    default:
      return Action::none;
  }
}

double clamp_zoom(double zoom) {
  if (!std::isfinite(zoom)) return kDefaultZoom;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double next_zoom(double zoom) {
  const double z = clamp_zoom(zoom);
  for (double step : kZoomSteps) {
    if (step > z + kSameStep) return step;
  }
  return kMaxZoom;
}

double previous_zoom(double zoom) {
  const double z = clamp_zoom(zoom);
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < z - kSameStep) return *it;
  }
  return kMinZoom;
}

int WheelZoom::steps(double delta_y) {
  if (!std::isfinite(delta_y)) return 0;
  // A change of direction starts afresh: what was left of the other way
  // would only delay the user.
  if ((delta_y > 0 && pending_ < 0) || (delta_y < 0 && pending_ > 0)) pending_ = 0;
  // One event never makes more than a few steps, however large it says it is.
  pending_ = std::clamp(pending_ + delta_y, -4.0, 4.0);
  const double whole = std::trunc(pending_);
  pending_ -= whole;
  return -static_cast<int>(whole);
}

int WheelZoom::notch(bool up) {
  pending_ = 0;
  return up ? 1 : -1;
}

}  // namespace mirva::platform::window_keys
