// What the page area shows: the start-up colour until the first page has
// loaded, then pages as a browser shows them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

bool dark(const Pixel& p) { return p.r < 40 && p.g < 40 && p.b < 40; }
bool white(const Pixel& p) { return p.r > 240 && p.g > 240 && p.b > 240; }

TEST(BackgroundE2E, DarkUntilTheFirstPageThenAsInABrowser) {
  Server site(kSite);
  // The first page takes its time: the window shows meanwhile. It is plain
  // text, with no background of its own.
  const std::string start = site.origin() + "/slow?ms=4000";
  ShellRun shell(shell::make_app_config(start, {site.origin()}));
  std::chrono::steady_clock::time_point since;
  auto painted = [&] { return std::chrono::steady_clock::now() - since > 700ms; };
  std::optional<Pixel> waiting, loaded, missing;
  Driver d;
  d.wait("the window on screen", [] { return !find_window("MIRVA").empty(); })
      .then([&] { since = std::chrono::steady_clock::now(); })
      .wait("painted", painted)
      .then([&] {
        // Still loading: the answer comes seconds later.
        EXPECT_FALSE(shell.has("page", "fin " + start));
        waiting = middle_of(screenshot("e2e-fond-chargement", find_window("MIRVA")));
      })
      .wait(
          "the first page", [&] { return shell.has("page", "fin " + start); }, 30s)
      .then([&] { since = std::chrono::steady_clock::now(); })
      .wait("painted", painted)
      .then([&] { loaded = middle_of(screenshot("e2e-fond-texte", find_window("MIRVA"))); })
      // The server's own error page, unstyled.
      .then([&] { shell.eval("main", "location.href = '/absent-de-ce-site'"); })
      .wait("the server's 404", [&] { return shell.has("page", "fin " + site.origin() + "/absent-de-ce-site"); })
      .then([&] { since = std::chrono::steady_clock::now(); })
      .wait("painted", painted)
      .then([&] { missing = middle_of(screenshot("e2e-fond-404", find_window("MIRVA"))); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  ASSERT_FALSE(d.failed()) << shell.dump();
  ASSERT_TRUE(waiting && loaded && missing);
  EXPECT_TRUE(dark(*waiting)) << waiting->r << "," << waiting->g << "," << waiting->b;
  EXPECT_TRUE(white(*loaded)) << loaded->r << "," << loaded->g << "," << loaded->b;
  EXPECT_TRUE(white(*missing)) << missing->r << "," << missing->g << "," << missing->b;
}

}  // namespace
}  // namespace mirva::e2e
