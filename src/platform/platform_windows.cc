// Windows implementation of the platform layer. Wide-character APIs
// throughout; text inside the program is UTF-8.
#include <windows.h>
// The headers below need windows.h first.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/read_whole.h"
#include "platform/windows_text.h"
#include "util/utf8.h"

namespace pelk::platform {

static_assert(windows::kMaxPath == MAX_PATH);

namespace {

using windows::to_utf16;
using windows::to_utf8;

std::string lossy_utf8(std::wstring_view text) {
  return *to_utf8(text, /*lossy=*/true);
}

Error last_error() {
  return os_error(static_cast<int>(::GetLastError()));
}

// An owned handle from CreateFileW, closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok())
      ::CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Every path goes to the system in verbatim form: the program builds its
// paths from names that it listed or was given, and the plain form would
// let Windows rewrite those names (see windows::verbatim_form).
std::wstring system_form(const std::wstring& path) {
  return windows::verbatim_form(path);
}

// Opens `path` for metadata queries only, following links; directories too.
Handle open_for_metadata(const Path& path) {
  return Handle(::CreateFileW(system_form(path.native()).c_str(), 0, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// FILETIME ticks (100 ns since 1601-01-01) at 1970-01-01T00:00:00 UTC.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

std::uint64_t ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

Result<std::int64_t> seconds_since_1970(std::uint64_t t) {
  if (t < kUnixEpochTicks)
    return fail("second time provided was later than self");
  return static_cast<std::int64_t>((t - kUnixEpochTicks) / kTicksPerSecond);
}

}  // namespace

Error os_error(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length == 0 || buffer == nullptr) {
    text = "Unknown error " + std::to_string(code);
  } else {
    std::wstring_view message(buffer, length);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    text = lossy_utf8(message);
  }
  if (buffer != nullptr)
    ::LocalFree(buffer);
  return Error(text + " (os error " + std::to_string(code) + ")");
}

namespace {
// The program's own file, for a command line without words.
std::wstring module_file_name() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);
  }
}
}  // namespace

// Split here, by the C runtime's rules, not with CommandLineToArgvW: that
// one is shell32's, and loading shell32 brings user32 and gdi32 with it.
Arguments arguments(int /*argc*/, char** /*argv*/) {
  Arguments args;
  std::vector<std::wstring> words = windows::split_command_line(::GetCommandLineW());
  if (words.empty())
    words.push_back(module_file_name());
  args.words.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first names the program (only its file name is shown, in usage
    // lines): a name that is not UTF-16 is shown lossily, not refused.
    auto arg = to_utf8(words[i], /*lossy=*/i == 0);
    if (!arg) {
      args.words.resize(1);
      args.invalid = Error("invalid UTF-8 was detected in one or more arguments");
      break;
    }
    args.words.push_back(std::move(*arg));
  }
  return args;
}

std::optional<Path> env_path(const char* name) {
  const std::wstring wide_name = to_utf16(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return Path();
    }
    if (n < value.size()) {
      value.resize(n);
      return Path(value);
    }
    value.resize(n);  // n counts the terminator when the buffer was short
  }
}

namespace {
// A function of a system DLL, loaded on first use; nullptr where it cannot be.
template <class Function>
Function system_function(const wchar_t* dll, const char* name) {
  HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr)
    return nullptr;
  // Through the one function type that converts to any other unwarned.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The profile folder as the shell knows it (FOLDERID_Profile), or nullopt.
// shell32 and ole32 are loaded here, when the root is not given by SCOOP,
// and not at start: with user32 and gdi32, which shell32 brings, they are
// about a quarter of a short run's start-up.
std::optional<Path> known_profile_folder() {
  using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using TaskMemFree = void(WINAPI*)(LPVOID);
  static const auto get_path =
      system_function<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
  static const auto free_memory = system_function<TaskMemFree>(L"ole32.dll", "CoTaskMemFree");
  if (get_path == nullptr || free_memory == nullptr)
    return std::nullopt;
  wchar_t* profile = nullptr;
  std::optional<Path> path;
  if (SUCCEEDED(get_path(FOLDERID_Profile, 0, nullptr, &profile)) && profile != nullptr &&
      *profile != L'\0') {
    path.emplace(profile);
  }
  free_memory(profile);
  return path;
}
}  // namespace

