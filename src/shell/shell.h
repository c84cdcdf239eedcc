#pragma once
// Start-up: assembling the application and its one-time setup.
#include <chrono>
#include <string>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/engine.h"
#include "shell/error_page.h"

namespace mirva::shell {

// What `mirva-desktop --help` prints, on every system.
inline constexpr const char* kUsage =
    "Usage : mirva-desktop [OPTION…] [LIEN…]\n"
    "\n"
    "Ouvre le site MIRVA dans sa propre fenêtre.\n"
    "\n"
    "Options :\n"
    "  --journal   ouvre aussi la fenêtre du journal de diagnostic\n"
    "  --version   affiche le produit et la version, puis quitte\n"
    "  --help      affiche cette aide, puis quitte\n"
    "\n"
    "LIEN : un lien mirva-desktop://… (retour de connexion). S'il y a déjà une\n"
    "instance ouverte, le lien lui est transmis.\n";

// The option that also opens the journal viewer: at start-up, or in the
// running instance when a later launch passes it on.
inline constexpr const char* kJournalOption = "--journal";

struct RunOptions {
  bool open_journal = false;  // show the journal viewer once the main window exists
  // When set, the journal is written there as text ("seq kind detail" lines)
  // after the event loop ends: how scripted tours and tests read it.
  std::string journal_dump_path;
  // How often the main window's error page tries again by itself.
  std::chrono::milliseconds error_retry_every = kErrorRetryEvery;
};

// Registers the facilities (URL opener, deep links, window state, in that
// order), the journal, the command and menu handlers and the setup hook, then
// builds the application on `engine`.
platform::Result<platform::App> build_app(platform::Engine& engine, platform::AppConfig config,
                                          const RunOptions& options = {});

// The setup hook: menu bar, main window with its script and hooks, deep-link
// subscription, then the deep links the process started with.
platform::Result<void> setup(platform::AppHandle& app, const RunOptions& options);

// Builds and runs; returns the loop's exit code. Start-up failures are written
// to stderr and give a non-zero code.
int run(platform::Engine& engine, platform::AppConfig config, const RunOptions& options = {});

}  // namespace mirva::shell
