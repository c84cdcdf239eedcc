// mirva-desktop: the MIRVA site in a window of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/gtk/gtk_engine.h"
#include "shell/config.h"
#include "shell/shell.h"
#include "window_icon.h"

int main(int argc, char** argv) {
  mirva::shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(mirva::shell::kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", mirva::shell::kProductName, mirva::shell::kVersion);
      return 0;
    }
    if (arg == "--journal") {
      options.open_journal = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr,
                   "mirva-desktop : option inconnue « %s »\n"
                   "Essayez « mirva-desktop --help » pour la liste des options.\n",
                   argv[i]);
      return 2;
    }
  }

  if (const char* dump = std::getenv("MIRVA_JOURNAL_DUMP"); dump != nullptr) options.journal_dump_path = dump;

  mirva::platform::GtkEngineOptions engine_options;
  // The entry a package installs; without one the engine writes its own.
  engine_options.desktop_entry_id = "mirva-desktop.desktop";
  engine_options.window_icon_png.assign(std::begin(mirva::kWindowIconPng), std::end(mirva::kWindowIconPng));
  auto engine = mirva::platform::make_gtk_engine(argc, argv, std::move(engine_options));
  const int code = mirva::shell::run(*engine, mirva::shell::app_config(), options);
  if (engine->hand_over_failed()) {
    std::fputs("mirva-desktop : impossible de transmettre le lien à l'instance ouverte\n", stderr);
  }
  return code;
}