std::optional<Path> home_dir() {
  if (auto profile = known_profile_folder())
    return profile;
  auto user_profile = env_path("USERPROFILE");
  if (user_profile && !user_profile->empty())
    return user_profile;
  return std::nullopt;
}

bool exists(const Path& path) {
  return !path.empty() && open_for_metadata(path).ok();
}

bool entry_exists(const Path& path) {
  return !path.empty() &&
         ::GetFileAttributesW(system_form(path.native()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Path user_path(const Path& path) {
  if (path.empty())
    return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0)
      return path;  // left to the call that uses it to fail
    if (n < full.size()) {
      full.resize(n);
      return Path(std::move(full));
    }
    full.resize(n);  // n counts the terminator when the buffer was short
  }
}

Result<Path> canonical(const Path& path) {
  Handle handle = open_for_metadata(path);
  if (!handle.ok())
    return fail(last_error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      // Wine reports a short buffer this way instead of with the size needed.
      if (::GetLastError() != ERROR_MORE_DATA || buffer.size() > 65536)
        return fail(last_error());
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);  // n counts the terminator when the buffer was short
  }
  if (auto plain = windows::plain_form(buffer))
    return Path(std::move(*plain));
  return Path(std::move(buffer));
}

Path join_piece(const Path& base, std::string_view piece) {
  std::wstring wide = windows::to_utf16(piece);
  if (base.native().starts_with(L"\\\\?\\"))
    std::ranges::replace(wide, L'/', L'\\');
  return base / wide;
}

// By text: `base / name` would take a name such as "Z:x" or "a:" for a
// drive and drop `base` or the name's first two characters; a listed or
// given name is one component, whatever it holds.
Path::string_type join_text(const Path& base, const Path::string_type& name) {
  Path::string_type text;
  text.reserve(base.native().size() + 1 + name.size());
  text += base.native();
  // The separator that `/` adds after a name; none after a separator or a
  // bare drive ("C:" joined with "x" is "C:x", relative to that drive).
  if (!text.empty() && text.back() != L'\\' && text.back() != L'/' &&
      !(text.size() == 2 && text[1] == L':')) {
    text += L'\\';
  }
  text += name;
  return text;
}

// Links and junctions are reparse points, resolved the same way; every entry
// goes through the whole resolution here.
Result<Path> canonical_entry(const Path& canonical_dir, const Path::string_type& name) {
  return platform::canonical(Path(join_text(canonical_dir, name)));
}

Result<std::int64_t> modified_seconds(const Path& path) {
  Handle handle = open_for_metadata(path);
  if (!handle.ok())
    return fail(last_error());
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &info, sizeof info))
    return fail(last_error());
  return seconds_since_1970(static_cast<std::uint64_t>(info.LastWriteTime.QuadPart));
}

std::int64_t local_utc_offset_seconds() {
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  SYSTEMTIME local;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return 0;
  FILETIME utc_time, local_time;
  if (!::SystemTimeToFileTime(&utc, &utc_time) || !::SystemTimeToFileTime(&local, &local_time)) {
    return 0;
  }
  const auto difference = static_cast<std::int64_t>(ticks(local_time) - ticks(utc_time));
  // Offsets are whole minutes; round away the milliseconds the two
  // conversions may disagree on.
  return (difference + (difference < 0 ? -5000000 : 5000000)) /
         static_cast<std::int64_t>(kTicksPerSecond) / 60 * 60;
}

namespace {
EntryFacts facts_of(const WIN32_FIND_DATAW& data) {
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  const DWORD attributes = data.dwFileAttributes;
  EntryFacts facts;
  if ((attributes & kNotPlain) == 0)
    facts.file_size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  facts.modified = ticks(data.ftLastWriteTime);
  facts.unlinked_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return facts;
}
}  // namespace

