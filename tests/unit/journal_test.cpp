/*
 * Checks the Journal's numbering, its newest-400 capacity, the masking of login codes, the
 * 500-byte cuts on character boundaries, and its two text forms. Entries are read back with
 * entries_after(n), which returns, oldest first, the stored entries whose seq is above n, so
 * entries_after(0) returns everything still held. Masking is checked both through append and
 * through mask_login_codes directly. dump_line and to_json_text are checked on hand-built entries.
 */
#include "shell/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "param_name.h"

namespace mirva::shell {
namespace {

// Every masked value becomes this text, and the expected outputs are built from it rather than
// spelling it out.
const std::string kMask = "\u2022\u2022\u2022";

TEST(Journal, NumbersFromOneAndKeepsNumberingAcrossClear) {
  Journal j;
  j.append("a", "1");
  j.append("b", "2");
  auto all = j.entries_after(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (JournalEntry{1, "a", "1"}));
  EXPECT_EQ(all[1], (JournalEntry{2, "b", "2"}));
  // These five appends take the counter to 7, so the first entry after clear gets 8: clear empties
  // the store but keeps numbering.
  for (int i = 0; i < 5; ++i) j.append("k", "d");
  j.clear();
  EXPECT_TRUE(j.entries_after(0).empty());
  j.append("after", "clear");
  all = j.entries_after(0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].seq, 8u);
}

TEST(Journal, KeepsTheNewest400) {
  Journal j;
  // The 401st append pushes out seq 1, leaving seq 2 to 401.
  for (int i = 1; i <= 401; ++i) j.append("k", std::to_string(i));
  auto all = j.entries_after(0);
  ASSERT_EQ(all.size(), 400u);
  EXPECT_EQ(all.front().seq, 2u);
  EXPECT_EQ(all.front().detail, "2");
  EXPECT_EQ(all.back().seq, 401u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].seq, all[i - 1].seq + 1);
  // After n: exactly the newer ones, whatever n is relative to the front.
  EXPECT_EQ(j.entries_after(1).size(), 400u);
  // Seq 301 to 401 is 101 entries. Asking past the newest, even with UINT64_MAX, returns nothing.
  EXPECT_EQ(j.entries_after(300).size(), 101u);
  EXPECT_EQ(j.entries_after(300).front().seq, 301u);
  EXPECT_TRUE(j.entries_after(401).empty());
  EXPECT_TRUE(j.entries_after(UINT64_MAX).empty());
}

struct MaskCase {
  std::string in;
  std::string out;
};

class Masking : public testing::TestWithParam<MaskCase> {};

TEST_P(Masking, MasksCodeValues) {
  Journal j;
  j.append("k", GetParam().in);
  EXPECT_EQ(j.entries_after(0).at(0).detail, GetParam().out);
  // Stored detail and the free function must agree, so append masks with the same rule.
  EXPECT_EQ(mask_login_codes(GetParam().in), GetParam().out);
}

// A value runs to the next & or to the end, so "#frag and more" is masked too, and an empty value
// still gets kMask. Every occurrence is masked. The key is case-sensitive, and "errorcode" is
// masked. Escaped spellings count only as a whole key: extra letters around it, or the "%2563"
// form, stay as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Masking,
    testing::Values(MaskCase{"code=abc", "code=" + kMask},
                    MaskCase{"/auth/callback?code=abc&state=xyz", "/auth/callback?code=" + kMask + "&state=xyz"},
                    MaskCase{"errorcode=42&x=1", "errorcode=" + kMask + "&x=1"},
                    MaskCase{"code=&x", "code=" + kMask + "&x"}, MaskCase{"code=abc#frag and more", "code=" + kMask},
                    MaskCase{"code=a&code=b", "code=" + kMask + "&code=" + kMask},
                    MaskCase{"a=1&code=zz&b=2&code=yy", "a=1&code=" + kMask + "&b=2&code=" + kMask},
                    MaskCase{"CODE=abc", "CODE=abc"}, MaskCase{"no code here", "no code here"}, MaskCase{"", ""},
                    MaskCase{"code=", "code=" + kMask},
                    // Keys the server decodes to "code" are the same key.
                    MaskCase{"/auth/callback?c%6Fde=SECRET&state=1", "/auth/callback?c%6Fde=" + kMask + "&state=1"},
                    MaskCase{"?%63ode=SECRET", "?%63ode=" + kMask},
                    MaskCase{"x&%63%6F%64%65=SECRET", "x&%63%6F%64%65=" + kMask},
                    MaskCase{"lien mirva-desktop://auth/callback?state=1&%63ode=S",
                             "lien mirva-desktop://auth/callback?state=1&%63ode=" + kMask},
                    MaskCase{"?c%6fde=lower", "?c%6fde=" + kMask}, MaskCase{"?%2563ode=not", "?%2563ode=not"},
                    MaskCase{"?xc%6Fde=not", "?xc%6Fde=not"}, MaskCase{"?c%6Fdex=not", "?c%6Fdex=not"}),
    ::mirva::testing_support::NameBy<&MaskCase::in>());

