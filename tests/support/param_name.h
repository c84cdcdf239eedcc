#pragma once
// Names for the cases of parameterized suites: the same at every run and
// readable in ctest's list, unlike gtest's default dump of the case's bytes.
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace mirva::testing_support {

// "<index>_<text>", where every character of `text` outside [A-Za-z0-9]
// becomes '_' and the text is cut to 48 characters. The index keeps two cases
// whose texts read alike apart.
inline std::string readable_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index) + "_";
  for (char c : text.substr(0, 48)) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
  }
  return name;
}

// The generator for INSTANTIATE_TEST_SUITE_P, naming each case by `field`.
template <auto Field>
struct NameBy {
  template <class Info>
  std::string operator()(const Info& info) const {
    return readable_name(info.index, std::string_view(info.param.*Field));
  }
};

}  // namespace mirva::testing_support
