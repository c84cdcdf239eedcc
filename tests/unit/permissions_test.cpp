// The main window's permission policy on the in-memory engine: who is asked,
// what is remembered and where, what a damaged file gives, and the reset.
#include "shell/permissions.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>

#include "platform/file_io.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::Answer;
using platform::PermissionKind;
using testing_support::ShellFixture;

namespace fs = std::filesystem;

constexpr const char* kService = "https://www.mirva.fr";

class Permissions : public ShellFixture {
 protected:
  fs::path file() const { return dir_ / "fr.mirva.desktop" / kPermissionsFileName; }
  std::optional<bool> answer_of(std::size_t request) { return (*engine().permission_answers)[request]; }
  std::size_t ask(PermissionKind kind = PermissionKind::notifications, const char* origin = kService, bool top = true) {
    return engine().permission("main", kind, origin, top);
  }
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
};

TEST_F(Permissions, TheServiceIsAskedOnceThenTheAnswerHoldsAcrossRuns) {
  ASSERT_EQ(start(), 0);
  const auto first = ask();
  ASSERT_EQ(engine().asked.size(), 1u);
  const auto& question = engine().asked[0];
  EXPECT_EQ(question.label, "main");
  EXPECT_EQ(question.question.text, "www.mirva.fr souhaite vous envoyer des notifications.");
  EXPECT_EQ(question.question.accept, "Autoriser");
  EXPECT_EQ(question.question.refuse, "Refuser");
  EXPECT_EQ(answer_of(first), std::nullopt);  // waits for the user
  engine().answer(0, Answer::accepted);
  EXPECT_EQ(answer_of(first), true);
  EXPECT_EQ(details("permission"), std::vector<std::string>{"notifications https://www.mirva.fr accordée"});
  EXPECT_TRUE(fs::is_regular_file(file()));

  // Another permission is a question of its own.
  const auto location = ask(PermissionKind::geolocation);
  ASSERT_EQ(engine().asked.size(), 2u);
  EXPECT_EQ(engine().asked[1].question.text, "www.mirva.fr souhaite connaître votre position.");
  engine().answer(1, Answer::refused);
  EXPECT_EQ(answer_of(location), false);

  // A new process on the same configuration folder.
  ASSERT_EQ(start(), 0);
  const auto again = ask();
  const auto location_again = ask(PermissionKind::geolocation);
  EXPECT_TRUE(engine().asked.empty());
  EXPECT_EQ(answer_of(again), true);
  EXPECT_EQ(answer_of(location_again), false);
  EXPECT_EQ(details("permission"), (std::vector<std::string>{"notifications https://www.mirva.fr accordée",
                                                             "géolocalisation https://www.mirva.fr refusée"}));
}

struct SilentCase {
  const char* name;
  PermissionKind kind;
  const char* origin;
  bool top;
  const char* journaled;
};

class PermissionsRefusedSilently : public Permissions, public testing::WithParamInterface<SilentCase> {};

