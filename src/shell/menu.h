#pragma once
// The French menu bar and what its items do.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/menu.h"

namespace mirva::shell {

struct MenuItemSpec {
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> accelerator;
};

struct MenuSection {
  std::string_view name;
  std::span<const MenuItemSpec> items;
};

std::span<const MenuSection> menu_table();

// Stops the program ("section/id") for a pair the table lacks: a programming error.
const MenuItemSpec& item_spec(std::string_view section, std::string_view id);
platform::MenuItem make_item(const MenuItemSpec& row);
platform::MenuItem navigation_submenu();

// Gives every predefined item of `menu`, in every submenu, its French label.
void label_predefined_items(platform::Menu& menu);

// Reshapes `menu` (normally the platform's default) in place, in French.
platform::Result<void> reshape_menu_bar(platform::Menu& menu);
// Reshapes the default menu and installs it as the application-wide menu.
platform::Result<void> build_menu_bar(const platform::AppHandle& app);

void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event);
void run_in_main(const platform::AppHandle& app, std::string script);
void open_site_path(const platform::AppHandle& app, std::string_view path);
void open_journal_window(const platform::AppHandle& app);

// The website's root, handed to the system browser by "web".
extern const char* const kWebsiteUrl;

}  // namespace mirva::shell
