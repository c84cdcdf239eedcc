#include "platform/gtk/strip_style.h"

namespace mirva::platform::gtk {

namespace {

// "%" stands for the strip's class. The theme draws a label of class
// "dim-label" at part opacity, which takes a grey under 4.5:1 on this dark:
// the strips' dimmed labels are told by their colour alone. A focused
// control gets a ring that shows on the dark (the theme's is a faint
// dotted line).
constexpr std::string_view kCommonCss = R"css(
.% {
  background-color: #1f1f1f;
  padding: 6px 12px;
}
.% label { color: #e6e6e6; }
.% label.dim-label { color: #b8b8b8; opacity: 1; }
.% button {
  background-image: none;
  background-color: #2c2c2c;
  color: #e6e6e6;
  border: 1px solid #454545;
  border-radius: 4px;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  padding: 2px 10px;
  min-height: 22px;
}
.% button:hover { background-color: #3a3a3a; }
.% button:active { background-color: #474747; }
.% button label { color: #e6e6e6; }
.% button:focus {
  outline-color: #7fb0ff;
  outline-style: solid;
  outline-width: 2px;
  outline-offset: -1px;
}
)css";

}  // namespace

const char* const kFindBarCss = R"css(
.mirva-find-bar { border-bottom: 1px solid #333333; }
.mirva-find-bar label { color: #e6e6e6; }
.mirva-find-bar entry {
  background-image: none;
  background-color: #2c2c2c;
  color: #e6e6e6;
  caret-color: #e6e6e6;
  border: 1px solid #454545;
  border-radius: 4px;
  box-shadow: none;
  min-height: 24px;
}
.mirva-find-bar entry:focus { border-color: #7fb0ff; }
.mirva-find-bar entry placeholder { color: #a8a8a8; }
.mirva-find-bar entry image { color: #b8b8b8; }
)css";

std::string strip_css(std::string_view strip_class, std::string_view extra_css) {
  std::string css;
  for (const char c : kCommonCss) {
    if (c == '%') {
      css += strip_class;
    } else {
      css += c;
    }
  }
  css += extra_css;
  return css;
}

void style_strip(GtkWidget* widget, const char* strip_class, const char* extra_css) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (screen == nullptr || g_object_get_data(G_OBJECT(screen), strip_class) != nullptr) return;
  const std::string css = strip_css(strip_class, extra_css);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(screen), strip_class, provider, g_object_unref);
}

}  // namespace mirva::platform::gtk
