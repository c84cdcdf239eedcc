#pragma once
// Makes this executable the user's handler of the deep-link schemes: for each
// scheme, HKCU\Software\Classes\<scheme> with
//   (default)                   "URL:<scheme>"
//   "URL Protocol"              ""
//   DefaultIcon\(default)       "\"<exe>\",0"
//   shell\open\command\(default) "\"<exe>\" -- \"%1\""
// The "--" ends the options: whatever the link holds (spaces, quotes, a
// leading dash), the program takes what follows as a link, never as an
// option. Only the current user's hive is written, never HKLM.
//
// Threads: any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace mirva::platform::win32 {

// A value is written only when it differs from what is there, so that a start
// that finds everything in place costs a few reads. Every scheme is checked
// before anything is written: a scheme that is not a plain lower-case name
// ("mirva-desktop"), or that belongs to the web or the system (http, file,
// ms-…), is refused as invalid_argument, as is an executable path that is not
// absolute or holds a quote or a control character.
Result<void> register_url_schemes(const std::vector<std::string>& schemes, const std::filesystem::path& executable);

// The same under HKCU\<classes_key> instead of HKCU\Software\Classes (tests
// use a scratch key); tells how many keys were created and values written.
Result<std::size_t> register_url_schemes(const std::vector<std::string>& schemes,
                                         const std::filesystem::path& executable, const std::wstring& classes_key);

// Whether `scheme` may be registered (see above).
bool registrable_scheme(const std::string& scheme);

// The command line the system runs for a link: "\"<exe>\" -- \"%1\"".
std::wstring open_command(const std::filesystem::path& executable);

}  // namespace mirva::platform::win32
