/*
 * Pins down how manifest JSON becomes a record and how text that does not fit is refused, to the
 * exact message and column. The table tests hand marked documents to check, which reads each text
 * twice, through parse and parse_version, compares the two outcomes, and then holds the whole
 * reading against the table. The small text builders keep those tables short: one completes an
 * object that already has its version, the other fills the array form with nulls. The remaining
 * tests look into the record itself: which form of a union was read, which field a key fills, and
 * how records copy, compare and print. No state is shared between tests, so they can run in any
 * order.
 */
#include "packages/manifest/manifest.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pelk::manifest {
namespace {

// Reads `text` as a whole document, as the loader does: as a Manifest, or
// for its version alone.
template <class T>
json::Expected<T> parse_as(std::string_view text) {
  json::Reader reader(text);
  auto read = T::read_json(reader);
  // A failed reading goes back as it is, so its message and position reach the caller unchanged.
  // The reader must not be finished after a failure, since the end of the text was never reached.
  if (!read)
    return read;
  // A good record is not yet a good document. For `{"version":"1"} 1` the record reads, and only
  // finish meets the second value and fails with "trailing characters". Its error is wrapped anew
  // because finish returns an Expected<void>, not an Expected<T>.
  if (auto end = reader.finish(); !end)
    return std::unexpected(end.error());
  return read;
}

json::Expected<Manifest> parse(std::string_view text) {
  return parse_as<Manifest>(text);
}
json::Expected<ManifestVersion> parse_version(std::string_view text) {
  return parse_as<ManifestVersion>(text);
}

// A case is a document with a `|` where the failure must be placed (none
// when it must read) and the message expected there. Reading only the
// version must come to the same end: the same version, or the same failure
// at the same place.
struct Case {
  std::string text;
  std::string message;  // empty: the document reads
};

// Returns void because the fatal ASSERT macros need it. A failed ASSERT leaves this function and
// drops the remaining cases of the table, while a failed EXPECT lets them run on.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string text = c.text;
    // The offset is taken before the mark is removed. It stays right afterwards, because erasing
    // the mark moves only the bytes behind it.
    const std::size_t mark = text.find('|');
    if (mark != std::string::npos)
      text.erase(mark, 1);
    auto manifest = parse(text);
    auto version = parse_version(text);
    // Compared ahead of the expected message, so a difference between the two readings is reported
    // even for a case whose own expectation is wrong. The two blocks below then compare like with
    // like: values when both read, failures when both fail.
    EXPECT_EQ(version.has_value(), manifest.has_value()) << text;
    if (manifest && version) {
      EXPECT_EQ(version->version, manifest->version) << text;
    }
    if (!manifest && !version) {
      // The described text holds message, line and column, so one comparison covers them together.
      // It also means that the reading for the version alone must name `struct Manifest` in its
      // messages, not its own type.
      EXPECT_EQ(json::describe(version.error(), text), json::describe(manifest.error(), text))
          << text;
    }
    if (c.message.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a manifest that was read.
      EXPECT_TRUE(manifest) << text << "\n  -> " << json::describe(manifest.error(), text);
      continue;
    }
    // Guards the column below: without a mark, `mark` is npos and would turn into a meaningless
    // number. A case with a message therefore needs a `|`.
    ASSERT_NE(mark, std::string::npos) << "no position mark in " << c.text;
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(json::describe(manifest.error(), text),
              c.message + " at line 1 column " + std::to_string(mark))
        << text;
  }
}

// A manifest that starts with a valid version and goes on with `rest`.
std::string with(std::string_view rest) {
  // `rest` starts with a key and brings the closing brace of the document itself. The prefix is 15
  // bytes long, so a mark at offset 10 of `rest`, as in `"bin":[1]}|`, is expected at column 25.
  // With the version already given, a missing version cannot hide the failure under test.
  return std::string(R"({"version":"1",)") + std::string(rest);
}

// Builds list elements without a comma at either end: nulls(3) is `null,null,null` and nulls(0) is
// empty. Callers write the commas that join it to its neighbours.
std::string nulls(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += i == 0 ? "null" : ",null";
  return text;
}