TEST_P(PermissionsRefusedSilently, WithoutADialog) {
  const auto& c = GetParam();
  // Even with an answer for the service on file: it never spreads.
  write(R"({"https://www.mirva.fr": {"notifications": true, "géolocalisation": true, "caméra": true}})");
  ASSERT_EQ(start(), 0);
  const auto request = ask(c.kind, c.origin, c.top);
  EXPECT_EQ(answer_of(request), false);
  EXPECT_TRUE(engine().asked.empty());
  EXPECT_EQ(details("permission"), std::vector<std::string>{c.journaled});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionsRefusedSilently,
    testing::Values(SilentCase{"frame_of_the_service", PermissionKind::notifications, kService, false,
                               "notifications https://www.mirva.fr refusée"},
                    SilentCase{"other_origin", PermissionKind::notifications, "https://evil.example", true,
                               "notifications https://evil.example refusée"},
                    SilentCase{"look_alike_host", PermissionKind::geolocation, "https://www.mirva.fr.evil.example",
                               true, "géolocalisation https://www.mirva.fr.evil.example refusée"},
                    SilentCase{"other_service_host", PermissionKind::notifications, "https://mirva.fr", true,
                               "notifications https://mirva.fr refusée"},
                    SilentCase{"plain_http", PermissionKind::camera, "http://www.mirva.fr", true,
                               "caméra http://www.mirva.fr refusée"},
                    SilentCase{"other_port", PermissionKind::notifications, "https://www.mirva.fr:8443", true,
                               "notifications https://www.mirva.fr:8443 refusée"},
                    SilentCase{"local_file", PermissionKind::notifications, "file:///tmp/page.html", true,
                               "notifications null refusée"},
                    SilentCase{"unnamed_permission", PermissionKind::other, kService, true,
                               "autre https://www.mirva.fr refusée"},
                    SilentCase{"storage_access_of_a_frame", PermissionKind::website_data, kService, false,
                               "données-site https://www.mirva.fr refusée"}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

TEST_F(Permissions, EachNamedPermissionHasItsSentence) {
  ASSERT_EQ(start(), 0);
  const std::pair<PermissionKind, const char*> cases[] = {
      {PermissionKind::camera, "www.mirva.fr souhaite utiliser votre caméra."},
      {PermissionKind::microphone, "www.mirva.fr souhaite utiliser votre microphone."},
      {PermissionKind::camera_and_microphone, "www.mirva.fr souhaite utiliser votre caméra et votre microphone."},
      {PermissionKind::screen, "www.mirva.fr souhaite voir le contenu de votre écran."},
      {PermissionKind::clipboard, "www.mirva.fr souhaite lire le contenu de votre presse-papiers."},
      {PermissionKind::device_info, "www.mirva.fr souhaite connaître les caméras et microphones de cet ordinateur."},
      {PermissionKind::pointer_lock, "www.mirva.fr souhaite masquer et capturer le pointeur de la souris."},
      {PermissionKind::media_keys, "www.mirva.fr souhaite lire des contenus protégés."},
  };
  for (const auto& [kind, text] : cases) {
    const std::size_t before = engine().asked.size();
    ask(kind);
    ASSERT_EQ(engine().asked.size(), before + 1) << text;
    EXPECT_EQ(engine().asked.back().question.text, text);
    // Its word is its own, and names it back.
    EXPECT_EQ(permission_of_word(permission_word(kind)), kind) << text;
  }
}

TEST_F(Permissions, AClosedDialogRefusesThisTimeOnlyAndRequestsMeanwhileShareIt) {
  ASSERT_EQ(start(), 0);
  const auto a = ask();
  const auto b = ask();
  EXPECT_EQ(engine().asked.size(), 1u);  // one dialog for both
  engine().answer(0, Answer::dismissed);
  EXPECT_EQ(answer_of(a), false);
  EXPECT_EQ(answer_of(b), false);
  EXPECT_FALSE(fs::exists(file()));
  const auto c = ask();
  ASSERT_EQ(engine().asked.size(), 2u);  // asked again
  engine().answer(1, Answer::accepted);
  EXPECT_EQ(answer_of(c), true);
  // The window going away with its question on screen refuses what waits.
  const auto d = ask(PermissionKind::microphone);
  ASSERT_EQ(engine().open_questions(), 1u);
  engine().close_window("main");
  EXPECT_EQ(answer_of(d), false);
}

TEST_F(Permissions, APageAskingOverAndOverWaitsOnOneDialogWithinABound) {
  ASSERT_EQ(start(), 0);
  const std::size_t extra = 5;
  std::vector<std::size_t> requests;
  for (std::size_t i = 0; i < shell::Permissions::kMaxWaiting + extra; ++i) requests.push_back(ask());
  EXPECT_EQ(engine().asked.size(), 1u);
  std::size_t refused_at_once = 0;
  for (auto r : requests) refused_at_once += answer_of(r) == std::optional<bool>(false) ? 1 : 0;
  EXPECT_EQ(refused_at_once, extra);
  engine().answer(0, Answer::accepted);
  std::size_t allowed = 0;
  for (auto r : requests) allowed += answer_of(r) == std::optional<bool>(true) ? 1 : 0;
  EXPECT_EQ(allowed, shell::Permissions::kMaxWaiting);
}

TEST_F(Permissions, TheMenuItemForgetsEveryAnswer) {
  ASSERT_EQ(start(), 0);
  ask();
  engine().answer(0, Answer::accepted);
  ASSERT_TRUE(fs::exists(file()));
  engine().click_menu("reset-permissions");
  EXPECT_FALSE(fs::exists(file()));
  const auto again = ask();
  EXPECT_EQ(engine().asked.size(), 2u);
  EXPECT_EQ(answer_of(again), std::nullopt);
  // And stays forgotten in the next run.
  ASSERT_EQ(start(), 0);
  ask();
  EXPECT_EQ(engine().asked.size(), 1u);
  EXPECT_EQ(details("permission"), std::vector<std::string>{});
}

TEST_F(Permissions, ResetJournalsAndToleratesAMissingFile) {
  ASSERT_EQ(start(), 0);
  engine().click_menu("reset-permissions");
  EXPECT_EQ(details("permission"), std::vector<std::string>{"réinitialisées"});
}

struct DamagedCase {
  const char* name;
  std::function<void(const fs::path&)> make;
};

class PermissionsDamagedFile : public Permissions, public testing::WithParamInterface<DamagedCase> {};

TEST_P(PermissionsDamagedFile, GivesNoAnswersAndTheServiceIsAsked) {
  fs::create_directories(file().parent_path());
  GetParam().make(file());
  ASSERT_EQ(start(), 0);
  const auto request = ask();
  EXPECT_EQ(engine().asked.size(), 1u);
  EXPECT_EQ(answer_of(request), std::nullopt);
  // Answering replaces whatever was there with a file of its own.
  engine().answer(0, Answer::accepted);
  EXPECT_EQ(answer_of(request), true);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
  auto text = platform::file_io::read_regular_file(file(), PermissionStore::kMaxFileBytes);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(PermissionStore::parse(text.value()).size(), 1u);
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
const std::string kGranted = R"({"https://www.mirva.fr": {"notifications": true}})";

const DamagedCase kDamagedCases[] = {
    DamagedCase{"garbage", [](const fs::path& p) { write_text(p, "\x01\xff{{{ pas du JSON"); }},
    DamagedCase{"cut_short", [](const fs::path& p) { write_text(p, kGranted.substr(0, kGranted.size() - 3)); }},
    DamagedCase{"an_array", [](const fs::path& p) { write_text(p, "[" + kGranted + "]"); }},
    DamagedCase{"answer_not_a_boolean",
                [](const fs::path& p) { write_text(p, R"({"https://www.mirva.fr": {"notifications": "oui"}})"); }},
    DamagedCase{"origin_with_a_path",
                [](const fs::path& p) { write_text(p, R"({"https://www.mirva.fr/": {"notifications": true}})"); }},
    DamagedCase{"unknown_word",
                [](const fs::path& p) { write_text(p, R"({"https://www.mirva.fr": {"notification": true}})"); }},
    DamagedCase{"too_large",
                [](const fs::path& p) {
                  write_text(p, kGranted.substr(0, kGranted.size() - 1) + std::string(20000, ' ') + "}");
                }},
#ifndef _WIN32
    DamagedCase{"a_link_to_a_good_file",
                [](const fs::path& p) {
                  write_text(p.string() + ".ailleurs", kGranted);
                  fs::create_symlink(p.string() + ".ailleurs", p);
                }},
    DamagedCase{"a_fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
#endif
    DamagedCase{"empty", [](const fs::path& p) { write_text(p, ""); }},
};

INSTANTIATE_TEST_SUITE_P(Table, PermissionsDamagedFile, testing::ValuesIn(kDamagedCases),
                         [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_F(Permissions, AFolderInPlaceOfTheFileIsNoAnswerAndNoCrash) {
  fs::create_directories(file());
  ASSERT_EQ(start(), 0);
  const auto request = ask();
  ASSERT_EQ(engine().asked.size(), 1u);
  // The file cannot be written: the answer still holds for this run.
  engine().answer(0, Answer::accepted);
  EXPECT_EQ(answer_of(request), true);
  EXPECT_EQ(answer_of(ask()), true);
  EXPECT_EQ(engine().asked.size(), 1u);
}

TEST_F(Permissions, AQueryIsToldTheRememberedAnswerOnlyForTheServiceItself) {
  write(R"({"https://www.mirva.fr": {"notifications": true, "géolocalisation": false}})");
  ASSERT_EQ(start(), 0);
  using platform::PermissionState;
  struct Case {
    PermissionKind kind;
    const char* origin;
    bool top;
    PermissionState expected;
  };
  const Case cases[] = {
      {PermissionKind::notifications, kService, true, PermissionState::granted},
      {PermissionKind::geolocation, kService, true, PermissionState::denied},
      {PermissionKind::camera, kService, true, PermissionState::prompt},
      {PermissionKind::notifications, kService, false, PermissionState::denied},
      {PermissionKind::notifications, "https://evil.example", true, PermissionState::denied},
      {PermissionKind::notifications, "http://www.mirva.fr", true, PermissionState::denied},
      {PermissionKind::other, kService, true, PermissionState::denied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine().permission_state("main", c.kind, c.origin, c.top), c.expected)
        << c.origin << " " << permission_word(c.kind) << " top=" << c.top;
  }
  // A window without the hook leaves the page to be asked.
  engine().click_menu("journal");
  EXPECT_EQ(engine().permission_state("journal", PermissionKind::notifications, kService, true),
            PermissionState::prompt);
  // Queries ask nothing and journal nothing.
  EXPECT_TRUE(engine().asked.empty());
  EXPECT_TRUE(details("permission").empty());
}

TEST_F(Permissions, AWindowWithoutAHookRefuses) {
  ASSERT_EQ(start(), 0);
  engine().click_menu("journal");
  ASSERT_TRUE(engine().windows.contains("journal"));
  EXPECT_EQ(answer_of(engine().permission("journal", PermissionKind::notifications, kService, true)), false);
  EXPECT_EQ(answer_of(engine().permission("nowhere", PermissionKind::notifications, kService, true)), false);
  EXPECT_TRUE(engine().asked.empty());
}

TEST(PermissionReply, AnswersOnceAndTheLastCopyDroppedRefuses) {
  std::vector<bool> got;
  {
    platform::PermissionReply reply([&](bool allowed) { got.push_back(allowed); });
    const platform::PermissionReply copy = reply;
    copy.allow();
    reply.refuse();
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(got, std::vector<bool>{true});
  got.clear();
  {
    platform::PermissionReply reply([&](bool allowed) { got.push_back(allowed); });
    auto kept = std::make_unique<platform::PermissionReply>(reply);
  }
  EXPECT_EQ(got, std::vector<bool>{false});
}

TEST(PermissionFile, KeepsOnlyWellFormedEntriesAndWritesWhatItReads) {
  const auto answers = PermissionStore::parse(R"({
    "https://www.mirva.fr": {"notifications": true, "géolocalisation": false, "autre": true, "x": true, "caméra": 1},
    "http://localhost:5173": {"microphone": true},
    "https://WWW.mirva.fr": {"notifications": true},
    "https://www.mirva.fr:443": {"notifications": true},
    "file:///etc": {"notifications": true},
    "null": {"notifications": true},
    "https://evil.example": "notifications"
  })");
  const PermissionStore::Answers expected{{{"http://localhost:5173", "microphone"}, true},
                                          {{"https://www.mirva.fr", "géolocalisation"}, false},
                                          {{"https://www.mirva.fr", "notifications"}, true}};
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(PermissionStore::parse(PermissionStore::document(answers)), answers);
}

TEST(PermissionFile, KeepsAtMostItsBoundOfEntries) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i) {
    text += (i ? "," : "") + std::string("\"https://h") + std::to_string(i) + ".example\": {\"notifications\": true}";
  }
  text += "}";
  ASSERT_LE(text.size(), PermissionStore::kMaxFileBytes);
  EXPECT_EQ(PermissionStore::parse(text).size(), PermissionStore::kMaxEntries);
}

}  // namespace
}  // namespace mirva::shell
