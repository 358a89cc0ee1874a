#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_tree.h"

namespace pelk::platform {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

TEST(JoinText, WritesWhatThePathJoinWrites) {
  for (const char* base : {"", "/", "a", "a/", "/x/y", "a//", "a/..", "."}) {
    for (const char* name : {"b", "..", "b.json"}) {
      EXPECT_EQ(join_text(Path(base), name), (Path(base) / name).native())
          << "'" << base << "' + '" << name << "'";
    }
  }
}

TEST(ListDir, NamesEveryEntryButDotAndDotDotAndJoinsThemLikeThePath) {
  TempTree tmp("pelk-platform");
  fs::create_directories(tmp.path() / "b" / "Sub");
  write_file(tmp.path() / "b" / "a.json", "{}");
  write_file(tmp.path() / "b" / ".hidden", "");
  write_file(tmp.path() / "b" / "caf\xE9", "");  // not UTF-8
  for (const Path& dir : {tmp.path() / "b", (tmp.path() / "b").concat("/")}) {
    const auto listing = list_dir(dir);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_FALSE(listing->error.has_value());
    std::vector<std::string> names = listing->names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Sub", "a.json", "caf\xE9"}));
    for (const auto& name : listing->names) {
      EXPECT_EQ(listing->entry(name).native(), (dir / name).native());
    }
  }
  fs::create_directories(tmp.path() / "empty");
  const auto empty = list_dir(tmp.path() / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->names.empty());

  const auto missing = list_dir(tmp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(list_dir(tmp.path() / "b" / "a.json").has_value());
}

TEST(DirBatches, HandsOutExactlyTheListingInOrderAndFailsAsItFails) {
  TempTree tmp("pelk-platform");
  for (const std::size_t count : {0uz, 1uz, 511uz, 512uz, 513uz, 1500uz}) {
    const Path dir = tmp.path() / ("d" + std::to_string(count));
    fs::create_directories(dir);
    for (std::size_t i = 0; i < count; ++i)
      write_file(dir / (std::to_string(i) + ".json"), "");
    const auto whole = list_dir(dir);
    ASSERT_TRUE(whole.has_value());
    DirBatches batches(dir, 512);
    EXPECT_FALSE(batches.error().has_value());
    EXPECT_EQ(batches.prefix(), whole->prefix);
    std::vector<std::string> names, batch;
    while (batches.next(batch)) {
      EXPECT_FALSE(batch.empty());
      names.insert(names.end(), batch.begin(), batch.end());
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(batches.error().has_value());
    EXPECT_EQ(names, whole->names) << count;
    EXPECT_FALSE(batches.next(batch)) << "after the end";
  }
  for (const Path& bad : {tmp.path() / "missing", tmp.path() / "d1" / "0.json"}) {
    DirBatches batches(bad, 512);
    std::vector<std::string> batch;
    EXPECT_FALSE(batches.next(batch));
    ASSERT_TRUE(batches.error().has_value());
    EXPECT_EQ(batches.error()->message, list_dir(bad).error().message);
  }
}

// The names listed by `batches` to its end, `batch` entries at the most a
// batch.
std::vector<std::string> listed(DirBatches& batches, std::size_t batch_entries) {
  std::vector<std::string> names, batch;
  while (batches.next(batch)) {
    EXPECT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), batch_entries);
    names.insert(names.end(), batch.begin(), batch.end());
  }
  EXPECT_FALSE(batches.error().has_value());
  return names;
}

bool on_ext4(const Path& dir) {
  struct statfs st;
  return ::statfs(dir.c_str(), &st) == 0 && st.f_type == 0xEF53;
}

TEST(DirBatches, PartsOfAListingGiveTheWholeListingInOrder) {
  TempTree tmp("pelk-platform");
  const Path dir = tmp.path() / "manifests";
  fs::create_directories(dir);
  // Names of every length up to the longest, so that entries of every size
  // meet the ends of reads and of parts.
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i) + std::string(i % 247, 'x');
    write_file(dir / (name + ".json"), "");
  }
  const auto whole = list_dir(dir);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->names.size(), 3000u);
  if (!on_ext4(dir)) {
    DirBatches batches(dir, 512);
    EXPECT_TRUE(batches.split(8, 1).empty());
    EXPECT_EQ(listed(batches, 512), whole->names);
    GTEST_SKIP() << "the temporary folder is not on ext4: its listings are not cut";
  }
  // (most, entries of a part at the least, batch): down to parts so small
  // that many hold one entry or none.
  struct Case {
    std::size_t most, part_entries, batch;
  };
  for (const Case c :
       {Case{2, 256, 512}, Case{3, 256, 7}, Case{8, 256, 512}, Case{8, 1, 1}, Case{4000, 1, 512}}) {
    DirBatches first(dir, c.batch);
    const std::vector<ListingPart> rest = first.split(c.most, c.part_entries);
    EXPECT_GE(rest.size() + 1, std::min<std::size_t>(c.most, 2)) << c.most;
    EXPECT_LE(rest.size() + 1, c.most);
    std::vector<std::string> names = listed(first, c.batch);
    std::size_t empty = 0;
    for (const ListingPart& part : rest) {
      DirBatches batches(dir, c.batch, part);
      ASSERT_FALSE(batches.error().has_value());
      const std::vector<std::string> some = listed(batches, c.batch);
      if (some.empty())
        ++empty;
      names.insert(names.end(), some.begin(), some.end());
    }
    EXPECT_EQ(names, whole->names) << c.most << " parts of " << c.part_entries;
    if (c.most == 4000) {
      EXPECT_GT(empty, 0u) << "parts that hold no entry";
    }
  }
  // Only a whole listing that has not begun is cut; a small one is not.
  DirBatches begun(dir, 512);
  std::vector<std::string> batch;
  ASSERT_TRUE(begun.next(batch));
  EXPECT_TRUE(begun.split(8, 1).empty());
  const Path small = tmp.path() / "small";
  fs::create_directories(small);
  for (std::size_t i = 0; i < 20; ++i)
    write_file(small / (std::to_string(i) + ".json"), "");
  DirBatches few(small, 512);
  EXPECT_TRUE(few.split(8, 256).empty());
  EXPECT_EQ(listed(few, 512), list_dir(small)->names);
  // A part of a directory that cannot be opened fails as the listing does.
  DirBatches cut(dir, 512);
  const std::vector<ListingPart> parts = cut.split(4, 1);
  ASSERT_FALSE(parts.empty());
  const Path missing = tmp.path() / "missing";
  DirBatches gone(missing, 512, parts.front());
  EXPECT_FALSE(gone.next(batch));
  ASSERT_TRUE(gone.error().has_value());
  EXPECT_EQ(gone.error()->message, list_dir(missing).error().message);
}