TEST(ManifestRecordRule, KeysNullsAndDocumentOrder) {
  // Where the mark stands shows when a failure is decided. A repeated key is marked before its
  // colon, so even the malformed `tru` behind it is not looked at. `{"homepage":5|}` lacks the
  // version too, but the wrong value is met first; the missing field is noticed only at the
  // closing brace. For `tru,` the mark comes after the comma, the byte that breaks the word.
  check({
      {R"({"version":"1.0"})", ""},
      {R"({}|)", "missing field `version`"},
      {R"({ "homepage" : "h" }| )", "missing field `version`"},
      // Keys are exact after unescaping.
      {R"({"Version":"1"}|)", "missing field `version`"},
      {R"({"\u0076ersion":"1"})", ""},
      // Unknown keys are skipped whatever they hold, repeats included, but
      // their value must be well-formed.
      {R"({"x":{"y":[1,{"z":null}]},"x":2,"version":"1"})", ""},
      {R"({"x":tru,|"version":"1"})", "expected ident"},
      // A repeated key fails when it is met, before its value is read, and
      // also when its first value was null.
      {R"({"version":"1","version"|:"2"})", "duplicate field `version`"},
      {R"({"version":"1","version"|:tru})", "duplicate field `version`"},
      {R"({"homepage":null,"homepage"|:"x","version":"1"})", "duplicate field `homepage`"},
      // null empties an optional field but not the required one.
      {R"({"homepage":null,"license":null,"architecture":null,"version":"1"})", ""},
      {R"({"version":null|})", "invalid type: null, expected a string"},
      {R"({"version":1|})", "invalid type: integer `1`, expected a string"},
      // The first failure in document order wins; the missing field comes
      // last of all.
      {R"({"homepage":5|,"version":"1","version":"2"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"1","version"|:"2","homepage":5})", "duplicate field `version`"},
      {R"({"homepage":5|})", "invalid type: integer `5`, expected a string"},
      // Not a record at all.
      {R"("app"|)", R"(invalid type: string "app", expected struct Manifest)"},
      {R"(null|)", "invalid type: null, expected struct Manifest"},
      {R"([|)", "EOF while parsing a list"},
      {R"({"version":"1"} 1|)", "trailing characters"},
  });
}

TEST(ManifestRecordRule, ArrayForm) {
  // The version sorts last of the 32 keys, so 31 nulls must come before it, and a list of 31
  // elements stops just short of it. The middle cases keep the total at 32: 9 nulls, the tested
  // value, 21 nulls and the version. A new field in the record shifts these counts, the positions
  // and the number in the messages.
  check({
      {"[" + nulls(31) + R"(,"1.0"])", ""},
      {"[]|", "invalid length 0, expected struct Manifest with 32 elements"},
      {"[" + nulls(31) + "]|", "invalid length 31, expected struct Manifest with 32 elements"},
      {"[" + nulls(31) + ",null|]", "invalid type: null, expected a string"},
      {"[" + nulls(31) + R"(,"1.0",n|ull])", "trailing characters"},
      // Elements are read with the field types in key order: the 10th is
      // the description, the 17th innosetup.
      {"[" + nulls(9) + R"(,5|,)" + nulls(21) + R"(,"1"])",
       "invalid type: integer `5`, expected a string"},
      {"[" + nulls(16) + R"(,"yes"|,)" + nulls(14) + R"(,"1"])",
       R"(invalid type: string "yes", expected a boolean)"},
  });
}

// A union's failure is placed after the value and after the innermost
// record's closing bracket when that comes next; in the array form after
// the separating comma and the blanks after it.
TEST(ManifestRecordRule, UnionFailurePositions) {
  // The license fails for want of its identifier. In the first case the next byte after the value
  // is the record's `}`, so it is counted in; in the second a comma follows, and the position
  // stays right behind the value. In the array case 18 nulls make the license the 19th element,
  // and the position moves past both the comma and the blank.
  check({
      {R"({"version":"1","license":{"url":"x"}}|)",
       "data did not match any variant of untagged enum PackageLicense"},
      {R"({"license":{"url":"x"}|,"version":"1"})",
       "data did not match any variant of untagged enum PackageLicense"},
      {R"({"version":"1","license":{"url":"x"}  }|)",
       "data did not match any variant of untagged enum PackageLicense"},
      {"[" + nulls(18) + R"(,{"url":"x"}, |)" + nulls(12) + R"(,"1"])",
       "data did not match any variant of untagged enum PackageLicense"},
      {"[" + nulls(31) + R"(,"1",{|"url":"x"}])", "trailing characters"},
      // Inside a nested record the nested record's bracket is taken.
      {with(R"("autoupdate":{"hash":{"type":"sha384"}}|})"),
       "data did not match any variant of untagged enum HashExtractionOrArrayOfHashExtractions"},
  });
}

