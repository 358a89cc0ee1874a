/*
 * Checks how install records are read by Manifest::read_json and what install_source makes of
 * them. A shared helper turns a read into "ok" or the printed failure, so tables of JSON texts can
 * be compared with plain strings. The tables cover accepted shapes, exact messages with their
 * columns, and the values an architecture may take. Another test reads the same texts through two
 * differently constructed readers and compares the results field by field.
 */
#include "packages/install/install.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::install {
namespace {

// "ok" or the failure as the loader prints it.
std::string outcome(std::string_view text, Manifest* out = nullptr) {
  json::Reader reader(text);
  auto record = Manifest::read_json(reader);
  if (!record)
    return json::describe(record.error(), text);
  // read_json takes a single value, so finish has to check what follows it; leftover text then
  // counts as a failure here too.
  if (auto end = reader.finish(); !end)
    return json::describe(end.error(), text);
  // Written only after both checks pass, so a failed read leaves the caller's record as it was.
  if (out != nullptr)
    *out = *record;
  return "ok";
}

// The columns are part of the contract. A string of the wrong type is reported at its closing
// quote (column 13 for "yes"), an array just before its bracket (column 7), and a repeated known
// key at the end of its second name (column 22). Unknown keys such as `x` may repeat, and `Bucket`
// is one of them because names match by exact case.
TEST(InstallRecord, ShapesAndMessages) {
  const struct {
    std::string_view text;
    std::string_view result;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"bucket":"main","hold":true,"url":null,"architecture":null,"x":[1,{}],"x":2})", "ok"},
      {R"(["main",null,null,null])", "ok"},
      {R"(["main"])",
       "invalid length 1, expected struct Manifest with 4 elements at line 1 column 8"},
      {R"([])", "invalid length 0, expected struct Manifest with 4 elements at line 1 column 2"},
      {R"(["main",null,null,null,null])", "trailing characters at line 1 column 24"},
      {R"({"hold":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 13)"},
      {R"({"bucket":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"url":[]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"bucket":"a","bucket":"b"})", "duplicate field `bucket` at line 1 column 22"},
      {R"({"Bucket":"a","bucket":"b"})", "ok"},
      {R"(null)", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {R"("main")", R"(invalid type: string "main", expected struct Manifest at line 1 column 6)"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Manifest at line 1 column 3"},
      // Any architecture is accepted, but it must be well-formed JSON.
      {R"({"architecture":{"a":[1,{"b":null}]}})", "ok"},
      {R"({"architecture":[1,]})", "trailing comma at line 1 column 20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

TEST(InstallRecord, ArchitectureNeverFailsOnKind) {
  const struct {
    std::string_view value;
    // Empty is expected for null alone; other unknown values must give kUnrecognised, so absence
    // and an odd value stay distinct.
    std::optional<Architecture> architecture;
  } cases[] = {
      {R"("32bit")", Architecture::k32bit},
      {R"("64bit")", Architecture::k64bit},
      {R"("\u0036\u0034bit")", Architecture::k64bit},
      {R"(null)", std::nullopt},
      {R"("arm64")", Architecture::kUnrecognised},
      {R"("64BIT")", Architecture::kUnrecognised},
      {R"(" 64bit")", Architecture::kUnrecognised},
      {R"(64)", Architecture::kUnrecognised},
      {R"(true)", Architecture::kUnrecognised},
      {R"(["64bit"])", Architecture::kUnrecognised},
      {R"({"64bit":null})", Architecture::kUnrecognised},
  };
  for (const auto& c : cases) {
    Manifest record;
    // The value is spliced in raw, with `bucket` after it: reading "b" correctly shows that the
    // architecture value was consumed exactly to its end.
    const std::string text = R"({"architecture":)" + std::string(c.value) + R"(,"bucket":"b"})";
    // Fatal on failure, since the record would not have been filled and the comparisons below
    // would mean nothing.
    ASSERT_EQ(outcome(text, &record), "ok") << text;
    EXPECT_EQ(record.architecture, c.architecture) << text;
    EXPECT_EQ(record.bucket, "b") << text;
  }
}

TEST(InstallRecord, FieldsInArrayOrder) {
  Manifest record;
  ASSERT_EQ(outcome(R"(["extras",false,"https://x/y.json","32bit"])", &record), "ok");
  EXPECT_EQ(record.bucket, "extras");
  // An empty optional does not equal false, so this also proves that `hold` was given.
  EXPECT_EQ(record.hold, false);
  EXPECT_EQ(record.url, "https://x/y.json");
  EXPECT_EQ(record.architecture, Architecture::k32bit);
}

// The quick pass reads a record as the reader alone does, field for field;
// what it leaves (escapes, failures) the reader reads from the start.
TEST(InstallRecord, QuickPassReadsAsTheReader) {
  const std::string_view texts[] = {
      R"({"bucket":"main","hold":true,"url":"https://x/a.json","architecture":"64bit"})",
      "{\n  \"hold\" : false ,\n  \"architecture\": \"32bit\"\n}\n",
      R"({"x":{"y":[1,2.5,null,"z"]},"bucket":"b","hold":null,"architecture":{"64bit":1}})",
      R"(["extras",true,null,"arm64"])",
      R"({"bucket":"a","url":"x\u0041"})",
      R"({"bucket":"a\"b","architecture":"\u0036\u0034bit"})",
      R"({"architecture":[],"url":""})",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    Manifest quick;
    ASSERT_EQ(outcome(text, &quick), "ok");
    json::Reader reader(text, nullptr);  // as after a quick pass that failed
    auto alone = Manifest::read_json(reader);
    // The read is tested before finish is called, and a failure stops the test before `alone` is
    // dereferenced below.
    ASSERT_TRUE(alone && reader.finish());
    // Compared one by one because install::Manifest defines no equality; a new field needs its own
    // line here.
    EXPECT_EQ(quick.bucket, alone->bucket);
    EXPECT_EQ(quick.hold, alone->hold);
    EXPECT_EQ(quick.url, alone->url);
    EXPECT_EQ(quick.architecture, alone->architecture);
  }
}

TEST(InstallRecord, InstallSource) {
  // Sets just the two fields install_source looks at; `hold` and `architecture` stay empty.
  const auto record = [](std::optional<std::string> bucket, std::optional<std::string> url) {
    Manifest m;
    m.bucket = std::move(bucket);
    m.url = std::move(url);
    return m;
  };
  EXPECT_EQ(record("main", std::nullopt).install_source(), "main");
  EXPECT_EQ(record(std::nullopt, "https://x/a.json").install_source(), "https://x/a.json");
  EXPECT_EQ(record("main", "https://x/a.json").install_source(), "Unknown");
  EXPECT_EQ(record(std::nullopt, std::nullopt).install_source(), "Unknown");
  // An empty text counts as given.
  EXPECT_EQ(record("", std::nullopt).install_source(), "");
  // Presence decides, not content: both optionals hold a value, so the empty bucket does not give
  // way to "u".
  EXPECT_EQ(record("", "u").install_source(), "Unknown");
  EXPECT_EQ(Manifest{}.install_source(), "Unknown");
}

}  // namespace
}  // namespace pelk::install