TEST(DirBatches, ListingsOfOtherFileSystemsAreNotCut) {
  // tmpfs: its listing cannot be set to a position of an order of names.
  const Path shm = "/dev/shm";
  struct statfs st;
  if (::statfs(shm.c_str(), &st) != 0 || st.f_type != 0x01021994)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  TempTree tmp("pelk-platform");
  const Path dir = shm / tmp.path().filename();
  fs::create_directories(dir);
  for (std::size_t i = 0; i < 3000; ++i)
    write_file(dir / (std::to_string(i) + std::string(20, 'y') + ".json"), "");
  DirBatches batches(dir, 512);
  EXPECT_TRUE(batches.split(8, 1).empty());
  EXPECT_EQ(listed(batches, 512), list_dir(dir)->names);
  fs::remove_all(dir);
}

TEST(CanonicalEntry, ResolvesLinksAndTakesOtherEntriesAsJoined) {
  TempTree tmp("pelk-platform");
  const auto dir = platform::canonical(tmp.path());
  ASSERT_TRUE(dir.has_value());
  fs::create_directories(*dir / "plain");
  fs::create_directories(*dir / "elsewhere" / "target");
  write_file(*dir / "file", "");
  fs::create_directory_symlink(*dir / "elsewhere" / "target", *dir / "link");
  fs::create_directory_symlink("link", *dir / "link-to-link");
  fs::create_directory_symlink(*dir / "gone", *dir / "dangling");

  const struct {
    const char* name;
    Path want;
  } cases[] = {
      {"plain", *dir / "plain"},
      {"file", *dir / "file"},
      {"link", *dir / "elsewhere" / "target"},
      {"link-to-link", *dir / "elsewhere" / "target"},
  };
  for (const auto& c : cases) {
    const auto got = canonical_entry(*dir, c.name);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->native(), c.want.native()) << c.name;
  }
  for (const char* name : {"dangling", "missing"}) {
    const auto got = canonical_entry(*dir, name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().message, "No such file or directory (os error 2)") << name;
  }
}

