#pragma once
// The engine's strips along the page (download notices, the find bar) share
// one dark look: a default GTK strip would be a white band in a dark window.
#include <gtk/gtk.h>

namespace mirva::platform::gtk {

// Gives the widgets of class `strip_class` on `widget`'s screen the strips'
// look (background, padding, buttons) and `extra_css`, their own rules. Once
// per screen and class; the screen keeps the style from then on. Scoped to
// that class, so nothing else on the screen changes.
void style_strip(GtkWidget* widget, const char* strip_class, const char* extra_css);

}  // namespace mirva::platform::gtk
