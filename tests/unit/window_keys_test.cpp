// The keys a window answers to when its page left them alone, and the page
// zoom's steps.
#include "platform/window_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace mirva::platform::window_keys {
namespace {

using Named = KeyPress::Named;

struct Mods {
  bool ctrl = false, shift = false, alt = false, super = false;
};

KeyPress chr(char32_t base, char32_t shifted, Mods m, bool keypad = false) {
  return KeyPress{Named::none, base, shifted, keypad, m.ctrl, m.shift, m.alt, m.super};
}
KeyPress named(Named n, Mods m) { return KeyPress{n, 0, 0, false, m.ctrl, m.shift, m.alt, m.super}; }

constexpr Mods kNone{};
constexpr Mods kCtrl{true};
constexpr Mods kCtrlShift{true, true};
constexpr Mods kShift{false, true};
constexpr Mods kAlt{false, false, true};

struct KeyCase {
  const char* what;
  KeyPress key;
  Action expected;
};

TEST(WindowKeys, EachKeyAsksForItsActionAndNothingElseDoes) {
  const KeyCase cases[] = {
      {"F5", named(Named::f5, kNone), Action::reload},
      {"Shift+F5", named(Named::f5, kShift), Action::reload_bypass_cache},
      {"Ctrl+F5", named(Named::f5, kCtrl), Action::reload_bypass_cache},
      {"Ctrl+Shift+F5", named(Named::f5, kCtrlShift), Action::reload_bypass_cache},
      {"Alt+F5", named(Named::f5, kAlt), Action::none},
      {"Super+F5", named(Named::f5, {false, false, false, true}), Action::none},
      {"Alt+Left", named(Named::left, kAlt), Action::go_back},
      {"Alt+Right", named(Named::right, kAlt), Action::go_forward},
      {"Left alone moves the caret", named(Named::left, kNone), Action::none},
      {"Ctrl+Left moves by word", named(Named::left, kCtrl), Action::none},
      {"Alt+Shift+Left", named(Named::left, {false, true, true}), Action::none},
      {"Ctrl+Alt+Left switches workspace", named(Named::left, {true, false, true}), Action::none},
      // US layout: "=" with "+" above it.
      {"Ctrl+= (US)", chr(U'=', U'+', kCtrl), Action::zoom_in},
      {"Ctrl+Shift+= (US), that is Ctrl++", chr(U'=', U'+', kCtrlShift), Action::zoom_in},
      {"Ctrl+- (US)", chr(U'-', U'_', kCtrl), Action::zoom_out},
      {"Ctrl+Shift+- (US)", chr(U'-', U'_', kCtrlShift), Action::zoom_out},
      {"Ctrl+0 (US)", chr(U'0', U')', kCtrl), Action::zoom_reset},
      // German layout: "+" without Shift.
      {"Ctrl++ (DE)", chr(U'+', U'*', kCtrl), Action::zoom_in},
      // AZERTY: "0" takes Shift on the "à" key, "-" is on the "6" key.
      {"Ctrl+à (AZERTY)", chr(U'\u00e0', U'0', kCtrl), Action::zoom_reset},
      {"Ctrl+Shift+à (AZERTY)", chr(U'\u00e0', U'0', kCtrlShift), Action::zoom_reset},
      {"Ctrl+- (AZERTY)", chr(U'-', U'6', kCtrl), Action::zoom_out},
      // Swiss: "+" is Shift+1.
      {"Ctrl+Shift+1 (CH), that is Ctrl++", chr(U'1', U'+', kCtrlShift), Action::zoom_in},
      {"Ctrl+1 (CH)", chr(U'1', U'+', kCtrl), Action::none},
      {"keypad +", chr(U'+', U'+', kCtrl, true), Action::zoom_in},
      {"keypad -", chr(U'-', U'-', kCtrl, true), Action::zoom_out},
      {"keypad 0", chr(U'0', U'0', kCtrl, true), Action::zoom_reset},
      {"keypad 5", chr(U'5', U'5', kCtrl, true), Action::none},
      {"keypad + without Ctrl types a plus", chr(U'+', U'+', kNone, true), Action::none},
      {"= without Ctrl types", chr(U'=', U'+', kNone), Action::none},
      {"Ctrl+Alt+= (AltGr on some layouts)", chr(U'=', U'+', {true, false, true}), Action::none},
      {"Ctrl+F", chr(U'f', U'F', kCtrl), Action::find},
      {"Ctrl+P", chr(U'p', U'P', kCtrl), Action::print},
      {"Ctrl+Q", chr(U'q', U'Q', kCtrl), Action::quit},
      {"F alone types", chr(U'f', U'F', kNone), Action::none},
      {"Ctrl+Shift+F is not find", chr(U'f', U'F', kCtrlShift), Action::none},
      {"Ctrl+Alt+P", chr(U'p', U'P', {true, false, true}), Action::none},
      {"Super+Q belongs to the desktop", chr(U'q', U'Q', {true, false, false, true}), Action::none},
      {"Ctrl+R is the menu's", chr(U'r', U'R', kCtrl), Action::none},
      {"Ctrl+G", chr(U'g', U'G', kCtrl), Action::none},
      {"a key of no character", chr(0, 0, kCtrl), Action::none},
  };
  for (const auto& c : cases) EXPECT_EQ(action_for(c.key), c.expected) << c.what;
}

TEST(WindowKeys, TheSideButtonsOfTheMouseGoThroughTheHistory) {
  EXPECT_EQ(action_for_button(8), Action::go_back);
  EXPECT_EQ(action_for_button(9), Action::go_forward);
  for (int other : {0, 1, 2, 3, 4, 5, 6, 7, 10, -1}) EXPECT_EQ(action_for_button(other), Action::none) << other;
}

TEST(WindowZoom, StepsWalkTheWholeRangeBothWaysAndStopAtItsEnds) {
  std::vector<double> up{1.0};
  while (up.back() < kMaxZoom && up.size() < 50) up.push_back(next_zoom(up.back()));
  EXPECT_EQ(up, (std::vector<double>{1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0}));
  EXPECT_EQ(next_zoom(kMaxZoom), kMaxZoom);

  std::vector<double> down{1.0};
  while (down.back() > kMinZoom && down.size() < 50) down.push_back(previous_zoom(down.back()));
  EXPECT_EQ(down, (std::vector<double>{1.0, 0.9, 0.8, 0.67, 0.5, 0.3}));
  EXPECT_EQ(previous_zoom(kMinZoom), kMinZoom);
}

TEST(WindowZoom, LevelsBetweenStepsOrOutOfRangeFindTheirNeighbours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double from, next, previous;
  } cases[] = {
      {1.2, 1.25, 1.1},      {1.0999999, 1.25, 1.0},  // as read back through a float: still the 1.1 step
      {0.6700001, 0.8, 0.5}, {0.1, 0.5, 0.3},        {0.0, 0.5, 0.3}, {-5, 0.5, 0.3},
      {9, 3.0, 2.5},         {nan, 1.1, 0.9},        {inf, 1.1, 0.9},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom(c.from), c.next) << c.from;
    EXPECT_DOUBLE_EQ(previous_zoom(c.from), c.previous) << c.from;
  }
  EXPECT_EQ(clamp_zoom(0.01), kMinZoom);
  EXPECT_EQ(clamp_zoom(40), kMaxZoom);
  EXPECT_EQ(clamp_zoom(1.33), 1.33);
  EXPECT_EQ(clamp_zoom(-inf), kDefaultZoom);
  EXPECT_EQ(clamp_zoom(nan), kDefaultZoom);
}