TEST(ReadFile, ReadsEveryByteWhateverTheSize) {
  TempTree tmp("pelk-platform");
  for (const std::size_t size : {0uz, 1uz, 4095uz, 4096uz, 4097uz, 300000uz}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + i % 26);
    const fs::path path = tmp.path() / ("f" + std::to_string(size));
    write_file(path, bytes);
    const auto got = read_file(path);
    ASSERT_TRUE(got.has_value()) << size << ": " << got.error().message;
    EXPECT_EQ(*got, bytes) << size;
  }
}

TEST(ReadFile, ReadsFilesThatGiveNoSizeToTheEnd) {
  // /proc files report a size of 0 and hand out their text in pieces.
  std::ifstream in("/proc/self/maps", std::ios::binary);
  ASSERT_TRUE(in) << "no /proc";
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string whole = std::move(contents).str();
  const auto got = read_file(Path("/proc/self/maps"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The map may change between the two reads; its first line and its
  // length in lines do not.
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(got->substr(0, got->find('\n')), whole.substr(0, whole.find('\n')));
  EXPECT_GT(got->size(), 4096u) << "a read that stopped after the first piece";
}

// The text in front of a name in `dir`, as a listing of it gives it.
Path::string_type prefix_of(const Path& dir) {
  Path::string_type text = (dir / "x").native();
  text.pop_back();
  return text;
}

TEST(OpenDir, ReadsWhatTheJoinedPathReads) {
  TempTree tmp("pelk-platform");
  const Path d = tmp.path() / "d";
  fs::create_directories(d / "sub" / "x");
  fs::create_directories(d / "dir");
  write_file(d / "a.json", "{}");
  write_file(d / "sub" / "x" / "f", "deep");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink("sub", d / "link");
  fs::create_symlink("a.json", d / "flink");
  fs::create_directory_symlink(d, tmp.path() / "dlink");

  // Longer than the system opens as one path once joined, though not alone.
  std::string long_rest;
  while (prefix_of(d).size() + long_rest.size() < PATH_MAX + 2uz)
    long_rest += "a/";
  long_rest += "f";

  const Path::string_type prefixes[] = {
      prefix_of(d),
      prefix_of(tmp.path() / "dlink"),
      d.native() + "//",
      prefix_of(tmp.path() / "missing"),
      prefix_of(d / "a.json"),
      ""  // the working directory
  };
  const char* rests[] = {"a.json",        "sub/x/f", "link/x/f", "flink",   "../d/a.json",
                         "sub/../a.json", "dir",     "fifo",     "missing", "a.json/x"};
  for (const auto& prefix : prefixes) {
    const OpenDir dir(prefix);
    std::vector<std::string> all(std::begin(rests), std::end(rests));
    all.push_back(long_rest);
    all.push_back(d.native() + "/a.json");  // absolute: the join is what is read
    for (const auto& rest : all) {
      const auto got = dir.read_file(rest);
      const auto want = read_file(prefix + rest);
      // Memory handed over for reuse changes nothing, whatever it held.
      const auto reused = dir.read_file(rest, std::string(8192, '#'));
      EXPECT_EQ(reused, got) << "'" << prefix << "' + '" << rest << "' read into used memory";
      EXPECT_EQ(dir.entry_text(rest), prefix + rest);
      ASSERT_EQ(got.has_value(), want.has_value()) << "'" << prefix << "' + '" << rest << "'";
      if (got) {
        EXPECT_EQ(*got, *want) << "'" << prefix << "' + '" << rest << "'";
      } else {
        EXPECT_EQ(got.error().message, want.error().message)
            << "'" << prefix << "' + '" << rest << "'";
      }
    }
  }
  // The cases above fail and succeed as they should, not all alike.
  const OpenDir dir(prefix_of(d));
  EXPECT_EQ(dir.read_file("link/x/f").value_or(""), "deep");
  EXPECT_EQ(dir.read_file("fifo").error().message, "not a regular file");
  EXPECT_EQ(dir.read_file("dir").error().message, "Is a directory (os error 21)");
  EXPECT_EQ(dir.read_file(long_rest).error().message, "File name too long (os error 36)");
}

// Below `d`: a file f<size> of letters for each of `sizes`, a directory
// "dir", a FIFO "fifo" that a writer holds open with "{}" waiting in it (a
// plain read would hand that data out), and the links "null" and "zero" to
// those devices, which give nothing or never end. The FIFO's ends stay open
// while the object lives.
class SpecialEntries {
 public:
  SpecialEntries(const Path& d, std::initializer_list<std::size_t> sizes) {
    fs::create_directories(d / "dir");
    for (const std::size_t size : sizes) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
      write_file(d / ("f" + std::to_string(size)), bytes);
    }
    EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    reader_ = ::open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    writer_ = ::open((d / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(::write(writer_, "{}", 2), 2);
    fs::create_symlink("/dev/null", d / "null");
    fs::create_symlink("/dev/zero", d / "zero");
  }
  ~SpecialEntries() {
    ::close(writer_);
    ::close(reader_);
  }
  SpecialEntries(const SpecialEntries&) = delete;
  SpecialEntries& operator=(const SpecialEntries&) = delete;

  // True when the FIFO's data is still there: nothing read it.
  bool fifo_untouched() const {
    char left[4] = {};
    return ::read(reader_, left, sizeof left) == 2;
  }

 private:
  int reader_ = -1, writer_ = -1;
};

TEST(OpenDir, ReadsRegularFilesWholeAndRefusesTheRestWithoutBlocking) {
  // Files around the size of the first read, and what is no regular file:
  // a FIFO that a writer holds open with data waiting in it (a plain read
  // would hand that data out), a directory, and devices that give nothing
  // or never end.
  TempTree tmp("pelk-platform");
  const Path d = tmp.path() / "d";
  const auto sizes = {0uz, 1uz, 65535uz, 65536uz, 65537uz, 300000uz};
  const SpecialEntries special(d, sizes);

  const OpenDir dir(prefix_of(d));
  for (const std::size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    for (const std::size_t reuse : {0uz, 100uz, 70000uz}) {
      const auto got = dir.read_file(name, std::string(reuse, '#'));
      ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message;
      EXPECT_EQ(got->size(), size) << name << " into " << reuse;
      EXPECT_EQ(*got, read_file(d / name).value_or("")) << name << " into " << reuse;
    }
  }
  const struct {
    const char* rest;
    const char* error;
  } refused[] = {
      {"fifo", "not a regular file"},
      {"dir", "Is a directory (os error 21)"},
      {"null", "not a regular file"},
      {"zero", "not a regular file"},
  };
  for (const auto& c : refused) {
    for (const std::size_t reuse : {0uz, 70000uz}) {
      const auto got = dir.read_file(c.rest, std::string(reuse, '#'));
      ASSERT_FALSE(got.has_value()) << c.rest;
      EXPECT_EQ(got.error().message, c.error) << c.rest;
      EXPECT_EQ(read_file(d / c.rest).error().message, c.error) << c.rest;
    }
  }
  EXPECT_TRUE(special.fifo_untouched());

  // Files that give no size and hand out their text in pieces are read to
  // the end below a directory too.
  const OpenDir proc("/proc/self/");
  const auto maps = proc.read_file("maps");
  ASSERT_TRUE(maps.has_value()) << maps.error().message;
  EXPECT_GT(maps->size(), 4096u) << "a read that stopped after the first piece";
}

TEST(OpenDir, ReadsThroughTheDirectoryItOpened) {
  // The directory's path is walked once, when it is opened: a read finds
  // the file in the directory that was opened, even once it has moved.
  TempTree tmp("pelk-platform");
  fs::create_directories(tmp.path() / "d");
  write_file(tmp.path() / "d" / "a.json", "{}");
  const OpenDir dir(prefix_of(tmp.path() / "d"));
  fs::rename(tmp.path() / "d", tmp.path() / "moved");
  EXPECT_EQ(dir.read_file("a.json").value_or("not read"), "{}");
  EXPECT_FALSE(read_file(dir.entry_text("a.json")).has_value());
}

TEST(OpenDir, GivesTheTimeOfEntriesThatAreNoLinksAndLeavesTheRestToTheCaller) {
  TempTree tmp("pelk-platform");
  const auto canonical_dir = platform::canonical(tmp.path());
  ASSERT_TRUE(canonical_dir.has_value());
  const Path d = *canonical_dir;
  fs::create_directories(d / "plain");
  fs::create_directories(d / "old");
  write_file(d / "file", "");
  fs::create_directory_symlink(d / "plain", d / "link");
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "plain").c_str(), times, 0), 0);
  const timespec before_1970[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "old").c_str(), before_1970, 0), 0);

  const OpenDir dir(prefix_of(d));
  for (const char* name : {"plain", "file", "old"}) {
    const auto got = dir.unlinked_entry_seconds(name);
    ASSERT_TRUE(got.has_value()) << name;
    const auto want = modified_seconds(d / name);
    ASSERT_EQ(got->has_value(), want.has_value()) << name;
    if (want) {
      EXPECT_EQ(**got, *want) << name;
    } else {
      EXPECT_EQ(got->error().message, want.error().message) << name;
    }
  }
  EXPECT_EQ(dir.unlinked_entry_seconds("plain")->value_or(0), 1700000000);
  EXPECT_FALSE(dir.unlinked_entry_seconds("old")->has_value());
  // A link, a missing entry, a path of more than one name, a directory not
  // opened: canonical_entry and modified_seconds answer those.
  for (const char* name : {"link", "missing", "plain/.."})
    EXPECT_FALSE(dir.unlinked_entry_seconds(name).has_value()) << name;
  EXPECT_FALSE(OpenDir(prefix_of(d / "missing")).unlinked_entry_seconds("plain").has_value());
}