TEST(ManifestUnions, MessagesAndSyntaxErrors) {
  const std::string kList =
      "data did not match any variant of untagged enum StringOrArrayOfStrings";
  const std::string kBin =
      "data did not match any variant of untagged enum "
      "StringOrArrayOfStringsOrAnArrayOfArrayOfStrings";
  const std::string kLicense = "data did not match any variant of untagged enum PackageLicense";
  const std::string kCheckver = "data did not match any variant of untagged enum Checkver";
  const std::string kHash =
      "data did not match any variant of untagged enum HashExtractionOrArrayOfHashExtractions";
  // A failure inside one form of a union is not reported in its own words: a repeated `identifier`
  // gives the license message, not "duplicate field", and a bad sourceforge value gives the
  // Checkver message. Broken syntax is the exception and wins even when a wrong type comes
  // earlier, as in `{"url":5,"x":tru}`. The array `["MIT"]` fails while `["MIT","x"]` reads,
  // because the array form needs both license fields.
  check({
      {with(R"("bin":"a"})"), ""},
      {with(R"("bin":["a",["b","c"]]})"), ""},
      {with(R"("bin":[1]}|)"), kBin},
      {with(R"("bin":[null]}|)"), kBin},
      {with(R"("bin":[["a",1]]}|)"), kBin},
      {with(R"("bin":[[["a"]]]}|)"), kBin},
      {with(R"("notes":[]})"), ""},
      {with(R"("notes":["a",null]}|)"), kList},
      {with(R"("notes":{}}|)"), kList},
      {with(R"("notes":true}|)"), kList},
      {with(R"("license":"MIT"})"), ""},
      {with(R"("license":{"identifier":"MIT"}})"), ""},
      {with(R"("license":{"identifier":"MIT","extra":[1,{"a":null}]}})"), ""},
      {with(R"("license":["MIT","x"]})"), ""},
      {with(R"("license":{"url":"x"}}|)"), kLicense},
      {with(R"("license":{"identifier":"a","identifier":"b"}}|)"), kLicense},
      {with(R"("license":{"identifier":"MIT","url":5}}|)"), kLicense},
      {with(R"("license":["MIT"]}|)"), kLicense},
      {with(R"("license":null})"), ""},
      // A malformed value fails with the reader's error before any variant
      // is tried, a string one included.
      {with(R"("license":{"identifier":tru}|})"), "expected ident"},
      {with(R"("bin":["a",]|})"), "trailing comma"},
      {with(R"("bin":"\ud800\u0041|"})"), "lone leading surrogate in hex escape"},
      // Also when every variant fails on the value before its syntax error.
      {with(R"("license":{"url":5,"x":tru}|})"), "expected ident"},
      {with(R"("bin":[1,["a",]|]})"), "trailing comma"},
      {with(R"("autoupdate":{"hash":[{"type":"sha3"},{"url":}|]}})"), "expected value"},
      // Checkver and its sourceforge form.
      {with(R"("checkver":"v"})"), ""},
      {with(R"("checkver":{"github":"x","re":"a","regex":"b","jp":"c","jsonpath":"d"}})"), ""},
      {with(R"("checkver":{"reverse":"true"}}|)"), kCheckver},
      {with(R"("checkver":{"sourceforge":"demo"}})"), ""},
      {with(R"("checkver":{"sourceforge":{"project":"p","path":"q"}}})"), ""},
      {with(R"("checkver":{"sourceforge":1}}|)"), kCheckver},
      {with(R"("checkver":{"script":["a",1]}}|)"), kCheckver},
      {with(R"("checkver":5}|)"), kCheckver},
      // The hash extraction of autoupdate.
      {with(R"("autoupdate":{"hash":"h"}})"), ""},
      {with(R"("autoupdate":{"hash":{"url":"u","regex":"r"}}})"), ""},
      {with(R"("autoupdate":{"hash":[{"url":"u"},{"jp":"$.x","mode":"json"}]}})"), ""},
      {with(R"("autoupdate":{"hash":[]}})"), ""},
      {with(R"("autoupdate":{"hash":[{"url":"u"},{"type":"sha3"}]}|})"), kHash},
      {with(R"("autoupdate":{"hash":[{"url":"u"},"h"]}|})"), kHash},
      {with(R"("autoupdate":{"hash":{"url":"u","url":"v"}}|})"), kHash},
      {with(R"("autoupdate":{"license":{"url":"x"}}|})"),
       "data did not match any variant of untagged enum AutoupdateLicense"},
      {with(R"("autoupdate":{"license":"MIT"}})"), ""},
  });
}

