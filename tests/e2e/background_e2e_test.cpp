// What the page area shows: the start-up colour until the first page has
// loaded, then pages as a browser shows them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

struct Pixel {
  int r, g, b;
};

// The middle of the page area in a screenshot of the window.
std::optional<Pixel> middle_of(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (shot == nullptr) {
    ADD_FAILURE() << file << ": " << (error != nullptr ? error->message : "unreadable");
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  const int x = gdk_pixbuf_get_width(shot) / 2;
  const int y = gdk_pixbuf_get_height(shot) * 2 / 3;
  const guchar* p =
      gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  const Pixel pixel{p[0], p[1], p[2]};
  g_object_unref(shot);
  return pixel;
}

// The shell's start-up colour, #0c0c0c; not the black of a window that has
// not painted yet.
bool dark(const Pixel& p) {
  auto near = [](int v) { return v >= 8 && v <= 16; };
  return near(p.r) && near(p.g) && near(p.b);
}
bool white(const Pixel& p) { return p.r > 240 && p.g > 240 && p.b > 240; }

// Holds once a screenshot of the main window shows `wanted` in the middle of
// its page area. A screenshot holds the loop up while it is taken, and the
// window paints from the loop: a second between them.
std::function<bool()> shows(const char* name, bool (*wanted)(const Pixel&), std::optional<Pixel>& seen) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [name, wanted, &seen, last] {
    if (std::chrono::steady_clock::now() - *last < 1s) return false;
    const std::string window = find_window("MIRVA");
    if (!window.empty()) seen = middle_of(screenshot(name, window));
    *last = std::chrono::steady_clock::now();
    return seen && wanted(*seen);
  };
}

TEST(BackgroundE2E, DarkUntilTheFirstPageThenAsInABrowser) {
  Server site(kSite);
  // The first page takes its time: the window shows meanwhile. It is plain
  // text, with no background of its own.
  const std::string start = site.origin() + "/slow?ms=8000";
  ShellRun shell(shell::make_app_config(start, {site.origin()}));
  std::optional<Pixel> waiting, loaded, missing;
  Driver d;
  d.wait("the window dark while its first page loads", shows("e2e-fond-chargement", dark, waiting))
      .then([&] { EXPECT_FALSE(shell.has("page", "fin " + start)) << "the picture came after the load"; })
      .wait(
          "the first page", [&] { return shell.has("page", "fin " + start); }, 30s)
      .wait("the plain text on white", shows("e2e-fond-texte", white, loaded))
      // The server's own error page, unstyled.
      .then([&] { shell.eval("main", "location.href = '/absent-de-ce-site'"); })
      .wait("the server's 404", [&] { return shell.has("page", "fin " + site.origin() + "/absent-de-ce-site"); })
      .wait("the 404 on white", shows("e2e-fond-404", white, missing));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump() << (loaded ? " last text pixel " + std::to_string(loaded->r) : "")
                           << (missing ? " last 404 pixel " + std::to_string(missing->r) : "");
}

}  // namespace
}  // namespace mirva::e2e