// The kind keeps "code=" unmasked but is cut like the detail: a 4 MiB kind keeps 500 bytes, and
// 499 bytes followed by a two-byte character keeps 499. After clear, the empty entry gets seq 4
// because three entries came before it.
TEST(Journal, KindIsStoredUnmaskedAndCutLikeTheDetail) {
  Journal j;
  j.append("code=kind", "x");
  EXPECT_EQ(j.entries_after(0).at(0).kind, "code=kind");
  const std::string e_acute = "\xC3\xA9";
  j.append(std::string(4 << 20, 'k'), "d");
  EXPECT_EQ(j.entries_after(1).at(0).kind, std::string(500, 'k'));
  j.append(std::string(499, 'k') + e_acute, "d");
  EXPECT_EQ(j.entries_after(2).at(0).kind, std::string(499, 'k'));
  j.clear();
  j.append("", "");
  EXPECT_EQ(j.entries_after(3).at(0), (JournalEntry{4, "", ""}));
}

TEST(Journal, CutsTo500BytesOnACharacterBoundary) {
  struct Case {
    std::string detail;
    std::size_t stored;
  };
  const std::string e_acute = "\xC3\xA9";
  // A two-byte character ending at byte 500 is kept. A three-byte or four-byte character crossing
  // byte 500 is dropped whole, leaving 498 or 497 bytes. The "code=" case stores only 14 bytes
  // because masking has already shortened it; the loop compares the stored text with a prefix of
  // the masked input.
  const Case cases[] = {
      {std::string(600, 'a'), 500},
      {std::string(500, 'a'), 500},
      {std::string(499, 'a') + e_acute + "zz", 499},            // bytes 500-501 are é
      {std::string(498, 'a') + e_acute + "zz", 500},            // bytes 499-500 are é
      {std::string(498, 'a') + "\xE2\x82\xAC" + "z", 498},      // € straddles 500
      {std::string(497, 'a') + "\xF0\x9F\x98\x80" + "z", 497},  // 4-byte char straddles 500
      {"code=" + std::string(600, 'x'), 14},
  };
  for (const auto& c : cases) {
    Journal j;
    j.append("k", c.detail);
    const auto stored = j.entries_after(0).at(0).detail;
    EXPECT_EQ(stored.size(), c.stored);
    EXPECT_EQ(stored, mask_login_codes(c.detail).substr(0, c.stored));
  }
}

TEST(Journal, DumpWritesOneLinePerEntryWhateverTheTextsHold) {
  struct Case {
    JournalEntry entry;
    std::string line;
  };
  const Case cases[] = {
      {{1, "page", "début https://x/"}, "1 page début https://x/"},
      {{2, "k\n3 lien forged", "d"}, "2 k\\n3 lien forged d"},
      {{3, "k", "a\r\nb\tc"}, "3 k a\\r\\nb\\tc"},
      {{4, "k", "back\\slash\\n"}, "4 k back\\\\slash\\\\n"},
      {{5, "k", std::string("nul\0bell", 8) + "\x07" + "del" + "\x7f"}, "5 k nul\\x00bell\\x07del\\x7f"},
      {{6, "k", "nel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9é"}, "6 k nel\\u0085ls\\u2028ps\\u2029é"},
  };
  for (const auto& c : cases) {
    const std::string line = dump_line(c.entry);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos);
  }
}

// Keys come in the order seq, kind, detail, the quote inside the detail is escaped, and an empty
// list gives "[]".
TEST(Journal, JsonFormHasKeysInOrder) {
  EXPECT_EQ(to_json_text(std::vector<JournalEntry>{{12, "lien", "x\"y"}}),
            R"([{"seq":12,"kind":"lien","detail":"x\"y"}])");
  EXPECT_EQ(to_json_text(std::vector<JournalEntry>{}), "[]");
}

}  // namespace
}  // namespace mirva::shell
