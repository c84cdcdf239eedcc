// The Windows engine's own rules, run under Wine: command lines for a
// restart, the menu bar's texts and keys, and its loop's posted work.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/app.h"
#include "platform/win32/engine_impl.h"

namespace mirva::platform::win32 {
namespace {

// ---- command lines ----

TEST(CommandLine, QuotedArgumentsReadBackAsTheyWere) {
  // The hard cases of the system's reading: spaces, quotes, backslashes
  // before quotes and at the end, empty arguments.
  const std::vector<std::vector<std::wstring>> table = {
      {L"C:\\Program Files\\MIRVA\\mirva-desktop.exe"},
      {L"C:\\a\\b.exe", L"--journal", L"mirva-desktop://auth/callback?code=a&b=c"},
      {L"prog.exe", L"two words", L"", L"tab\there"},
      {L"prog.exe", L"say \"hi\"", L"\"", L"\\\"", L"\\\\\""},
      {L"prog.exe", L"ends with \\", L"C:\\dir\\", L"\\\\server\\share\\"},
      {L"prog.exe", L"a\\\\b", L"été", L"\\"},
  };
  for (const auto& args : table) {
    const std::wstring line = quote_command_line(args);
    EXPECT_EQ(split_command_line(line), args) << narrow(line);
  }
}

TEST(CommandLine, RestartKeepsTheOptionsButNotTheLinks) {
  struct Case {
    std::vector<std::wstring> given;
    std::vector<std::wstring> kept;
  };
  const std::vector<Case> table = {
      {{L"p.exe"}, {L"p.exe"}},
      {{L"p.exe", L"--journal", L"mirva-desktop://auth/callback?code=x"}, {L"p.exe", L"--journal"}},
      {{L"p.exe", L"mirva-desktop://a", L"--journal"}, {L"p.exe", L"--journal"}},
      // After "--" everything is an operand, even what looks like an option.
      {{L"p.exe", L"--", L"--journal"}, {L"p.exe"}},
  };
  for (const auto& c : table) EXPECT_EQ(restart_arguments(c.given), c.kept) << narrow(quote_command_line(c.given));
}

TEST(CommandLine, OperandsAreTheArgumentsThatAreNoOptions) {
  EXPECT_EQ(operands({"p.exe", "--journal", "mirva-desktop://a", "--", "-b"}),
            (std::vector<std::string>{"mirva-desktop://a", "-b"}));
}

// ---- the menu bar ----

TEST(MenuText, AmpersandsAreNeverMnemonicsAndShortcutsFollowATab) {
  struct Case {
    std::string label;
    std::optional<std::string> accelerator;
    std::wstring shown;
  };
  const std::vector<Case> table = {
      {"Précédent", "CmdOrCtrl+[", L"Précédent\tCtrl+["},
      {"Accueil", "CmdOrCtrl+Shift+H", L"Accueil\tCtrl+Shift+H"},
      {"Q&R", std::nullopt, L"Q&&R"},
      {"https://x.fr/?a=1&&b=2", std::nullopt, L"https://x.fr/?a=1&&&&b=2"},
      {"Tab\there", std::nullopt, L"Tab here"},
      {"Relancer", "Ctrl+Alt+Shift+F5", L"Relancer\tCtrl+Alt+Shift+F5"},
      {"Fin", "Escape", L"Fin\tEsc"},
  };
  for (const auto& c : table) {
    const auto accelerator = c.accelerator ? parse_accelerator(*c.accelerator) : std::nullopt;
    EXPECT_EQ(menu_text(c.label, accelerator), c.shown) << c.label;
  }
}

TEST(Accelerators, KeysOnAnUsLayout) {
  const HKL us = LoadKeyboardLayoutW(L"00000409", 0);
  ASSERT_NE(us, nullptr);
  struct Case {
    const char* text;
    BYTE flags;
    WORD vk;
  };
  const std::vector<Case> table = {
      {"CmdOrCtrl+[", FVIRTKEY | FCONTROL, VK_OEM_4},
      {"CmdOrCtrl+]", FVIRTKEY | FCONTROL, VK_OEM_6},
      {"CmdOrCtrl+Shift+H", FVIRTKEY | FCONTROL | FSHIFT, 'H'},
      {"Ctrl+R", FVIRTKEY | FCONTROL, 'R'},
      {"F5", FVIRTKEY, VK_F5},
      {"Alt+F24", FVIRTKEY | FALT, VK_F24},
      {"Ctrl+Enter", FVIRTKEY | FCONTROL, VK_RETURN},
      {"Ctrl+1", FVIRTKEY | FCONTROL, '1'},
      // "+" is Shift with "=" here.
      {"Ctrl+Plus", FVIRTKEY | FCONTROL | FSHIFT, VK_OEM_PLUS},
  };
  for (const auto& c : table) {
    const auto accelerator = parse_accelerator(c.text);
    ASSERT_TRUE(accelerator) << c.text;
    const auto accel = to_accel(*accelerator, us, 321);
    ASSERT_TRUE(accel) << c.text;
    EXPECT_EQ(accel->fVirt, c.flags) << c.text;
    EXPECT_EQ(accel->key, c.vk) << c.text;
    EXPECT_EQ(accel->cmd, 321) << c.text;
  }
  // The logo key belongs to the system.
  EXPECT_FALSE(to_accel(*parse_accelerator("Super+K"), us, 1));
}

TEST(MenuBar, ItemsTakeCommandsInOrderAndOnlyTheirOwnKeysAreBound) {
  using K = PredefinedKind;
  Menu menu({
      MenuItem::submenu("edit", "Édition", true,
                        {MenuItem::predefined_item(K::copy, "Copier"), MenuItem::predefined_item(K::separator),
                         MenuItem::predefined_item(K::close_window, "Fermer")}),
      MenuItem::submenu("nav", "Navigation", true,
                        {MenuItem::plain("back", "Précédent", true, "CmdOrCtrl+["),
                         MenuItem::plain("web", "Web", false, std::nullopt)}),
  });
  std::vector<MenuCommand> commands;
  auto bar = build_menu_bar(menu, commands);
  ASSERT_TRUE(bar);
  ASSERT_EQ(commands.size(), 4U);  // the separator takes none
  EXPECT_TRUE(commands[0].predefined);
  EXPECT_EQ(commands[0].kind, K::copy);
  EXPECT_FALSE(commands[0].bound);  // the page keeps Ctrl+C
  EXPECT_TRUE(commands[1].bound);   // Ctrl+W closes the window
  EXPECT_EQ(commands[2].id, "back");
  EXPECT_TRUE(commands[2].bound);
  EXPECT_EQ(commands[3].id, "web");

  // What the system holds: two titles, the items' texts and states.
  ASSERT_EQ(GetMenuItemCount(bar->get()), 2);
  const HMENU nav = GetSubMenu(bar->get(), 1);
  ASSERT_NE(nav, nullptr);
  wchar_t text[64] = {};
  GetMenuStringW(nav, kFirstCommand + 2, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::wstring(text), L"Précédent\tCtrl+[");
  EXPECT_NE(GetMenuState(nav, kFirstCommand + 3, MF_BYCOMMAND) & MF_GRAYED, 0U);
  EXPECT_EQ(GetMenuState(nav, kFirstCommand + 2, MF_BYCOMMAND) & MF_GRAYED, 0U);

  const AccelTable table = build_accelerators(commands, LoadKeyboardLayoutW(L"00000409", 0));
  ASSERT_TRUE(table);
  std::vector<ACCEL> entries(static_cast<std::size_t>(CopyAcceleratorTableW(table.get(), nullptr, 0)));
  CopyAcceleratorTableW(table.get(), entries.data(), static_cast<int>(entries.size()));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].cmd, kFirstCommand + 1);
  EXPECT_EQ(entries[0].key, 'W');
  EXPECT_EQ(entries[1].cmd, kFirstCommand + 2);
  EXPECT_EQ(entries[1].key, VK_OEM_4);
}