TEST(OwnDescriptorTable, HoldsTheStandardStreamsAndWhatTheThreadOpensOnly) {
#if defined(__SANITIZE_THREAD__) || !defined(__linux__)
  GTEST_SKIP() << "threads share the process's table here";
#else
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 3);
  bool streams = false, inherited = true, own = false;
  std::thread thread([&] {
    own_descriptor_table();
    streams = ::fcntl(1, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1;
    inherited = ::fcntl(before, F_GETFD) != -1;
    const int mine = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    own = mine >= 0 && ::dup2(mine, 200) == 200;
    // Left open: it is the thread's table's, which goes with the thread.
  });
  thread.join();
  EXPECT_TRUE(streams);
  EXPECT_FALSE(inherited);
  EXPECT_TRUE(own);
  // The thread's files are not this thread's, and this thread's are its own.
  EXPECT_EQ(::fcntl(200, F_GETFD), -1);
  EXPECT_NE(::fcntl(before, F_GETFD), -1);
  ::close(before);
#endif
}

TEST(LacksResources, IsTheProgramsWantAndNotTheFilesFault) {
  EXPECT_TRUE(lacks_resources(os_error(EMFILE)));
  EXPECT_TRUE(lacks_resources(os_error(ENFILE)));
  EXPECT_TRUE(lacks_resources(Error("out of memory")));
  // A file larger than the machine's memory is the file's.
  EXPECT_FALSE(lacks_resources(os_error(ENOMEM)));
  EXPECT_FALSE(lacks_resources(os_error(ENOENT)));
  EXPECT_FALSE(lacks_resources(os_error(ELOOP)));
  EXPECT_FALSE(lacks_resources(Error("not a regular file")));
}

