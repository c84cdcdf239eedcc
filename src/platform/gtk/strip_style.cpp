#include "platform/gtk/strip_style.h"

#include <string>
#include <string_view>

namespace mirva::platform::gtk {

namespace {

// "%" stands for the strip's class.
constexpr std::string_view kCommonCss = R"css(
.% {
  background-color: #1f1f1f;
  padding: 6px 12px;
}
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
)css";

}  // namespace

void style_strip(GtkWidget* widget, const char* strip_class, const char* extra_css) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (screen == nullptr || g_object_get_data(G_OBJECT(screen), strip_class) != nullptr) return;
  std::string css;
  for (const char c : kCommonCss) {
    if (c == '%') {
      css += strip_class;
    } else {
      css += c;
    }
  }
  css += extra_css;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(screen), strip_class, provider, g_object_unref);
}

}  // namespace mirva::platform::gtk