TEST(MenuBar, AModelNestedTooDeeplyIsRefusedWhole) {
  MenuItem inner = MenuItem::plain("leaf", "Leaf", true, std::nullopt);
  for (int i = 0; i < 40; ++i) inner = MenuItem::submenu("s" + std::to_string(i), "S", true, {inner});
  std::vector<MenuCommand> commands;
  auto bar = build_menu_bar(Menu({inner}), commands);
  ASSERT_FALSE(bar);
  EXPECT_EQ(bar.error().kind, ErrorKind::too_large);
}

// ---- the loop ----

TEST(Loop, WorkPostedFromManyThreadsRunsOnTheLoopInEachThreadsOrderAndTimersFire) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  auto engine = make_win32_engine(Win32EngineOptions{});
  const auto loop = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  int received = 0;
  bool off_loop = false;
  std::vector<int> timers;
  Win32Engine* raw = engine.get();

  auto after_all = [&](const AppHandle& app) {
    for (auto& t : threads) t.join();
    // Three timers, the longest asked first: each runs once.
    for (const int ms : {40, 1, 15}) {
      raw->post_after(std::chrono::milliseconds(ms), [&, ms, app] {
        timers.push_back(ms);
        if (timers.size() == 3) app.exit(7);
      });
    }
  };
  Builder builder;
  builder.setup([&](AppHandle& app) -> Result<void> {
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, handle = app] {
        for (int i = 0; i < kEach; ++i) {
          handle.post([&, t, i](const AppHandle& on_loop) {
            if (std::this_thread::get_id() != loop) off_loop = true;
            seen[t].push_back(i);
            if (++received == kThreads * kEach) after_all(on_loop);
          });
        }
      });
    }
    return {};
  });
  AppConfig config;
  config.identity = {"Test", "0", "fr.mirva.test", "test", ""};
  auto app = builder.build(*engine, config);
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(app->run(), 7);
  EXPECT_FALSE(off_loop);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][static_cast<std::size_t>(i)], i) << t;
  }
  std::sort(timers.begin(), timers.end());
  EXPECT_EQ(timers, (std::vector<int>{1, 15, 40}));
}

}  // namespace
}  // namespace mirva::platform::win32
