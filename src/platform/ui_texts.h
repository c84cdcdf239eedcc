#pragma once
// Words the engine's own widgets show. The application supplies them in its
// language (Builder::texts); a backend never carries a language of its own.
#include <string>

namespace mirva::platform {

struct UiTexts {
  // A download's notice in its window.
  std::string download_cancel = "Cancel";
  std::string download_open = "Open";
  std::string download_show_in_folder = "Show in folder";
  std::string download_dismiss = "Close";
  std::string download_done = "Done";
  std::string download_failed = "Failed";
  std::string download_cancelled = "Cancelled";
  // The finished file is gone or was replaced since: nothing is opened.
  std::string download_missing = "The file is no longer there";
  // The written file was a program: not kept, and handed to the system
  // browser by its address, or refused.
  std::string download_program_in_browser = "A program: opened in the browser";
  std::string download_program_refused = "A program: not saved";
  // Finished downloads folded into one line that opens them again; "{n}"
  // stands for how many (two or more). What the line's buttons do is told
  // to those who cannot see the strip.
  std::string download_folded_one = "1 finished download";
  std::string download_folded_many = "{n} finished downloads";
  std::string download_folded_show = "Show the finished downloads";
  std::string download_folded_close = "Close the finished downloads";
  // A download refused before it started; its row says why after the name.
  std::string download_blocked = "Download blocked";
  // Why, in one short line.
  std::string download_blocked_frame = "A frame inside the page asked for it, not the page.";
  std::string download_blocked_no_click = "No click or key of yours asked for it.";
  std::string download_blocked_source = "This file does not come from the service.";
  std::string download_blocked_data = "A file the page made itself is saved only by a click on its link.";

  // A page whose process ended twice in a row, or that stopped answering.
  std::string crash_message = "The page stopped.";
  std::string hang_message = "The page is not responding.";
  std::string page_wait = "Wait";
  std::string page_reload = "Reload";

  // The page's context menu.
  std::string menu_back = "Back";
  std::string menu_forward = "Forward";
  std::string menu_reload = "Reload";
  std::string menu_cut = "Cut";
  std::string menu_copy = "Copy";
  std::string menu_paste = "Paste";
  std::string menu_select_all = "Select All";
  std::string menu_copy_link = "Copy Link Address";
  std::string menu_open_link = "Open Link in Browser";
  std::string menu_copy_image = "Copy Image";

  // The find bar over the page. "{n}" stands for the number of matches,
  // "{i}" for the current one's place among them.
  std::string find_placeholder = "Find";
  std::string find_previous = "Previous";
  std::string find_next = "Next";
  std::string find_close = "Close";
  std::string find_no_match = "No matches";
  std::string find_one_match = "1 match";
  std::string find_matches = "{n} matches";
  std::string find_too_many = "More than {n} matches";

  // The page's script dialogs, in the engine's own dialogs. "{origin}"
  // stands for the name of the site whose page asks; the page's message
  // follows, as plain text.
  std::string dialog_origin_says = "{origin} says:";
  std::string dialog_page_says = "This page says:";  // a page without a site's name (a local one)
  std::string dialog_ok = "OK";
  std::string dialog_cancel = "Cancel";
  // Leaving a page that asked to be kept (its "beforeunload"): always these
  // words, never the page's.
  std::string leave_question = "Leave this page?";
  std::string leave_detail = "Changes you made may not be saved.";
  std::string leave_accept = "Leave";
  std::string leave_refuse = "Stay";
  // HTTP sign-in. "{host}" stands for the server asking, "{realm}" for the
  // words it sent with its question.
  std::string auth_site_asks = "The site {host} asks for a user name and a password.";
  std::string auth_proxy_asks = "The proxy {host} asks for a user name and a password.";
  std::string auth_realm = "The server says: \"{realm}\"";
  std::string auth_retry = "The user name or the password was not accepted.";
  std::string auth_user = "User name";
  std::string auth_password = "Password";
  std::string auth_sign_in = "Sign in";
  std::string auth_cancel = "Cancel";
  // The modifier keys in the menus' shortcuts ("Ctrl+Shift+R").
  std::string key_ctrl = "Ctrl";
  std::string key_alt = "Alt";
  std::string key_shift = "Shift";
  std::string find_position = "{i} of {n}";
  // What assistive technologies read for the bar, its entry's clear icon,
  // and its close button (whose visible word alone says less).
  std::string find_bar_name = "Find in page";
  std::string find_clear = "Clear";
  std::string find_close_name = "Close the find bar";

  // The application's questions to the user, as assistive technologies
  // announce their dialog.
  std::string question_title = "Question";
};

}  // namespace mirva::platform