Result<Listing> list_dir(const Path& dir) {
  const std::wstring system_dir = system_form(dir.native());
  std::wstring pattern = system_dir;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  Listing listing;
  listing.prefix = (dir / L"x").native();
  listing.prefix.pop_back();
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // The root of an empty drive has no "." and "..": nothing matches.
    if (error == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = ::GetFileAttributesW(system_dir.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return listing;
      }
    }
    return fail(os_error(static_cast<int>(error)));
  }
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      listing.names.emplace_back(name);
      listing.facts.push_back(facts_of(data));
    }
    if (!::FindNextFileW(find, &data)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_NO_MORE_FILES)
        listing.error = os_error(static_cast<int>(error));
      break;
    }
  }
  ::FindClose(find);
  return listing;
}

Result<std::string> read_file(const Path& path) {
  return read_file(path.native());
}

namespace {

// The size of the file just opened as `handle` where one query shows it to
// be a regular disk file that is not empty; nullopt where it does not (a
// pipe, a device, an empty file, a file pending deletion, or a query the
// file system refuses): the caller then asks as it always did.
std::optional<std::uint64_t> quick_size(HANDLE handle) {
  FILE_STANDARD_INFO info;
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info))
    return std::nullopt;
  // A pipe tells the bytes waiting in it as its end of file, and that it is
  // pending deletion; a device tells no size.
  if (info.Directory || info.DeletePending || info.EndOfFile.QuadPart <= 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

// The size of the file just opened as `handle` for its first read, or the
// error that it is not a regular file: the type, then the metadata.
Result<std::uint64_t> checked_size(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK)
    return fail("not a regular file");
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info))
    return fail(last_error());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return fail(os_error(ERROR_ACCESS_DENIED));
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The room of the first read of a file whose size is known: most files read
// here are far smaller, and a larger one is read straight into the buffer.
constexpr std::size_t kFirstRead = 64 * 1024;

// Reads the whole of the file just opened as `handle`: its text is in the
// thread's room for first reads, until the thread's next read, or else in
// `buffer`, whose memory is reused (what it holds is dropped). The room
// starts at a page's start, as the file in the system's cache does (see
// PageRoom); it takes a file whose size is known and fits there.
// A size from the listing (a plain file of that size when it was listed)
// needs no query; otherwise one query finds the size of a regular file that
// is not empty, and anything else goes through the type and metadata
// queries, which tell a pipe or device from a file without reading it (a
// read could wait for a writer).
Result<std::string_view> read_opened_view(const Handle& handle, std::uint64_t listed_size,
                                          std::string& buffer) {
  std::uint64_t size = listed_size;
  if (size == 0) {
    if (auto quick = quick_size(handle.get())) {
      size = *quick;
    } else {
      auto checked = checked_size(handle.get());
      if (!checked)
        return std::unexpected(std::move(checked.error()));
      size = *checked;
    }
  }
  // A file larger than the machine's memory (a sparse file of a terabyte,
  // say) is a read error, the file's own; one that would fit, but for which
  // no memory is to be had now, fails with "out of memory" (lacks_resources).
  static const std::size_t memory = [] {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
  }();
  // Without memory for the room, every file is read into `buffer`.
  thread_local const detail::PageRoom room(kFirstRead);
  auto read = [&handle](char* into, std::size_t want) -> Result<std::size_t> {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), into, static_cast<DWORD>(want), &got, nullptr)) {
      return fail(last_error());
    }
    return std::size_t{got};
  };
  return detail::read_whole_view(size, DWORD{1} << 30, memory, ERROR_NOT_ENOUGH_MEMORY, read,
                                 buffer,
                                 std::span(room.data(), room.data() != nullptr ? kFirstRead : 0));
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
Result<std::string_view> open_and_read_view(const Path::string_type& path,
                                            std::uint64_t listed_size, std::string& buffer) {
  Handle handle(::CreateFileW(system_form(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.ok())
    return fail(last_error());
  return read_opened_view(handle, listed_size, buffer);
}

}  // namespace

Result<std::string> read_file(const Path::string_type& path, std::uint64_t listed_size) {
  std::string text;
  return detail::own_text(open_and_read_view(path, listed_size, text), text);
}

std::string file_name_text(const Path& path) {
  return lossy_utf8(path.filename().native());
}

std::string path_text(const Path& path) {
  return lossy_utf8(path.native());
}

std::string native_text(const Path::string_type& native) {
  return lossy_utf8(native);
}

bool native_equals(const Path::string_type& native, std::string_view name) {
  return util::is_valid_utf8(name) && native == to_utf16(name);
}

namespace {

Result<void> write_console(HANDLE handle, std::string& pending, std::string_view bytes) {
  std::string text = pending;
  text.append(bytes);
  const std::size_t keep = windows::incomplete_tail(text);
  pending.assign(text, text.size() - keep, keep);
  text.resize(text.size() - keep);
  const std::wstring wide = to_utf16(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Moderate pieces; a surrogate pair is never split.
    const std::size_t piece = windows::console_piece(rest, 8192);
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &written, nullptr)) {
      return fail(last_error());
    }
    if (written == 0)
      return fail(os_error(ERROR_WRITE_FAULT));
    rest.remove_prefix(written);
  }
  return {};
}