TEST(ManifestUnions, EnumerationsInsideHashExtraction) {
  const std::string kHash =
      "data did not match any variant of untagged enum HashExtractionOrArrayOfHashExtractions";
  // Completes a hash extraction that already has a url. The three closing braces end the hash, the
  // autoupdate block and the manifest, in that order.
  const auto hash = [](std::string_view value) {
    return with(R"("autoupdate":{"hash":{"url":"u",)" + std::string(value) + "}}}");
  };
  // The same document with the mark after the second brace: the hash belongs to the autoupdate
  // record, so that record's bracket is counted and the manifest's is not.
  const auto fails = [&](std::string_view value) {
    return with(R"("autoupdate":{"hash":{"url":"u",)" + std::string(value) + "}}|}");
  };
  // Enumeration names match in exact case, so `SHA256` fails where `sha256` would read. A mode may
  // also be an object with exactly one known name whose value is null. No key, two keys, an
  // unknown name or another value under the name is a failure, which shows up as that of the whole
  // hash.
  check({
      {hash(R"("type":"md5")"), ""},
      {hash(R"("type":"sha512")"), ""},
      {hash(R"("type":null)"), ""},
      {hash(R"("mode":"sourceforge")"), ""},
      {hash(R"("mode":{"extract":null})"), ""},
      {hash(R"("mode":{ "xpath" : null })"), ""},
      {fails(R"("type":"sha384")"), kHash},
      {fails(R"("type":"SHA256")"), kHash},
      {fails(R"("type":1)"), kHash},
      {fails(R"("type":["md5"])"), kHash},
      {fails(R"("mode":{"extract":1})"), kHash},
      {fails(R"("mode":{"extract":{}})"), kHash},
      {fails(R"("mode":{})"), kHash},
      {fails(R"("mode":{"extract":null,"json":null})"), kHash},
      {fails(R"("mode":{"unpack":null})"), kHash},
  });
}

