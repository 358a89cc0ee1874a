/*
 * Tests the Windows half of the platform layer against a second source of truth where one exists:
 * the C runtime's own argument split, CommandLineToArgvW, or the same read done by another route.
 * Tests that touch the disk work in a TempTree, whose remover goes through verbatim paths because
 * some trees hold names or lengths that plain paths cannot express. The small helpers at the top
 * create and delete such entries, and under_wine lets a test step aside where Wine behaves
 * differently. ASSERT guards what the following lines dereference or index, while EXPECT is used
 * where the test can go on.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "support/temp_tree.h"

namespace pelk::platform {
namespace {

namespace fs = std::filesystem;

// Removes a tree given by its verbatim path, which may be longer than plain
// paths allow.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  // A failed search skips the loop, and the directory's own removal is still tried. That removal
  // comes last because RemoveDirectoryW takes empty directories only.
  HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// The remover of temporary trees whose names plain paths cannot spell.
void remove_verbatim_tree(const fs::path& root) {
  // The prefix turns off path normalisation, so root has to be absolute and written with
  // backslashes: C:\t becomes \\?\C:\t.
  remove_tree(L"\\\\?\\" + root.native());
}

using test_support::TempTree;

// Replaces an existing file; the parent directory must be there already. Nothing is reported from
// here, so a failed write shows up in the caller's later checks.
void write_file(const fs::path& path, std::string_view content) {
  // Binary mode keeps "\n" as one byte. In text mode the runtime would write "\r\n", and the tests
  // that compare bytes or sizes would fail.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Creates a directory by its verbatim name, which plain paths cannot always
// spell.
void create_verbatim_dir(const std::wstring& verbatim) {
  // A fatal assertion in a helper returns from the helper only, so the calling test runs on after
  // a failure. CreateDirectoryW makes just the last component and fails if it exists, which is why
  // deep trees are built one level at a time.
  ASSERT_TRUE(::CreateDirectoryW(verbatim.c_str(), nullptr)) << ::GetLastError();
}

// Wine's ntdll exports wine_get_version and the one of Windows does not. ntdll is loaded in every
// process, so its handle can be had without loading anything.
bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Expects an absolute drive path without the prefix. A path that already has it would get it
// twice, so callers pass a canonical path that came back in plain form.
std::wstring verbatim(const fs::path& plain) {
  return L"\\\\?\\" + plain.native();
}

TEST(JoinPiece, KeepsTheSlashExceptUnderAVerbatimPath) {
  // The native text is compared, so that the kind of separator counts and not just the components.
  EXPECT_EQ(join_piece(Path(L"C:\\scoop\\apps\\git"), "current/install.json").native(),
            L"C:\\scoop\\apps\\git\\current/install.json");
  // Under \\?\ a slash is an ordinary character of a name, not a separator.
  EXPECT_EQ(join_piece(Path(L"\\\\?\\UNC\\srv\\share\\apps\\git"), "current/install.json").native(),
            L"\\\\?\\UNC\\srv\\share\\apps\\git\\current\\install.json");
}

TEST(Names, FileNamesConvertLossilyAndCompareCodeUnitForCodeUnit) {
  // 0xDC00 is a low surrogate with no high one before it: NTFS accepts it in a name, but it has no
  // UTF-8 form.
  const Path lone(std::wstring{L'C', L':', L'\\', L'a', wchar_t(0xDC00), L'b'});
  // EF BF BD is U+FFFD in UTF-8. The literal is split because "b" is a hex digit and would
  // otherwise be read as part of the \xBD escape.
  EXPECT_EQ(file_name_text(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_text(lone),
            "C:\\a\xEF\xBF\xBD"
            "b");

  const Path::string_type scoop = L"scoop";
  EXPECT_TRUE(native_equals(scoop, "scoop"));
  EXPECT_FALSE(native_equals(scoop, "Scoop"));
  // A name that is only a prefix of the other is not equal, so the lengths have to agree as well.
  EXPECT_FALSE(native_equals(scoop, "scoo"));
  // Case counts here, although Windows file lookups usually ignore it.
  EXPECT_FALSE(native_equals(L"Scoop", "scoop"));
  // Text that is not UTF-8 equals no name, not even its lossy form.
  EXPECT_FALSE(native_equals(L"scoop\uFFFD", "scoop\xFF"));
  // Precomposed and decomposed forms are different names.
  EXPECT_TRUE(native_equals(L"\u00e9", "\xC3\xA9"));
  EXPECT_FALSE(native_equals(L"e\u0301", "\xC3\xA9"));
}

TEST(Arguments, ComeFromTheWideCommandLine) {
  // The narrow argv is ignored: the words are those of GetCommandLineW.
  const auto args = arguments(0, nullptr);
  // The streamed text is evaluated only when the assertion fails, which is just when invalid holds
  // a value to dereference. The error().message operands in the later tests rely on the same rule.
  ASSERT_FALSE(args.invalid.has_value()) << args.invalid->message;
  // __argc and __argv are the C runtime's own split of this process's command line and serve as
  // the expected answer. The count must match before the loop indexes words by it.
  ASSERT_EQ(args.words.size(), static_cast<std::size_t>(__argc));
  // The program name is checked by its ending only, so the test binary has to keep this file name;
  // the loop starts at 1.
  EXPECT_TRUE(args.words.front().ends_with("pelk_tests.exe")) << args.words.front();
  for (int i = 1; i < __argc; ++i)
    EXPECT_EQ(args.words[static_cast<std::size_t>(i)], __argv[i]);
}

// CommandLineToArgvW, loaded from shell32 here: pelk.exe imports no shell32.
std::vector<std::wstring> shell_words(const std::wstring& line) {
  using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  const HMODULE shell32 = ::LoadLibraryW(L"shell32.dll");
  EXPECT_NE(shell32, nullptr);
  // The detour through void (*)() is the usual way to cast between unrelated function pointer
  // types without a compiler warning.
  const auto split = reinterpret_cast<Split>(
      reinterpret_cast<void (*)()>(::GetProcAddress(shell32, "CommandLineToArgvW")));
  int count = 0;
  wchar_t** words = split(line.c_str(), &count);
  // The words lie in one block owned by the system call, so they are copied out before the single
  // LocalFree releases both the array and its strings.
  std::vector<std::wstring> result(words, words + count);
  ::LocalFree(words);
  return result;
}

TEST(SplitCommandLine, TheCRuntimesRulesBesideCommandLineToArgvW) {
  // The words by the C runtime's rules, and where CommandLineToArgvW splits
  // otherwise, its words: only two quotes in a row inside a quoted part
  // (one literal quote there, which stays quoted; CommandLineToArgvW ends
  // the quoted part after a third), and a program name quoted in part.
  using Words = std::vector<std::wstring>;
  struct Case {
    std::wstring line;
    Words words;
    // Left empty where both splitters agree; the loop then expects words from CommandLineToArgvW
    // too.
    std::optional<Words> shell = std::nullopt;
  };
  // Before a quote, backslashes count in pairs: 2n of them give n and the quote opens or closes a
  // part, 2n+1 give n and a literal quote. So a\\"b c" has two, giving one backslash and an
  // opening quote: a\b c. In a\\\"b there are three, giving one backslash and a literal quote:
  // a\"b. The program name follows a simpler rule without escapes, and a line that starts with
  // blanks has an empty one.
  const Case cases[] = {
      {L"pelk.exe search git", {L"pelk.exe", L"search", L"git"}},
      {L"\"C:\\Program Files\\pelk.exe\" list", {L"C:\\Program Files\\pelk.exe", L"list"}},
      {L"C:\\tools\\pelk.exe\t a\t\tb  ", {L"C:\\tools\\pelk.exe", L"a", L"b"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\"b c\"d", {L"p", L"ab cd"}},
      {L"p \"\" \"\"", {L"p", L"", L""}},
      {L"p a\"\"b", {L"p", L"ab"}},
      {L"p \"unclosed  part", {L"p", L"unclosed  part"}},
      // Backslashes are plain unless a quote follows them.
      {L"p a\\b a\\\\b \\\\server\\share\\", {L"p", L"a\\b", L"a\\\\b", L"\\\\server\\share\\"}},
      {L"p a\\\"b", {L"p", L"a\"b"}},
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"C:\\dir\\\\\" next", {L"p", L"C:\\dir\\", L"next"}},
      {L"p \"C:\\dir\\\" next", {L"p", L"C:\\dir\" next"}},
      // A program name with backslashes before a quote keeps them.
      {L"\"C:\\a b\\\" x", {L"C:\\a b\\", L"x"}},
      {L"  p a", {L"", L"p", L"a"}},
      // Two quotes in a row inside a quoted part.
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p \"\"\"\"", {L"p", L"\""}},
      {L"p \"a\"\"b c\"", {L"p", L"a\"b c"}, Words{L"p", L"a\"b", L"c"}},
      {L"p \"\"\"a b\"\"\"", {L"p", L"\"a b\""}, Words{L"p", L"\"a", L"b\""}},
      {L"\"C:\\a b\"c d", {L"C:\\a bc", L"d"}, Words{L"C:\\a b", L"c", L"d"}},
  };
  for (const Case& c : cases) {
    // The same two checks run for all rows, so the trace tells which line failed.
    SCOPED_TRACE(native_text(c.line));
    EXPECT_EQ(windows::split_command_line(c.line), c.words);
    EXPECT_EQ(shell_words(c.line), c.shell.value_or(c.words));
  }
  // Kept out of the table because CommandLineToArgvW answers an empty line with the path of the
  // running executable, so the two cannot be compared there.
  EXPECT_TRUE(windows::split_command_line(L"").empty());
}

TEST(OsError, CarriesTheSystemTextWithoutItsLineEnd) {
  // ERROR_FILE_NOT_FOUND is 2, hence the number in the suffix. The wording before it depends on
  // the system's language, so only its shape is checked.
  const std::string message = os_error(ERROR_FILE_NOT_FOUND).message;
  const std::string suffix = " (os error 2)";
  // Makes sure that there is text before the suffix; otherwise the index below could wrap around,
  // since it is unsigned.
  ASSERT_GT(message.size(), suffix.size() + 1);
  EXPECT_TRUE(message.ends_with(suffix)) << message;
  // The last character of the system text, just before the suffix. FormatMessageW usually ends its
  // messages with "\r\n", which must not end up in the middle of ours.
  const char last = message[message.size() - suffix.size() - 1];
  EXPECT_NE(last, '\n');
  EXPECT_NE(last, '\r');
  EXPECT_NE(last, ' ');
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST(Environment, SetButEmptyIsSetAndValuesAreUnicode) {
  const wchar_t* name = L"PELK_TEST_VARIABLE";
  // A null value deletes the variable, so the test starts from the unset state whatever the
  // environment held.
  ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr) || ::GetLastError() == 0);
  EXPECT_EQ(env_path("PELK_TEST_VARIABLE"), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(name, L""));
  // An empty path here and nullopt above: a caller can tell a variable set to nothing from one
  // that is not set.
  EXPECT_EQ(env_path("PELK_TEST_VARIABLE"), Path());
  // 8 characters and 600 more make 608, well beyond MAX_PATH (260), so a value cut to a buffer of
  // that size would be noticed. The umlaut shows that the value is not squeezed through a narrow
  // code page.
  const std::wstring long_value = L"C:\\\u00fcber\\" + std::wstring(600, L'x');
  ASSERT_TRUE(::SetEnvironmentVariableW(name, long_value.c_str()));
  EXPECT_EQ(env_path("PELK_TEST_VARIABLE"), Path(long_value));
  ::SetEnvironmentVariableW(name, nullptr);
}

TEST(Environment, HomeIsTheProfileFolder) {
  const auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute()) << path_text(*home);
  EXPECT_TRUE(fs::is_directory(*home)) << path_text(*home);
}

TEST(Canonical, DrivePathsComeBackInPlainForm) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  fs::create_directories(tmp.path() / "scoop" / "apps");
  const auto direct = platform::canonical(tmp.path() / "scoop");
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  const std::wstring& text = direct->native();
  EXPECT_FALSE(text.starts_with(L"\\\\?\\")) << path_text(*direct);
  // The shortest drive path, "C:\", has three characters; the substr below needs them.
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(1, 2), L":\\");
  // Only the two ends are checked, since the temporary directory may be spelled with a short name
  // or lie behind a link, which resolving replaces.
  EXPECT_TRUE(text.ends_with(L"\\scoop")) << path_text(*direct);

  // "." and ".." are resolved, and the result names the same directory.
  const auto dotted = platform::canonical(tmp.path() / "scoop" / "apps" / ".." / ".");
  ASSERT_TRUE(dotted.has_value()) << dotted.error().message;
  EXPECT_EQ(*dotted, *direct);
  // equivalent compares the identity of the files and not their spelling, so it also holds when
  // the two texts differ.
  EXPECT_TRUE(fs::equivalent(*direct, tmp.path() / "scoop"));
}

TEST(Canonical, KeepsTheVerbatimFormWhereThePlainPathCannotNameTheFile) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  // Starting from a resolved base means that the paths built on it are canonical already, so the
  // result can be compared with the input as exact text.
  const auto base = platform::canonical(tmp.path());
  ASSERT_TRUE(base.has_value()) << base.error().message;
  // Device names: the plain form "...\con" would name the console. (Names
  // ending in a dot or a blank are only in the PlainForm table: Wine strips
  // the dot or blank even from verbatim paths.)
  for (const wchar_t* name : {L"con", L"NUL.json"}) {
    const std::wstring device = verbatim(*base) + L"\\" + name;
    // Only the verbatim prefix lets a directory have such a name; the plain path would reach the
    // device.
    create_verbatim_dir(device);
    const auto got = platform::canonical(Path(device));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->native(), device);
  }
}

TEST(Canonical, KeepsTheVerbatimFormForPathsTooLongForPlainPaths) {
  if (under_wine()) {
    GTEST_SKIP() << "Wine's GetFinalPathNameByHandleW fails for paths of MAX_PATH or more";
  }
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  const auto base = platform::canonical(tmp.path());
  ASSERT_TRUE(base.has_value()) << base.error().message;
  std::wstring deep = verbatim(*base);
  // A pass adds 41 characters, a backslash and a name of 40, until there are at least 280 with the
  // prefix. Without its 4 characters the plain form still has 276 or more, over the limit of
  // MAX_PATH (260), while the single names stay well below the limit for a component.
  while (deep.size() < MAX_PATH + 20) {
    deep += L"\\" + std::wstring(40, L'd');
    create_verbatim_dir(deep);
  }
  const auto long_path = platform::canonical(Path(deep));
  ASSERT_TRUE(long_path.has_value()) << long_path.error().message;
  EXPECT_EQ(long_path->native(), deep);
}

TEST(Canonical, FailsForMissingPaths) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  const auto missing = platform::canonical(tmp.path() / "missing");
  // error() may be called only on a result without a value, so this check has to be fatal.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
  EXPECT_FALSE(platform::exists(tmp.path() / "missing"));
  EXPECT_FALSE(platform::exists(Path()));
  EXPECT_TRUE(platform::exists(tmp.path()));
  EXPECT_FALSE(platform::entry_exists(tmp.path() / "missing"));
  EXPECT_TRUE(platform::entry_exists(tmp.path()));
}

// Splits a 64-bit tick count into the two halves of a FILETIME, low half first: the narrowing cast
// keeps the lower 32 bits and the shift brings down the upper ones. 0x019DB1DED53E8000 gives low
// 0xD53E8000 and high 0x019DB1DE.
FILETIME filetime_of(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Lets other handles to the same object read, write or delete it while ours is open.
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(ModifiedSeconds, WholeSecondsSince1970AndNothingBefore) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  const Path file = tmp.path() / "f.json";
  write_file(file, "{}");
  // 1970-01-01 as a FILETIME, which counts steps of 100 ns from 1601-01-01: 11644473600 seconds
  // times 10000000.
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  struct Case {
    // Signed, because some rows lie before 1970.
    std::int64_t ticks_after_epoch;
    std::optional<std::int64_t> seconds;
  };
  // In the third row 16094592004567890 ticks divided by 10000000 leave 1609459200 whole seconds.
  // The row with -1 matters because a division that rounds toward zero would turn it into second 0
  // instead of an error.
  const Case cases[] = {
      {0, 0},
      {9999999, 0},                               // the fraction is dropped
      {16094592000000000 + 4567890, 1609459200},  // 2021-01-01T00:00:00.456
      {-1, std::nullopt},                         // just before 1970
      {-3600LL * 10000000, std::nullopt},
  };
  for (const auto& c : cases) {
    // FILE_WRITE_ATTRIBUTES is the right that SetFileTime asks for; the content is not opened for
    // writing.
    HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A negative offset wraps around in the cast, and the unsigned addition wraps back: -1 gives
    // kEpoch - 1.
    const FILETIME t = filetime_of(kEpoch + static_cast<std::uint64_t>(c.ticks_after_epoch));
    // The last argument is the time of the last write. The null pointers leave the creation and
    // access times alone.
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
    ::CloseHandle(h);
    const auto got = platform::modified_seconds(file);
    if (c.seconds) {
      ASSERT_TRUE(got.has_value()) << c.ticks_after_epoch << ": " << got.error().message;
      EXPECT_EQ(*got, *c.seconds) << c.ticks_after_epoch;
    } else {
      ASSERT_FALSE(got.has_value()) << c.ticks_after_epoch;
      EXPECT_EQ(got.error().message, "second time provided was later than self");
    }
  }
  EXPECT_FALSE(platform::modified_seconds(tmp.path() / "missing").has_value());
}

TEST(ListDir, ListsEveryEntryButDotAndDotDot) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  fs::create_directories(tmp.path() / "b" / "Sub");
  write_file(tmp.path() / "b" / "a.json", "{}");
  write_file(tmp.path() / "b" / ".hidden", "");
  write_file(tmp.path() / "b" / L"\u00fcber", "");
  const auto listing = platform::list_dir(tmp.path() / "b");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  // A listing that was obtained can still carry an error of its own, so success is checked in both
  // places.
  EXPECT_FALSE(listing->error.has_value());
  std::vector<std::string> names;
  for (const auto& name : listing->names) {
    EXPECT_EQ(listing->entry(name), tmp.path() / "b" / name);
    names.push_back(native_text(name));
  }
  // The order in which a directory is listed depends on the file system. Sorted by bytes, "."
  // comes before capitals, capitals before small letters, and the umlaut's 0xC3 last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Sub", "a.json",
                                             "\xC3\xBC"
                                             "ber"}));

  fs::create_directories(tmp.path() / "empty");
  // A directory without entries is a success with no names, unlike the missing path and the plain
  // file below, which fail.
  const auto empty = platform::list_dir(tmp.path() / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->names.empty());

  EXPECT_FALSE(platform::list_dir(tmp.path() / "missing").has_value());
  EXPECT_FALSE(platform::list_dir(tmp.path() / "b" / "a.json").has_value());
}

TEST(ReadFile, ReadsRegularFilesWholeAndNothingElse) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  // 3 MiB, so that content far larger than a small buffer is covered. The zero byte at the start
  // would end a C string, and the "\r\n" would shrink in text mode.
  std::string big(3 << 20, 'x');
  big[12345] = '\r';
  big[12346] = '\n';
  big[0] = '\0';
  const std::pair<const char*, std::string> files[] = {
      {"empty.json", ""}, {"crlf.json", "{\r\n}\n"}, {"big.json", big}};
  for (const auto& [name, content] : files) {
    write_file(tmp.path() / name, content);
    const auto got = platform::read_file(tmp.path() / name);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message;
    EXPECT_EQ(*got, content) << name;
  }
  EXPECT_FALSE(platform::read_file(tmp.path()).has_value());
  const auto missing = platform::read_file(tmp.path() / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
  // NUL can be opened and reads as empty, so without a check of the file type it would pass for an
  // empty file.
  EXPECT_FALSE(platform::read_file(Path(L"NUL")).has_value());
}

TEST(ReadFile, ASizeFromTheListingIsAHintOnly) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  fs::create_directories(tmp.path() / "b" / "dir.json");
  write_file(tmp.path() / "b" / "a.json", "{\"version\": \"1\"}");
  write_file(tmp.path() / "b" / "empty.json", "");
  // A file of a known size is first read into a room of 64 KiB where its
  // read (a byte more than the size) fits: this one is a byte larger than the
  // room, and is also read with a size whose read just fits, and with one
  // whose read just does not.
  std::string large(64 * 1024 + 1, ' ');
  // The pattern repeats after 23 bytes, which divides no power of two, so a block lost, doubled or
  // put at the wrong multiple of 4096 changes the content.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>('a' + i % 23);
  write_file(tmp.path() / "b" / "large.json", large);
  const auto listing = platform::list_dir(tmp.path() / "b");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  // facts and names run in parallel: entry i of one describes entry i of the other.
  ASSERT_EQ(listing->facts.size(), listing->names.size());
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    const std::string name = native_text(listing->names[i]);
    const std::uint64_t size = listing->facts[i].file_size;
    // a.json holds 16 bytes, and the directory dir.json counts as 0, the same as the empty file.
    EXPECT_EQ(size, name == "a.json" ? 16u : name == "large.json" ? large.size() : 0u) << name;
    // Read with the listed size, or with one that the file no longer has:
    // the same bytes, or the same error, as without it.
    const OpenDir dir(listing->prefix);
    // The read without a hint is the reference. For dir.json it is an error, so the comparisons
    // below cover failures too.
    const auto plain = platform::read_file(listing->entry_text(listing->names[i]));
    if (name == "large.json") {
      ASSERT_TRUE(plain.has_value()) << plain.error().message;
      EXPECT_EQ(*plain, large);
    }
    // large has 65537 bytes. A hint of 65535 asks for 65536, which just fills the 64 KiB room;
    // 65536 asks for 65537 and no longer fits. For the other entries these hints are far too big,
    // and 1 is too small for a.json.
    for (const std::uint64_t hint :
         {size, std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{large.size() - 2},
          std::uint64_t{large.size() - 1}}) {
      const auto direct = platform::read_file(listing->entry_text(listing->names[i]), hint);
      // The old text in the passed string must not show in the result, least of all for the empty
      // file.
      const auto below = dir.read_file(listing->names[i], "reused memory", hint);
      std::string buffer = "reused memory";
      const auto view = dir.read_view(listing->names[i], buffer, hint);
      // Copies the viewed bytes into a string of its own, so that all three ways of reading can be
      // compared in one loop.
      const Result<std::string> viewed =
          view ? Result<std::string>(std::string(*view)) : std::unexpected(view.error());
      for (const auto* got : {&direct, &below, &viewed}) {
        ASSERT_EQ(got->has_value(), plain.has_value()) << name << " " << hint;
        if (plain) {
          EXPECT_EQ(**got, *plain) << name << " " << hint;
        } else {
          EXPECT_EQ(got->error().message, plain.error().message) << name << " " << hint;
        }
      }
    }
  }
}

TEST(OpenDir, ReadsBelowItWhatTheJoinedTextReads) {
  // Relative to the held directory, or by the joined text where a relative
  // open would name something else: the same bytes or the same error.
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  fs::create_directories(tmp.path() / "apps" / "git" / "current");
  fs::create_directories(tmp.path() / "apps" / L"\u00fcber" / "current");
  write_file(tmp.path() / "apps" / "git" / "current" / "install.json", "{\"bucket\": \"main\"}");
  write_file(tmp.path() / "apps" / L"\u00fcber" / "current" / "install.json", "{}");
  write_file(tmp.path() / "top.json", "top");
  const Listing listing = *platform::list_dir(tmp.path() / "apps");
  // prefix ends in a separator, so a name can be appended to it directly, as is done with
  // "missing\\" below.
  const OpenDir dir(listing.prefix);
  // Besides existing files, the rows hold a missing file, a missing directory, directories read as
  // files, and spellings that need the Win32 path rules: "..\top.json" has to leave apps and read
  // the file beside it. Other rows have a different case, a doubled or trailing separator, a
  // character no name can hold, and a colon, which names a stream of the file.
  const std::wstring rests[] = {L"git\\current\\install.json",
                                L"git\\current/install.json",
                                L"GIT\\Current\\INSTALL.JSON",
                                L"\u00fcber\\current\\install.json",
                                L"git\\current\\manifest.json",
                                L"vim\\current\\install.json",
                                L"git\\current",
                                L"git",
                                L"git\\.\\current\\install.json",
                                L"git\\..\\git\\current\\install.json",
                                L"..\\top.json",
                                L"git\\\\current\\install.json",
                                L"git\\current\\install.json\\",
                                L"",
                                L"a<b",
                                L"git\\current\\install.json:stream"};
  for (const std::wstring& rest : rests) {
    SCOPED_TRACE(native_text(rest));
    const auto joined = platform::read_file(listing.entry_text(rest));
    const auto below = dir.read_file(rest);
    ASSERT_EQ(below.has_value(), joined.has_value())
        << (joined ? "" : joined.error().message) << (below ? "" : below.error().message);
    if (joined) {
      EXPECT_EQ(*below, *joined);
    } else {
      // The texts have to match as well, so a caller cannot tell from an error which of the two
      // ways was taken.
      EXPECT_EQ(below.error().message, joined.error().message);
    }
  }
  // A directory that does not open reads by the joined text.
  const OpenDir missing(listing.prefix + L"missing\\");
  EXPECT_EQ(missing.read_file(L"x.json").error().message,
            platform::read_file(listing.entry_text(L"missing\\x.json")).error().message);
}

// Creates a symbolic link to a directory, which need not exist.
bool make_dir_link(const fs::path& link, const std::wstring& target) {
  // The directory flag states the kind of link, since a missing target cannot show it. The other
  // flag allows creation without administrator rights, but only where Windows has developer mode
  // on.
  return ::CreateSymbolicLinkW(
             link.c_str(), target.c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

TEST(UnlinkedEntrySeconds, FromTheListingAsFromTheQueriesOrNotAtAll) {
  // Every entry either way: the listing's answer, where it gives one, is
  // the canonical path and the time that canonicalisation and the metadata
  // query give; links, the dangling one, and files are left to them.
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  const Path apps = tmp.path() / "apps";
  fs::create_directories(apps / "git" / "current");
  fs::create_directories(apps / "vim");
  fs::create_directories(tmp.path() / "store" / "neovim-0.10");
  write_file(apps / "notes.txt", "a file");
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE dir = ::CreateFileW((apps / "vim").c_str(), FILE_WRITE_ATTRIBUTES, kShareEverything,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  // 2021-01-01 with a fraction of a second, so the listing's time has to be cut to whole seconds
  // just as the query does. vim gets no entries afterwards, because a new one would change its
  // time again.
  const FILETIME t = filetime_of(116444736000000000ULL + 16094592000000000ULL + 4567890);
  ASSERT_TRUE(::SetFileTime(dir, nullptr, nullptr, &t));
  ::CloseHandle(dir);
  ASSERT_TRUE(make_dir_link(apps / "neovim", (tmp.path() / "store" / "neovim-0.10").native()));
  ASSERT_TRUE(make_dir_link(apps / "gone", (tmp.path() / "store" / "gone").native()));

  // An entry's joined path is canonical only if the directory's own path is, so the listing is
  // made from the resolved one.
  const auto canonical_apps = platform::canonical(apps);
  ASSERT_TRUE(canonical_apps.has_value()) << canonical_apps.error().message;
  const auto listing = platform::list_dir(*canonical_apps);
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  ASSERT_EQ(listing->facts.size(), listing->names.size());
  const OpenDir held(listing->prefix);
  std::vector<std::string> from_listing;
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    const Path::string_type& name = listing->names[i];
    const auto listed = held.unlinked_entry_seconds(name, &listing->facts[i]);
    // Without the facts of the listing there is no answer, not even for a plain directory.
    EXPECT_FALSE(held.unlinked_entry_seconds(name).has_value());
    // Two layers: an empty optional means that the listing cannot tell and the queries must be
    // used, while a value inside holds the result itself, seconds or an error.
    if (!listed)
      continue;
    from_listing.push_back(native_text(name));
    const auto resolved = platform::canonical_entry(*canonical_apps, name);
    ASSERT_TRUE(resolved.has_value()) << native_text(name);
    EXPECT_EQ(resolved->native(), listing->prefix + name);
    const auto seconds = platform::modified_seconds(*resolved);
    ASSERT_TRUE(seconds.has_value() && listed->has_value()) << native_text(name);
    EXPECT_EQ(**listed, *seconds) << native_text(name);
  }
  std::sort(from_listing.begin(), from_listing.end());
  // Pins down which entries were answered. Without this the loop would also pass if the listing
  // never gave an answer.
  EXPECT_EQ(from_listing, (std::vector<std::string>{"git", "vim"}));
}

// Points standard output at a file for the life of the object.
class StdoutToFile {
 public:
  // The standard handle belongs to the whole process, so while the object lives, other code that
  // asks for it gets the file as well. The old handle is fetched before it is replaced.
  explicit StdoutToFile(const Path& path)
      : saved_(::GetStdHandle(STD_OUTPUT_HANDLE)),
        file_(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  // Puts the old handle back before closing the file, so that standard output never refers to a
  // closed handle.
  ~StdoutToFile() {
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    ::CloseHandle(file_);
  }

 private:
  // Borrowed: it is put back but not closed. file_ is owned and closed by the destructor.
  HANDLE saved_;
  HANDLE file_;
};

TEST(WriteStdout, FilesGetTheUtf8BytesWithLineFeedsOnly) {
  TempTree tmp("pelk-test", &remove_verbatim_tree);
  const Path out = tmp.path() / "out.txt";
  const std::string text =
      "\xC3\xBC"
      "ber\nzwei\n";
  {
    // The inner scope ends the redirection before the file is read back; a failing ASSERT restores
    // the handle on its way out too.
    StdoutToFile redirect(out);
    ASSERT_TRUE(write_stdout(text).has_value());
    // Writing nothing succeeds and adds no bytes, as the comparison below confirms.
    ASSERT_TRUE(write_stdout("").has_value());
  }
  // True only if the read succeeded and the bytes are the same: 11 of them, with neither a byte
  // order mark nor a "\r".
  EXPECT_EQ(platform::read_file(out), text);
}

}  // namespace
}  // namespace pelk::platform