Result<void> write_std(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return fail(os_error(ERROR_INVALID_HANDLE));
  }
  DWORD mode;
  if (::GetConsoleMode(handle, &mode)) {
    // The console takes UTF-16; the rest of an incomplete sequence comes with
    // the next write to the same stream.
    static std::mutex mutex;
    static std::string pending_out, pending_err;
    std::lock_guard lock(mutex);
    return write_console(handle, which == STD_OUTPUT_HANDLE ? pending_out : pending_err, bytes);
  }
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), want, &written, nullptr))
      return fail(last_error());
    if (written == 0)
      return fail(os_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Result<void> write_stdout(std::string_view bytes) {
  return write_std(STD_OUTPUT_HANDLE, bytes);
}
Result<void> write_stderr(std::string_view bytes) {
  return write_std(STD_ERROR_HANDLE, bytes);
}

std::size_t processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<std::size_t>(std::popcount(process));
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return std::max<std::size_t>(1, info.dwNumberOfProcessors);
}

namespace {
struct ThreadStart {
  void (*run)(void*);
  void* arg;
};

unsigned __stdcall thread_main(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.run(start.arg);
  return 0;
}
}  // namespace

bool start_thread(void (*run)(void*), void* arg, std::size_t stack, std::size_t /*place*/) {
  // A thread the system cannot give its stack or its own structures (out of
  // memory, a job's memory limit) is refused here: _beginthreadex returns 0.
  auto* start = new (std::nothrow) ThreadStart{run, arg};
  if (start == nullptr)
    return false;
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(std::min<std::size_t>(stack, 1U << 30)),
                       &thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    delete start;
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

const bool kThreadsShareDescriptors = false;

void own_descriptor_table() {}

void own_credentials() {}

void leave_descriptor_table() {}

bool lacks_resources(const Error& error) {
  if (error.message == "out of memory")
    return true;
  // As os_error writes them; without allocating, since memory may be short.
  for (const long code : {ERROR_TOO_MANY_OPEN_FILES, ERROR_OUTOFMEMORY, ERROR_NO_SYSTEM_RESOURCES,
                          ERROR_COMMITMENT_LIMIT}) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (os error %ld)", code);
    if (std::string_view(error.message).ends_with(suffix))
      return true;
  }
  return false;
}