TEST(ManifestUnions, RememberTheVariantRead) {
  auto m = parse(R"({"version":"1",
      "bin":["a",["b","c"]], "persist":"data", "notes":[], "depends":null,
      "license":{"identifier":"MIT"}, "checkver":{"sourceforge":{"project":"p"}},
      "autoupdate":{"hash":[{"mode":{"extract":null},"type":"sha256"}],
                    "architecture":{"64bit":{"hash":{"url":"u"}},"32bit":{"hash":"h"}},
                    "license":"\u004dIT"}})");
  ASSERT_TRUE(m) << m.error().message;
  using Element = StringOrArrayOfStringsElement;
  // The two elements keep their own forms: `"a"` stays a string and `["b","c"]` a list inside the
  // outer list. Comparing the whole variant checks the form as well as the content, so a string
  // read as a list of one would fail here.
  EXPECT_EQ(m->bin->value,
            (decltype(m->bin->value){std::vector<Element>{{"a"}, {StringList{"b", "c"}}}}));
  EXPECT_EQ(m->persist->value, (decltype(m->persist->value){std::string("data")}));
  ASSERT_TRUE(m->notes.has_value());
  EXPECT_EQ(m->notes->value, (decltype(m->notes->value){StringList{}}));
  EXPECT_FALSE(m->depends.has_value());
  EXPECT_EQ(m->license, (PackageLicense{License{"MIT", std::nullopt}}));
  // Index 0 is the object form. The check comes first because std::get on another form throws.
  ASSERT_TRUE(m->checkver && m->checkver->value.index() == 0);
  // The project is the second member of the class; the first was not in the text and must stay
  // empty.
  EXPECT_EQ(std::get<CheckverClass>(m->checkver->value).sourceforge,
            (SourceforgeUnion{SourceforgeClass{std::nullopt, "p"}}));
  const Autoupdate& autoupdate = *m->autoupdate;
  // Only the fields given in the text are set here, so the equality below also proves that the
  // others were left as a fresh HashExtraction has them. The object `{"extract":null}` must give
  // the plain enumeration value.
  HashExtraction extract;
  extract.mode = HashMode::kExtract;
  extract.type = HashType::kSha256;
  EXPECT_EQ(autoupdate.hash->value,
            (decltype(autoupdate.hash->value){std::vector<HashExtraction>{extract}}));
  HashExtraction by_url;
  by_url.url = "u";
  // Here a single extraction stands without a list around it and must be kept as such, not as a
  // list of one. The 32bit block beside it holds the plain string form.
  EXPECT_EQ(autoupdate.architecture->x64->hash->value, (decltype(autoupdate.hash->value){by_url}));
  EXPECT_EQ(autoupdate.architecture->x32->hash->value,
            (decltype(autoupdate.hash->value){std::string("h")}));
  EXPECT_FALSE(autoupdate.architecture->arm64.has_value());
  EXPECT_EQ(autoupdate.license, (AutoupdateLicense{std::string("MIT")}));
}

