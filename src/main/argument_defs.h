// The makers of the grammar's table: positional(), flag(), option() and
// command_names() define one argument from the field of its subcommand's
// Args record that receives its value, and subcommand() gathers the
// arguments of one record. A field whose type does not fit the argument's
// form, or an argument under a subcommand whose record it does not fill,
// does not compile.
//
// For grammar.cc and the tests of these rules only; everything here is
// evaluated at compile time but the stores, which run on the parsing thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command_names.h"
#include "commands/commands.h"
#include "main/grammar.h"
#include "util/check.h"

namespace pelk::main::defs {

using commands::Commands;
using commands::CommandsRaw;

// The record and the type of the field that a member pointer names.
template <class Member>
struct FieldOf;
template <class Record, class Field>
struct FieldOf<Field Record::*> {
  using RecordType = Record;
  using Type = Field;
};
template <auto kMember>
using RecordOf = typename FieldOf<decltype(kMember)>::RecordType;
template <auto kMember>
using TypeOf = typename FieldOf<decltype(kMember)>::Type;

template <auto kMember, class T>
inline constexpr bool kStores = std::is_same_v<TypeOf<kMember>, T>;

using enum ArgumentForm;

using Text = std::string;
using OptionalText = std::optional<std::string>;
using CommandNames = std::vector<CommandsRaw>;

// Writes the value the parse found for one argument into the field
// `kMember`. A required text without a value cannot come out of the parse.
template <auto kMember>
void store(const CLI::Option& parsed, Commands& record) {
  auto* args = std::get_if<RecordOf<kMember>>(&record);
  PELK_CHECK(args != nullptr);
  auto& field = args->*kMember;
  if constexpr (kStores<kMember, bool>) {
    field = parsed.count() > 0;
  } else if constexpr (kStores<kMember, Text>) {
    PELK_CHECK(parsed.count() > 0);
    field = parsed.results().front();
  } else if constexpr (kStores<kMember, OptionalText>) {
    if (parsed.count() > 0)
      field = parsed.results().front();
  } else {
    static_assert(kStores<kMember, CommandNames>);
    // In command-line order; the parse has rejected every other word.
    for (const std::string& value : parsed.results()) {
      std::optional<CommandsRaw> name = commands::parse_command_name(value);
      PELK_CHECK(name.has_value());
      field.push_back(*name);
    }
  }
}

// Writes `word`, the value of a positional, into the field `kMember`, as
// store() writes the parse of that one word.
template <auto kMember>
void store_word(const std::string& word, Commands& record) {
  auto* args = std::get_if<RecordOf<kMember>>(&record);
  PELK_CHECK(args != nullptr);
  if constexpr (kStores<kMember, Text> || kStores<kMember, OptionalText>)
    args->*kMember = word;
  else
    PELK_UNREACHABLE();
}

// The argument definitions, one per form. The field decides what the
// argument may be: a positional fills text (required when the field cannot
// be empty), a flag a bool, an option an optional text, and --disable the
// list of subcommand names.

// The definition of the argument of `form` that fills `kMember`; what stays
// the same for every form.
template <auto kMember>
consteval ArgumentDef define(ArgumentForm form, std::string_view short_name,
                             std::string_view long_name, std::string_view value_name, bool required,
                             std::string_view help) {
  return {.form = form,
          .short_name = short_name,
          .long_name = long_name,
          .value_name = value_name,
          .required = required,
          .help = help,
          .record = commands::kCommandOf<RecordOf<kMember>>,
          .store = &store<kMember>,
          .store_word = form == kPositional ? &store_word<kMember> : nullptr};
}

template <auto kMember>
consteval ArgumentDef positional(std::string_view value_name, std::string_view help) {
  static_assert(kStores<kMember, Text> || kStores<kMember, OptionalText>,
                "a positional argument fills a text field");
  return define<kMember>(kPositional, "", "", value_name, kStores<kMember, Text>, help);
}

template <auto kMember>
consteval ArgumentDef flag(std::string_view short_name, std::string_view long_name,
                           std::string_view help) {
  static_assert(kStores<kMember, bool>, "a flag fills a bool field");
  return define<kMember>(kFlag, short_name, long_name, "", false, help);
}

template <auto kMember>
consteval ArgumentDef option(std::string_view short_name, std::string_view long_name,
                             std::string_view value_name, std::string_view help) {
  static_assert(kStores<kMember, OptionalText>, "an option fills an optional text field");
  return define<kMember>(kOption, short_name, long_name, value_name, false, help);
}

template <auto kMember>
consteval ArgumentDef command_names(std::string_view short_name, std::string_view long_name,
                                    std::string_view value_name, std::string_view help) {
  static_assert(kStores<kMember, CommandNames>, "subcommand names fill a list of CommandsRaw");
  return define<kMember>(kCommandNames, short_name, long_name, value_name, false, help);
}

// Not constexpr: reached during constant evaluation, it fails the build, and
// the compiler's message names it.
void an_argument_of_another_subcommand();

// The subcommand of the record `Args`, with its `arguments`. Every argument
// must fill a field of `Args`: one that fills another record's stops the
// compilation here.
template <class Args>
consteval SubcommandDef subcommand(std::span<const ArgumentDef> arguments) {
  for (const ArgumentDef& argument : arguments) {
    if (argument.record != commands::kCommandOf<Args>)
      an_argument_of_another_subcommand();
  }
  return {.command = commands::kCommandOf<Args>,
          .description = commands::description_of(commands::kCommandOf<Args>),
          .arguments = arguments,
          .empty_record = [] { return Commands(std::in_place_type<Args>); }};
}

}  // namespace pelk::main::defs