void init_process() {
  // Output is line feeds only: no "\r\n" translation on any stream.
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

namespace {

// ntdll's NtCreateFile and the mapping of its status to the error that
// CreateFileW would give, found once. ntdll is in every process: nothing
// is loaded, and pelk.exe imports only KERNEL32 and the C runtime.
struct NtFunctions {
  using CreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using StatusToError = ULONG(NTAPI*)(NTSTATUS);
  CreateFile create_file = nullptr;
  StatusToError status_to_error = nullptr;
};

const NtFunctions& nt() {
  static const NtFunctions functions = [] {
    NtFunctions f;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      f.create_file = reinterpret_cast<NtFunctions::CreateFile>(
          reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtCreateFile")));
      f.status_to_error = reinterpret_cast<NtFunctions::StatusToError>(
          reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    if (f.create_file == nullptr || f.status_to_error == nullptr)
      f = NtFunctions{};
    return f;
  }();
  return functions;
}

// Longer joined paths than CreateFileW opens are read by the joined text,
// to fail as that fails.
constexpr std::size_t kLongestPath = 32767 - 4;

// `rest` in the form a relative open takes it, where it names what the
// joined text names: "/" becomes "\" (the joined text is read with both as
// separators), and a rest with an empty, "." or ".." component (which the
// joined text resolves) has no such form.
std::optional<std::wstring> relative_name(const std::wstring& rest) {
  std::wstring name = rest;
  std::ranges::replace(name, L'/', L'\\');
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find(L'\\', start), name.size());
    const std::wstring_view component = std::wstring_view(name).substr(start, end - start);
    if (component.empty() || component == L"." || component == L"..")
      return std::nullopt;
    if (end == name.size())
      return name;
    start = end + 1;
  }
}

}  // namespace

// The directory is held open, and each file below it is opened relative to
// it (NtCreateFile with a root directory): the system walks only the rest
// of the path, not the directory's own again.
OpenDir::OpenDir(Path::string_type prefix) : prefix_(std::move(prefix)) {
  if (prefix_.empty() || nt().create_file == nullptr)
    return;
  std::wstring dir = system_form(prefix_);
  // The directory itself, without the separator in front of its names
  // (which stays after a drive's root).
  if (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/') && dir[dir.size() - 2] != L':')
    dir.pop_back();
  HANDLE handle = ::CreateFileW(dir.c_str(), FILE_TRAVERSE | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    handle_ = reinterpret_cast<long long>(handle);
}

OpenDir::~OpenDir() {
  if (handle_ != -1)
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::string> OpenDir::read_file(const Path::string_type& rest, std::string reuse,
                                       std::uint64_t listed_size) const {
  return detail::own_text(read_view(rest, reuse, listed_size), reuse);
}

Result<std::string_view> OpenDir::read_view(const Path::string_type& rest, std::string& buffer,
                                            std::uint64_t listed_size) const {
  std::optional<std::wstring> name;
  if (handle_ != -1 && prefix_.size() + rest.size() < kLongestPath)
    name = relative_name(rest);
  if (!name)
    return open_and_read_view(entry_text(rest), listed_size, buffer);
  // What CreateFileW asks for GENERIC_READ, OPEN_EXISTING and no flags.
  UNICODE_STRING object_name;
  object_name.Buffer = name->data();
  object_name.Length = static_cast<USHORT>(name->size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(handle_), nullptr);
  IO_STATUS_BLOCK io;
  HANDLE file = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      nt().create_file(&file, GENERIC_READ | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                       nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0)
    return fail(os_error(static_cast<int>(nt().status_to_error(status))));
  const Handle handle(file);
  return read_opened_view(handle, listed_size, buffer);
}

std::optional<Result<std::int64_t>> OpenDir::unlinked_entry_seconds(
    const Path::string_type& name, const EntryFacts* listed) const {
  if (listed == nullptr || !listed->unlinked_dir)
    return std::nullopt;
  // Canonical as joined where canonical() would give the joined text: in
  // plain form only where the plain form names the same entry.
  if (!prefix_.starts_with(L"\\\\?\\") && !windows::plain_form(L"\\\\?\\" + prefix_ + name))
    return std::nullopt;
  return seconds_since_1970(listed->modified);
}

// Nothing is read ahead here: each read_file opens and reads its file.
std::size_t OpenDir::read_ahead_room() {
  return 0;
}

bool OpenDir::may_read_ahead() {
  return false;
}

bool OpenDir::read_ahead(const Path::string_type& /*rest*/, const EntryFacts& /*listed*/) const {
  return false;
}

bool OpenDir::open_ahead(const Path::string_type& /*rest*/) const {
  return false;
}

void OpenDir::release_held() {}

}  // namespace pelk::platform