TEST(OpenDir, ReadsByPathWhenNoDescriptorIsLeft) {
  TempTree tmp("pelk-platform");
  write_file(tmp.path() / "a.json", "{}");
  const auto canonical_dir = platform::canonical(tmp.path());
  ASSERT_TRUE(canonical_dir.has_value());
  OpenDir dir(prefix_of(*canonical_dir));
  ASSERT_TRUE(dir.unlinked_entry_seconds("a.json").has_value()) << "the directory is held";
  // Every descriptor taken, under a limit of a few dozen.
  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit few = was;
  few.rlim_cur = std::min<rlim_t>(was.rlim_cur, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back(fd);
  const int full = errno;
  const auto read = dir.read_file("a.json");
  for (const int fd : taken)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_EQ(full, EMFILE);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, "{}");
}

}  // namespace
}  // namespace pelk::platform

namespace pelk::platform {
namespace {

// The names of `dir` as DirBatches lists them, each with what it told.
std::vector<std::pair<std::string, EntryFacts>> listed(const Path& dir) {
  std::vector<std::pair<std::string, EntryFacts>> entries;
  DirBatches batches(dir, 512);
  std::vector<std::string> names;
  while (batches.next(names)) {
    EXPECT_EQ(batches.facts().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      entries.emplace_back(names[i], batches.facts()[i]);
  }
  return entries;
}

// Runs `body` on a thread of its own, bound to one processor: files are read
// ahead on few processors only, as a thread finds at its first read ahead.
template <class Body>
void on_one_processor(Body body) {
  std::thread([&body] {
    cpu_set_t all;
    cpu_set_t one;
    CPU_ZERO(&one);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    body();
  }).join();
}

TEST(OpenDir, ReadsAheadOnlyRegularFilesAndGivesWhatThePlainReadGives) {
  // Files around the room of a read ahead, an empty one, and what is no
  // regular file: a FIFO with a writer and data waiting, a directory,
  // links to a file and to endless and empty devices.
  TempTree tmp("pelk-platform");
  const Path d = tmp.path() / "d";
  // (150: more than the memory handed for reuse below, less than twice it.)
  const SpecialEntries special(d, {0uz, 1uz, 150uz, 16383uz, 16384uz, 16385uz, 70000uz});
  fs::create_symlink("f1", d / "link");

  const auto entries = listed(d);
  ASSERT_EQ(entries.size(), 12u);
  on_one_processor([&] {
    const bool ring = OpenDir::read_ahead_room() > 0;
    {
      const OpenDir dir(prefix_of(d));
      std::size_t asked = 0;
      for (const auto& [name, facts] : entries) {
        const bool regular = name.starts_with('f') && name != "fifo";
        EXPECT_EQ(facts.regular, regular) << name;
        const bool ahead = dir.read_ahead(name, facts);
        EXPECT_TRUE(!ahead || regular) << name << " is no regular file";
        asked += ahead;
      }
      if (ring) {
        EXPECT_EQ(asked, 7u) << "every regular file is read ahead where a ring is had";
      }
      for (const auto& [name, facts] : entries) {
        const auto got = dir.read_file(name, std::string(100, '#'));
        const auto want = read_file(d / name);
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (got) {
          EXPECT_EQ(*got, *want) << name;
        } else {
          EXPECT_EQ(got.error().message, want.error().message) << name;
        }
      }
    }
    // Every read's room came back.
    EXPECT_EQ(OpenDir::read_ahead_room(), ring ? 32u : 0u);
  });
  EXPECT_TRUE(special.fifo_untouched());
}

// The number of descriptors the process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(OpenDir, OpensAheadWhatNoListingShowedAndReadsItAsThePlainReadDoes) {
  // Install records are reached through a link, so no listing tells what
  // they are: a file opened ahead may be a FIFO with data waiting or a
  // terminal with input typed, whose data a read ahead would take. Each is
  // read as the plain read reads it, and what is opened and not taken is
  // closed.
  TempTree tmp("pelk-platform");
  const Path d = tmp.path() / "d";
  const SpecialEntries special(d, {0uz, 1uz, 16384uz, 70000uz});
  fs::create_symlink("f1", d / "link");
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  fs::create_symlink(::ptsname(terminal), d / "tty");
  ASSERT_EQ(::write(terminal, "{}\n", 3), 3);
  const std::vector<std::string> names = {"f0",   "f1",   "f16384", "f70000", "fifo",  "dir",
                                          "null", "zero", "link",   "tty",    "absent"};

  const std::size_t before = open_descriptors();
  on_one_processor([&] {
    const bool ring = OpenDir::read_ahead_room() > 0;
    for (const std::size_t taken : {names.size(), 3uz}) {
      const OpenDir dir(prefix_of(d));
      std::size_t asked = 0;
      for (const auto& name : names)
        asked += dir.open_ahead(name);
      EXPECT_EQ(asked, ring ? names.size() : 0u);
      for (std::size_t i = 0; i < taken; ++i) {
        const auto got = dir.read_file(names[i], std::string(100, '#'));
        const auto want = read_file(d / names[i]);
        ASSERT_EQ(got.has_value(), want.has_value()) << names[i];
        if (got) {
          EXPECT_EQ(*got, *want) << names[i];
        } else {
          EXPECT_EQ(got.error().message, want.error().message) << names[i];
        }
      }
    }
    EXPECT_EQ(OpenDir::read_ahead_room(), ring ? 32u : 0u);
    OpenDir::release_held();
  });
  EXPECT_EQ(open_descriptors(), before) << "a descriptor opened ahead was left open";
  EXPECT_TRUE(special.fifo_untouched());
  // The terminal's input is still there to be read.
  const int reader = ::open(::ptsname(terminal), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char typed[8] = {};
  EXPECT_EQ(::read(reader, typed, sizeof typed), 3);
  ::close(reader);
  ::close(terminal);
}

// Reads ahead the files of `d`, each as listed in `entries`, on a thread
// with `room` for as many reads ahead, and changes them under the reads.
void test_giving_way(const Path& d, const std::vector<std::pair<std::string, EntryFacts>>& entries,
                     std::size_t room);

TEST(OpenDir, ReadAheadGivesWayToWhatChangedAndWhatIsReadOutOfOrder) {
  TempTree tmp("pelk-platform");
  const Path d = tmp.path() / "d";
  fs::create_directories(d);
  for (const char* name : {"a", "b", "c", "gone", "grown"})
    write_file(d / name, name);
  const auto entries = listed(d);
  std::size_t room = 0;
  on_one_processor([&] { room = OpenDir::read_ahead_room(); });
  if (room == 0)
    GTEST_SKIP() << "nothing is read ahead here";
  on_one_processor([&] { test_giving_way(d, entries, room); });
}

void test_giving_way(const Path& d, const std::vector<std::pair<std::string, EntryFacts>>& entries,
                     std::size_t room) {
  for (int round = 0; round < 3; ++round) {
    {
      const OpenDir dir(prefix_of(d));
      for (const auto& [name, facts] : entries)
        ASSERT_TRUE(dir.read_ahead(name, facts)) << name;
      // Removed or grown past the room after it was asked for: read as the
      // plain read finds it.
      fs::remove(d / "gone");
      write_file(d / "grown", std::string(20000, 'g'));
      EXPECT_EQ(dir.read_file("gone").error().message, "No such file or directory (os error 2)");
      EXPECT_EQ(dir.read_file("grown").value_or(""), std::string(20000, 'g'));
      // Taken out of order: what was asked before is dropped and read plainly.
      EXPECT_EQ(dir.read_file("c").value_or(""), "c");
      EXPECT_EQ(dir.read_file("a").value_or(""), "a");
      write_file(d / "gone", "gone");
      write_file(d / "grown", "grown");
      // What is left asked for and not taken goes with the directory.
      ASSERT_TRUE(dir.read_ahead("gone", entries.front().second));
    }
    EXPECT_EQ(OpenDir::read_ahead_room(), room) << "round " << round;
  }
  // More asked than there is room for: the rest is read plainly.
  const OpenDir dir(prefix_of(d));
  std::size_t asked = 0;
  for (std::size_t i = 0; i < 2 * room; ++i)
    asked += dir.read_ahead("a", entries.front().second);
  EXPECT_EQ(asked, room);
  for (std::size_t i = 0; i < 2 * room; ++i)
    EXPECT_EQ(dir.read_file("a").value_or(""), "a");
}

}  // namespace
}  // namespace pelk::platform
