#include "shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "shell/commands.h"
#include "shell/config.h"
#include "shell/downloads.h"
#include "shell/error_page.h"
#include "shell/fatal.h"
#include "shell/journal.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell/permissions.h"
#include "shell/scripts.h"

namespace mirva::shell {

namespace {

void on_page_load(const platform::AppHandle& app, platform::Window& /*window*/, const platform::PageLoadEvent& event) {
  if (auto* journal = app.state<Journal>()) journal->append("page", page_event_detail(event));
}

// The words of the engine's own notices and panels.
platform::UiTexts french_texts() {
  platform::UiTexts t;
  t.download_cancel = "Annuler";
  t.download_open = "Ouvrir";
  t.download_show_in_folder = "Afficher dans le dossier";
  t.download_dismiss = "Fermer";
  t.download_done = "Terminé";
  t.download_failed = "Échec du téléchargement";
  t.download_cancelled = "Annulé";
  t.download_missing = "Le fichier n'est plus là";
  t.download_program_in_browser = "Programme ouvert dans le navigateur";
  t.download_program_refused = "Programme non enregistré";
  t.download_folded_one = "1 téléchargement terminé";
  t.download_folded_many = "{n} téléchargements terminés";
  t.download_folded_show = "Afficher les téléchargements terminés";
  t.download_folded_close = "Fermer les téléchargements terminés";
  t.download_blocked = "Téléchargement bloqué";
  t.download_blocked_frame = "Demandé par un cadre de la page, pas par la page elle-même.";
  t.download_blocked_no_click = "Aucun clic ni aucune touche de votre part ne l'a demandé.";
  t.download_blocked_source = "Ce fichier ne vient pas du service.";
  t.download_blocked_data = "Un fichier fait par la page ne s'enregistre que par un clic sur son lien.";
  t.crash_message = "La page s'est arrêtée";
  t.hang_message = "La page ne répond plus";
  t.page_wait = "Attendre";
  t.page_reload = "Recharger";
  t.menu_back = "Précédent";
  t.menu_forward = "Suivant";
  t.menu_reload = "Recharger";
  t.menu_cut = "Couper";
  t.menu_copy = "Copier";
  t.menu_paste = "Coller";
  t.menu_select_all = "Tout sélectionner";
  t.menu_copy_link = "Copier l'adresse du lien";
  t.menu_open_link = "Ouvrir le lien dans le navigateur";
  t.menu_copy_image = "Copier l'image";
  t.find_placeholder = "Rechercher";
  t.find_previous = "Précédent";
  t.find_next = "Suivant";
  t.find_close = "Fermer";
  t.find_no_match = "Aucune correspondance";
  t.find_one_match = "1 correspondance";
  t.find_matches = "{n} correspondances";
  t.find_too_many = "Plus de {n} correspondances";
  t.dialog_origin_says = "{origin} indique :";
  t.dialog_page_says = "Cette page indique :";
  t.dialog_ok = "OK";
  t.dialog_cancel = "Annuler";
  t.leave_question = "Quitter cette page ?";
  t.leave_detail = "Les modifications que vous avez apportées pourraient ne pas être enregistrées.";
  t.leave_accept = "Quitter";
  t.leave_refuse = "Rester";
  t.auth_site_asks = "Le site {host} demande un identifiant et un mot de passe.";
  t.auth_proxy_asks = "Le proxy {host} demande un identifiant et un mot de passe.";
  t.auth_realm = "Le serveur indique : « {realm} »";
  t.auth_retry = "L'identifiant ou le mot de passe n'a pas été accepté.";
  t.auth_user = "Identifiant";
  t.auth_password = "Mot de passe";
  t.auth_sign_in = "Se connecter";
  t.auth_cancel = "Annuler";
  t.key_shift = "Maj";
  t.find_position = "{i} sur {n}";
  t.find_bar_name = "Rechercher dans la page";
  t.find_clear = "Effacer";
  t.find_close_name = "Fermer la recherche";
  t.question_title = "Demande d'autorisation";
  return t;
}

}  // namespace

platform::Result<void> setup(platform::AppHandle& app, const RunOptions& options) {
  if (auto menu = build_menu_bar(app); !menu) return menu;
  open_permission_store(app);

  const auto& windows = app.config().windows;
  auto entry = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.label == kMainLabel; });
  if (entry == windows.end()) fatal("fenêtre main");

  platform::WindowSpec window_spec;
  window_spec.config = *entry;
  window_spec.init_script = compose_init_script(kVersion);
  // Plain functions: the hooks are given the application, none keeps a handle.
  window_spec.on_page_load = on_page_load;
  window_spec.error_page = [retry = options.error_retry_every](const platform::AppHandle& handle,
                                                               const platform::PageLoadEvent& event) {
    return make_error_page(handle, event, retry);
  };
  window_spec.on_navigation = allow_navigation;
  window_spec.on_new_window = handle_new_window;
  window_spec.on_download = decide_download;
  window_spec.on_download_event = journal_download;
  window_spec.on_permission = decide_permission;
  window_spec.on_permission_state = permission_state;
  window_spec.on_resource_problem = journal_resource_problem;
  window_spec.on_refusal = journal_refusal;
  if (auto created = app.create_window(std::move(window_spec)); !created) return created.error();

  auto* deep_links = app.state<platform::DeepLinks>();
  if (deep_links == nullptr) fatal("lien profond absent");
  deep_links->on_open_url(handle_deep_links);
  // A later launch with "--journal" shows the viewer here, where it would
  // otherwise have started a second instance for it.
  deep_links->on_launch_options([](const platform::AppHandle& handle, const std::vector<std::string>& launch_options) {
    if (std::find(launch_options.begin(), launch_options.end(), kJournalOption) != launch_options.end()) {
      open_journal_window(handle);
    }
  });

  if (auto startup = deep_links->startup_urls(); startup) {
    for (const auto& link : startup.value()) handle_deep_link(app, link);
  }

  if (options.open_journal) open_journal_window(app);
  return {};
}

platform::Result<platform::App> build_app(platform::Engine& engine, platform::AppConfig config,
                                          const RunOptions& options) {
  // Checked once, here: a configuration without a remote main window stops
  // the start-up, never a navigation or a menu action later.
  auto origin = std::make_shared<SiteOrigin>(SiteOrigin{service_origin(config.windows)});
  platform::Builder builder;
  builder.plugin(platform::Facility::url_opener)
      .plugin(platform::Facility::deep_link)
      .plugin(platform::Facility::window_state)
      .remember_windows({kMainLabel, kJournalLabel})
      .texts(french_texts())
      .hand_over_options({kJournalOption})
      .manage(std::make_shared<Journal>())
      .manage(std::make_shared<Permissions>())
      .manage(std::move(origin))
      .invoke_handler(handle_command)
      .on_menu_event(handle_menu_event)
      .setup([options](platform::AppHandle& app) { return setup(app, options); });
  return builder.build(engine, std::move(config));
}

int run(platform::Engine& engine, platform::AppConfig config, const RunOptions& options) {
  auto app = build_app(engine, std::move(config), options);
  if (!app) {
    std::fprintf(stderr, "error while running the application: %s\n", app.error().message.c_str());
    return 1;
  }
  const int code = app.value().run();
  if (!options.journal_dump_path.empty()) {
    if (auto* journal = app.value().handle().state<Journal>()) {
      std::ofstream out(std::filesystem::path(options.journal_dump_path), std::ios::binary | std::ios::trunc);
      for (const auto& e : journal->shared_entries_after(0)) out << dump_line(*e) << '\n';
    }
  }
  return code;
}

}  // namespace mirva::shell