TEST(ManifestRecords, WrongTypesAndShortArrays) {
  // Unlike unions, records report the failure of the inner value itself. A short array is marked
  // after its closing bracket, a wrong scalar after the value, and a list or object found where a
  // plain value belongs before its opening bracket. Suggest has no fields: `[]` is therefore
  // complete, `[1]` is too long, and in an object each key is skipped as unknown. The same key can
  // have different types by level: `_comment` takes a list at the top but only a string in an
  // installer.
  check({
      // Architecture blocks.
      {with(R"("architecture":1|})"), "invalid type: integer `1`, expected struct Architecture"},
      {with(R"("architecture":[]|})"),
       "invalid length 0, expected struct Architecture with 3 elements"},
      {with(R"("architecture":{"64bit":[]|}})"),
       "invalid length 0, expected struct The32BitClass with 15 elements"},
      {with(R"("architecture":{"64bit":"x"|}})"),
       R"(invalid type: string "x", expected struct The32BitClass)"},
      {with(R"("architecture":{"64bit":{},"64bit"|:{}}})"), "duplicate field `64bit`"},
      {with(R"("architecture":{"x86":5,"64bit":{"version":[1,{}],"license":7}}})"), ""},
      {with(R"("architecture":{"32bit":{"checkver":{"re":"a","re":"b"}}|}})"),
       "data did not match any variant of untagged enum Checkver"},
      // Installers.
      {with(R"("installer":"setup.exe"|})"),
       R"(invalid type: string "setup.exe", expected struct Installer)"},
      {with(R"("installer":[]|})"), "invalid length 0, expected struct Installer with 5 elements"},
      {with(R"("installer":{"keep":"yes"|}})"),
       R"(invalid type: string "yes", expected a boolean)"},
      {with(R"("installer":{"_comment":|[]}})"), "invalid type: sequence, expected a string"},
      {with(R"("_comment":[],"##":["a","b"]})"), ""},
      {with(R"("installer":{"_comment":"c","args":["a"],"file":"f","keep":true,"script":"s"}})"),
       ""},
      {with(R"("uninstaller":[null,null]|})"),
       "invalid length 2, expected struct Uninstaller with 3 elements"},
      {with(R"("uninstaller":true|})"),
       "invalid type: boolean `true`, expected struct Uninstaller"},
      // Leaf records of the top level.
      {with(R"("psmodule":[]|})"), "invalid length 0, expected struct Psmodule with 1 element"},
      {with(R"("psmodule":["m"]})"), ""},
      {with(R"("psmodule":1|})"), "invalid type: integer `1`, expected struct Psmodule"},
      {with(R"("suggest":{"a":{"b":[1,"x"]},"c":null}})"), ""},
      {with(R"("suggest":[]})"), ""},
      {with(R"("suggest":"app"|})"), R"(invalid type: string "app", expected struct Suggest)"},
      {with(R"("suggest":[1|]})"), "trailing characters"},
      {with(R"("suggest":{"a":[1,}|}})"), "expected value"},
      // Autoupdate blocks.
      {with(R"("autoupdate":1|})"), "invalid type: integer `1`, expected struct Autoupdate"},
      {with(R"("autoupdate":[]|})"),
       "invalid length 0, expected struct Autoupdate with 13 elements"},
      {with(R"("autoupdate":{"architecture":[]|}})"),
       "invalid length 0, expected struct AutoupdateArchitecture with 3 elements"},
      {with(R"("autoupdate":{"architecture":{"arm64":"x"|}}})"),
       R"(invalid type: string "x", expected struct AutoupdateArch)"},
      {with(R"("autoupdate":{"architecture":{"arm64":[]|}}})"),
       "invalid length 0, expected struct AutoupdateArch with 8 elements"},
      {with(R"("autoupdate":{"installer":[]|}})"),
       "invalid length 0, expected struct AutoupdateInstaller with 1 element"},
      {with(R"("autoupdate":{"installer":"f"|}})"),
       R"(invalid type: string "f", expected struct AutoupdateInstaller)"},
      {with(R"("autoupdate":{"installer":{"file":"f","script":[1]}}})"), ""},
      {with(R"("autoupdate":{"architecture":{"64bit":{"installer":[]|}}}})"),
       "invalid length 0, expected struct PurpleInstaller with 1 element"},
      {with(R"("autoupdate":{"architecture":{"64bit":{"installer":5|}}}})"),
       "invalid type: integer `5`, expected struct PurpleInstaller"},
      {with(R"("autoupdate":{"psmodule":[]|}})"),
       "invalid length 0, expected struct AutoupdatePsmodule with 1 element"},
      {with(R"("autoupdate":{"psmodule":{"name":1|}}})"),
       "invalid type: integer `1`, expected a string"},
      // Plain field types.
      {with(R"("innosetup":"true"|})"), R"(invalid type: string "true", expected a boolean)"},
      {with(R"("innosetup":|[]})"), "invalid type: sequence, expected a boolean"},
      {with(R"("shortcuts":[["a.exe","A"],[]]})"), ""},
      {with(R"("shortcuts":["app.exe"|]})"),
       R"(invalid type: string "app.exe", expected a sequence)"},
      {with(R"("shortcuts":"app.exe"|})"),
       R"(invalid type: string "app.exe", expected a sequence)"},
      {with(R"("shortcuts":[[null|]]})"), "invalid type: null, expected a string"},
      {with(R"("$schema":|["x"]})"), "invalid type: sequence, expected a string"},
      {with(R"("cookie":"c"|})"), R"(invalid type: string "c", expected a map)"},
      {with(R"("env_set":{"a":"b"},"depends":"d","notes":["n"],"bin":"b"})"), ""},
      {with(R"("cookie":"c"|})"), R"(invalid type: string "c", expected a map)"},
      {with(R"("env_set":{"A":1,"B":[true,{"c":null}],"C":null}})"), ""},
      {with(R"("env_set":{"A":1,"B":[tru]|}})"), "expected ident"},
  });
}

TEST(ManifestRecords, FoundTexts) {
  // The message quotes what was found. 18446744073709551615 is the largest unsigned 64-bit number
  // and must still be shown as an integer with its digits intact. A string is shown with its
  // quotes, backslashes and newline escaped. Maps and sequences are named without their content.
  check({
      {with(R"("homepage":true|})"), "invalid type: boolean `true`, expected a string"},
      {with(R"("homepage":false|})"), "invalid type: boolean `false`, expected a string"},
      {with(R"("homepage":-7|})"), "invalid type: integer `-7`, expected a string"},
      {with(R"("homepage":18446744073709551615|})"),
       "invalid type: integer `18446744073709551615`, expected a string"},
      {with(R"("homepage":1.5|})"), "invalid type: floating point `1.5`, expected a string"},
      {with(R"("innosetup":"a\"b\\c\n"|})"),
       R"(invalid type: string "a\"b\\c\n", expected a boolean)"},
      {with(R"("homepage":|{}})"), "invalid type: map, expected a string"},
      {with(R"("description":|[]})"), "invalid type: sequence, expected a string"},
  });
}

TEST(ManifestRecords, FreeFormObjectsKeepEveryValue) {
  // A free-form object follows other rules than a record: the repeated `b` is no failure, and its
  // later value replaces the 1.
  auto m = parse(R"({"version":"1","cookie":{"a":null,"b":1,"b":{"x":[true]}},"env_set":{}})");
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_TRUE(m->cookie.has_value());
  // Two entries remain from three members, because both `b` members share one entry while the null
  // `a` still counts.
  ASSERT_EQ(m->cookie->size(), 2u);
  // A null is kept as an entry without a value, so a key set to null differs from a key that is
  // absent.
  EXPECT_EQ(m->cookie->at("a"), std::nullopt);
  EXPECT_EQ(m->cookie->at("b"), (json::Value{json::Object{{"x", {json::Array{{true}}}}}}));
  // An empty object gives a present but empty map, unlike a missing or null `env_set`, which
  // leaves the field empty.
  ASSERT_TRUE(m->env_set.has_value());
  EXPECT_TRUE(m->env_set->empty());
}

// Every key lands in its own field.
TEST(ManifestRecords, EveryKeyOfTheManifest) {
  // The values differ from one another, so two keys wired to each other's fields would show up
  // below. A key added to the record needs a value here, a check below and its place in the array
  // form.
  auto m = parse(R"({
    "##": "c1", "$schema": "s", "_comment": ["c2"],
    "architecture": {"arm64": {"url": "a"}}, "autoupdate": {"url": "au"},
    "bin": "b.exe", "checkver": "cv", "cookie": {"k": "v"}, "depends": "d",
    "description": "desc", "env_add_path": "p", "env_set": {"E": "1"},
    "extract_dir": "ed", "extract_to": "et", "hash": "h", "homepage": "hp",
    "innosetup": true, "installer": {"file": "i"}, "license": "L", "msi": "m",
    "notes": "n", "persist": "ps", "post_install": "poi", "post_uninstall": "pou",
    "pre_install": "pri", "pre_uninstall": "pru", "psmodule": {"name": "pm"},
    "shortcuts": [["s.exe", "S"]], "suggest": {"x": "y"}, "uninstaller": {"file": "u"},
    "url": "url", "version": "9"})");
  ASSERT_TRUE(m) << m.error().message;
  // Gives the string form of a field, or a marker that none of the values equals when the field is
  // empty. A value read as a list makes std::get throw, which fails the test as well.
  const auto text = [](const std::optional<StringOrArrayOfStrings>& v) {
    return v ? std::get<std::string>(v->value) : std::string("<empty>");
  };
  EXPECT_EQ(text(m->comment_lines), "c1");
  EXPECT_EQ(m->schema, "s");
  EXPECT_EQ(m->comment->value, (decltype(m->comment->value){StringList{"c2"}}));
  EXPECT_EQ(text(m->architecture->arm64->url), "a");
  EXPECT_EQ(text(m->autoupdate->url), "au");
  EXPECT_EQ(std::get<std::string>(m->bin->value), "b.exe");
  EXPECT_EQ(std::get<std::string>(m->checkver->value), "cv");
  EXPECT_EQ(m->cookie->at("k"), json::Value{std::string("v")});
  EXPECT_EQ(text(m->depends), "d");
  EXPECT_EQ(m->description, "desc");
  EXPECT_EQ(text(m->env_add_path), "p");
  EXPECT_EQ(m->env_set->at("E"), json::Value{std::string("1")});
  EXPECT_EQ(text(m->extract_dir), "ed");
  EXPECT_EQ(text(m->extract_to), "et");
  EXPECT_EQ(text(m->hash), "h");
  EXPECT_EQ(m->homepage, "hp");
  EXPECT_EQ(m->innosetup, true);
  EXPECT_EQ(m->installer->file, "i");
  EXPECT_EQ(to_text(*m->license), "L");
  EXPECT_EQ(text(m->msi), "m");
  EXPECT_EQ(text(m->notes), "n");
  EXPECT_EQ(std::get<std::string>(m->persist->value), "ps");
  EXPECT_EQ(text(m->post_install), "poi");
  EXPECT_EQ(text(m->post_uninstall), "pou");
  EXPECT_EQ(text(m->pre_install), "pri");
  EXPECT_EQ(text(m->pre_uninstall), "pru");
  EXPECT_EQ(m->psmodule->name, "pm");
  EXPECT_EQ(m->shortcuts, (std::vector<StringList>{{"s.exe", "S"}}));
  // Suggest keeps nothing of its content, so its presence is what can be checked.
  EXPECT_TRUE(m->suggest.has_value());
  EXPECT_EQ(m->uninstaller->file, "u");
  EXPECT_EQ(text(m->url), "url");
  EXPECT_EQ(m->version, "9");

  // The same values in the array form give the same record.
  auto array = parse(R"(["c1","s",["c2"],{"arm64":{"url":"a"}},{"url":"au"},"b.exe","cv",
    {"k":"v"},"d","desc","p",{"E":"1"},"ed","et","h","hp",true,{"file":"i"},"L","m","n","ps",
    "poi","pou","pri","pru",{"name":"pm"},[["s.exe","S"]],{"x":"y"},{"file":"u"},"url","9"])");
  ASSERT_TRUE(array) << array.error().message;
  // The fields of the object form were checked one by one above, so a single equality carries
  // those checks over to the array form. It fails if two fields change places in the declared
  // order.
  EXPECT_EQ(*array, *m);
}

