#pragma once
// The keys every window that shows a website answers to, as a browser tab
// does (reload, zoom, find, print, history, quit), and the page zoom's steps.
// Shared by every backend: each one only describes its key in the neutral
// words below and acts on the answer. A backend asks only about keys the page
// left alone (did not cancel): many web applications use these keys themselves.
//
// Threads: the functions here touch no shared state; any thread.
#include <array>
#include <span>

namespace mirva::platform::window_keys {

// A key press in neutral words.
struct KeyPress {
  enum class Named { none, f5, left, right };
  Named named = Named::none;
  // The characters the key gives on the keyboard's layout without and with
  // Shift, letters in lower case; 0 when none. A backend on a layout without
  // Latin letters may give those of the same key on a Latin layout, as
  // browsers do for their shortcuts.
  char32_t base = 0;
  char32_t shifted = 0;
  bool keypad = false;  // a key of the numeric keypad
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

enum class Action {
  none,
  reload,
  reload_bypass_cache,
  zoom_in,
  zoom_out,
  zoom_reset,
  find,
  print,
  go_back,
  go_forward,
  quit,
};

// What `key` asks of the window; none for anything else.
Action action_for(const KeyPress& key);
// What a press of the mouse button `button` (1 the primary button, 8 and 9
// the side buttons) asks of the window.
Action action_for_button(int button);

// ---- page zoom ----

inline constexpr std::array<double, 13> kZoomSteps{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double kMinZoom = kZoomSteps.front();
inline constexpr double kMaxZoom = kZoomSteps.back();
inline constexpr double kDefaultZoom = 1.0;

// `zoom` within [kMinZoom, kMaxZoom]; the default for a value that is no
// number (NaN, infinite).
double clamp_zoom(double zoom);
// The step after `zoom` (a level between steps goes to the next one up);
// kMaxZoom at the top.
double next_zoom(double zoom);
// The step before `zoom`; kMinZoom at the bottom.
double previous_zoom(double zoom);

// Turns Ctrl+wheel scrolling into zoom steps. A discrete wheel notch is one
// step; a smooth scroll (touchpads, high-resolution wheels) is added up until
// it makes a whole notch, so a slow swipe zooms once, not once per event.
class WheelZoom {
 public:
  // `delta_y`: the scroll, in notches, positive downwards (away from the
  // user's view of the page: zooming out). Returns the steps to make:
  // positive to zoom in, negative to zoom out, 0 for none yet.
  int steps(double delta_y);
  // A discrete notch up (true) or down.
  int notch(bool up);

 private:
  double pending_ = 0;
};

}  // namespace mirva::platform::window_keys
