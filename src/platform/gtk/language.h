#pragma once
// The engine's own widgets speak French and read left to right whatever the
// system's language, GTK's own dialogs (print, choosers) included; pages are
// still told the user's languages, and the programs the engine starts get
// the user's environment as it was.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/gtk/glib_ptr.h"

namespace mirva::platform::gtk {

// Before GTK starts: keeps what the user's environment says, then makes
// GTK's messages French.
void speak_french_before_gtk();
// Once GTK started (it set the locale from the environment): French
// messages even under the C locale, and left to right.
void speak_french_after_gtk();

// The user's languages as web pages are told them ("de-DE", "de", ...), in
// order; empty when the environment names none (C).
std::vector<std::string> user_web_languages();

// A launch context for programs the engine starts for the user (the
// browser, a file's application): their language is the user's own.
GObjectPtr<GAppLaunchContext> user_launch_context();
// Gives the process environment back its user language (before the
// process replaces itself).
void restore_user_language();

}  // namespace mirva::platform::gtk