TEST(ManifestRecords, OnlyVersionGivesAnOtherwiseEmptyManifest) {
  auto m = parse(R"({"version":"1.0"})");
  ASSERT_TRUE(m);
  // Compared with a default-made Manifest that has just its version set, so a field that reading
  // fills without its key being in the text breaks the equality.
  Manifest expected;
  expected.version = "1.0";
  EXPECT_EQ(*m, expected);
}

// The heap-held blocks copy deeply and compare by value.
TEST(ManifestRecords, CopiesAreIndependent) {
  auto original = parse(R"({"version":"1","architecture":{"64bit":{"url":"a"}}})");
  ASSERT_TRUE(original);
  Manifest copy = *original;
  EXPECT_EQ(copy, *original);
  // Writes through the copy's block. If the copy shared it with the original, both would change,
  // and the two checks that follow would fail.
  copy.architecture->x64->url = StringOrArrayOfStrings{"b"};
  EXPECT_NE(copy, *original);
  EXPECT_EQ(std::get<std::string>(original->architecture->x64->url->value), "a");
  // Now one side has the block and the other does not; comparing them must give unequal without
  // reading the missing block.
  copy.architecture->x64.reset();
  EXPECT_NE(copy, *original);
  // Assigns over a block that was just emptied, so the assignment has to create it again rather
  // than overwrite one that is there.
  copy = *original;
  EXPECT_EQ(copy, *original);
}

TEST(PackageLicenseText, StringOrIdentifierWithUrl) {
  // The url is added in parentheses when it is present, even if it is empty: `Freeware` with an
  // empty url gives `Freeware ()`, while `MIT` with no url gives just `MIT`. The plain string form
  // is returned unchanged, an empty one included.
  const struct {
    PackageLicense license;
    std::string_view text;
  } cases[] = {
      {{std::string("GPL-3.0-only")}, "GPL-3.0-only"},
      {{std::string("")}, ""},
      {{License{"MIT", "LICENSE.txt"}}, "MIT (LICENSE.txt)"},
      {{License{"MIT", std::nullopt}}, "MIT"},
      {{License{"Freeware", ""}}, "Freeware ()"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_text(c.license), c.text);
}

}  // namespace
}  // namespace pelk::manifest
