#include "packages/record.h"

#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::packages {
namespace {

// Keys about the lengths where a key's words change: one word, two words,
// 15 bytes (the last that leaves room for the length), 16 and more. The
// hash takes the second word only where two keys share the first and their
// length, as two of the first table do.
constexpr std::array<std::string_view, 8> kShared = {
    "a",
    "url",
    "extract_dir",
    "extract_dix",
    "fifteen_bytes_k",
    "sixteen_bytes_ke",
    "eight8",
    "a_key_of_twenty_one_b",
};
constexpr std::array<std::string_view, 6> kApart = {
    "a", "url", "fifteen_bytes_k", "sixteen_bytes_ke", "eight8", "a_key_of_twenty_one_b",
};
static_assert(detail::KeyTable<8>{kShared}.find("extract_dix") == 3);

// The index of `key` by both finds: on a copy of it alone, and in a text that
// goes on after it (as a key lies in a document).
template <std::size_t N>
void expect_found(const detail::KeyTable<N>& table, std::string_view key, int index) {
  SCOPED_TRACE(std::string(key));
  EXPECT_EQ(table.find(std::string(key)), index);
  const std::string text = std::string(key) + "\":\"\"}                ";
  EXPECT_EQ(table.find(std::string_view(text.data(), key.size()), text.size()), index);
}

template <const auto& keys>
void expect_keys_alone() {
  static constexpr detail::KeyTable<keys.size()> table{keys};
  for (std::size_t i = 0; i < keys.size(); ++i)
    expect_found(table, keys[i], static_cast<int>(i));
  for (const std::string_view other :
       {std::string_view(""), std::string_view("b"), std::string_view("ur"),
        std::string_view("urlx"), std::string_view("url\0", 4), std::string_view("extract_di"),
        std::string_view("extract_dit"), std::string_view("fifteen_bytes_K"),
        std::string_view("sixteen_bytes_k"), std::string_view("sixteen_bytes_kX"),
        // Alike but for a bit that the length, put over the 16th byte, hides.
        std::string_view("sixteen_bytes_ku"), std::string_view("sixteen_bytes_ke!"),
        std::string_view("eight8\0\0", 8), std::string_view("a_key_of_twenty_one_c"),
        std::string_view("a_key_of_twenty_one_"), std::string_view("a_key_of_twenty_one_bb")}) {
    expect_found(table, other, -1);
  }
}

TEST(KeyTable, FindsEachKeyAndNothingElse) {
  expect_keys_alone<kShared>();
  expect_keys_alone<kApart>();
}

}  // namespace
}  // namespace pelk::packages
