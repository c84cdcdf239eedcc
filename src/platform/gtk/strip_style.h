#pragma once
// The engine's strips along the page (download notices, the find bar) share
// one dark look: a default GTK strip would be a white band in a dark window.
// Every text on them reads at 4.5:1 or more against what it sits on (WCAG
// AA), the theme's dimmed labels included.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace mirva::platform::gtk {

// Gives the widgets of class `strip_class` on `widget`'s screen the strips'
// look (background, padding, buttons) and `extra_css`, their own rules. Once
// per screen and class; the screen keeps the style from then on. Scoped to
// that class, so nothing else on the screen changes.
void style_strip(GtkWidget* widget, const char* strip_class, const char* extra_css);

// The style sheet style_strip gives a strip of class `strip_class`.
std::string strip_css(std::string_view strip_class, std::string_view extra_css);

// The find bar's class, and its rules besides the strips' look.
inline constexpr const char* kFindBarClass = "mirva-find-bar";
extern const char* const kFindBarCss;

}  // namespace mirva::platform::gtk
