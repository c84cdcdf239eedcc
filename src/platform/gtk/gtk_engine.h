#pragma once
// The Linux engine: GTK 3 windows hosting WebKitGTK 4.1 webviews. Nothing of
// GTK or WebKit shows through this header, so `main` and the tests can pick
// the engine without pulling the toolkit into their includes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/download_strip.h"
#include "platform/engine.h"

namespace mirva::platform {

struct GtkEngineOptions {
  // Desktop entry id that a package installs with the deep-link schemes in
  // its MimeType (e.g. "fr.mirva.desktop.desktop"). When it is found and
  // declares a scheme, it becomes that scheme's default handler; otherwise the
  // engine writes "<package>-handler.desktop" of its own.
  std::string desktop_entry_id;
  bool register_url_schemes = true;
  // One running instance per user; a second launch hands its deep links over.
  bool single_instance = true;
  // PNG bytes of the window icon; empty for none.
  std::vector<std::uint8_t> window_icon_png;
  // Replaces the system's default URI handler (tests record instead of
  // launching a browser).
  std::function<void(const std::string& url)> open_url;
  // Page console messages to stdout, for debugging end-to-end runs.
  bool console_to_stdout = false;
  // Replaces the monotonic clock that rate limits read (tests that drive
  // many hand-overs by script).
  std::function<std::chrono::steady_clock::time_point()> clock;
  // How long a page may leave the engine's pings unanswered before the
  // window says it stopped responding.
  std::chrono::milliseconds hang_after{10000};
  // Preselects in the print dialog the system's file printer, writing a PDF
  // to this file (tests, which then answer the dialog); empty: the dialog
  // starts as the system has it.
  std::filesystem::path print_to_file;
  // After the user cancelled a print dialog, how long the page may not bring
  // one back by itself.
  std::chrono::milliseconds print_pause_after_cancel{5000};
  // How long a finished download's row stays open in its window's strip
  // before it folds into the line of finished downloads.
  std::chrono::milliseconds download_fold_after{kDownloadFoldAfter};
};

class GtkEngine : public Engine {
 public:
  // True once start() found this user's running instance and handed it this
  // launch's deep links. start() then succeeds without opening the display,
  // and run_loop() returns 0 at once without calling EngineHost::ready(), so
  // `main` needs nothing special to exit quietly.
  [[nodiscard]] virtual bool handed_over() const = 0;
  // True once start() found this user's running instance but it did not take
  // this launch's deep links (it did not answer in time, refused them, or they
  // were too large). start() succeeds the same way, without a display, and
  // run_loop() returns 1 at once: the caller tells the user. No second
  // instance is started beside the running one.
  [[nodiscard]] virtual bool hand_over_failed() const = 0;

  // Evaluates a script in a window's current page and hands its result back
  // as JSON text (nullopt when it throws, is not serializable, or the window
  // is gone). For tests and tools that read a page: the application itself
  // never waits on a page.
  virtual void evaluate(std::string_view label, std::string script,
                        std::function<void(std::optional<std::string>)> done) = 0;

  // The questions on screen in a window's dialogs, oldest first, and an
  // answer to the oldest as the user's click would give it (false when none
  // is open). For tests: the application never reads its own dialogs.
  virtual std::vector<std::string> questions(std::string_view label) = 0;
  virtual bool respond(std::string_view label, Answer answer) = 0;
  // The page zoom of a window (0 when there is no such window). For tests.
  virtual double zoom_level(std::string_view label) = 0;
};

// `argv` must stay valid for the engine's life (it is what `main` received).
std::unique_ptr<GtkEngine> make_gtk_engine(int argc, char** argv, GtkEngineOptions options = {});

}  // namespace mirva::platform