TEST(WindowZoom, SmoothScrollingZoomsOncePerWholeNotch) {
  WheelZoom wheel;
  // A slow swipe up: nothing until it adds up to a notch.
  EXPECT_EQ(wheel.steps(-0.4), 0);
  EXPECT_EQ(wheel.steps(-0.4), 0);
  EXPECT_EQ(wheel.steps(-0.4), 1);
  EXPECT_EQ(wheel.steps(-0.4), 0);
  // Turning back starts afresh instead of first paying back what was left.
  EXPECT_EQ(wheel.steps(0.9), 0);
  EXPECT_EQ(wheel.steps(0.2), -1);
  // A fast flick makes several steps, never a flood.
  EXPECT_EQ(wheel.steps(-2.5), 2);
  EXPECT_EQ(wheel.steps(1e9), -4);
  EXPECT_EQ(wheel.steps(std::nan("")), 0);
  EXPECT_EQ(wheel.steps(0), 0);
  // A discrete notch is one step and forgets what a smooth scroll left.
  EXPECT_EQ(wheel.steps(0.7), 0);
  EXPECT_EQ(wheel.notch(true), 1);
  EXPECT_EQ(wheel.steps(0.7), 0);
  EXPECT_EQ(wheel.notch(false), -1);
}

}  // namespace
}  // namespace mirva::platform::window_keys
