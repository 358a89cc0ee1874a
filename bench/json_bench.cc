// json_bench: throughput of our JSON reader on the real manifests, beside
// simdjson's DOM parse of the same bytes as the reference.
//
//   json_bench [benchmark flags] BUCKETS_DIR
//
// BUCKETS_DIR is a root's buckets/ folder (bench/make-roots builds one); every
// <bucket>/bucket/*.json below it is read into memory once, before timing.
// Each benchmark reads all of them per iteration and reports bytes/second.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "json/index.h"
#include "json/reader.h"
#include "packages/from_path.h"
#include "packages/manifest/manifest.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace {

namespace platform = pelk::platform;

std::vector<std::string>& texts() {
  static std::vector<std::string> all;
  return all;
}

std::vector<platform::Path>& paths() {
  static std::vector<platform::Path> all;
  return all;
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& t : texts())
    n += t.size();
  return n;
}

bool load(const platform::Path& buckets_dir) {
  auto buckets = platform::list_dir(buckets_dir);
  if (!buckets)
    return false;
  for (const auto& bucket : buckets->names) {
    auto files = platform::list_dir(buckets->entry(bucket) / "bucket");
    if (!files)
      continue;
    for (const auto& name : files->names) {
      const platform::Path file = files->entry(name);
      if (file.extension() != ".json")
        continue;
      auto text = platform::read_file(file);
      if (text) {
        texts().push_back(std::move(*text));
        paths().push_back(file);
      }
    }
  }
  return !texts().empty();
}

void finish(benchmark::State& state, long failures) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total_bytes()));
  state.counters["manifests"] = static_cast<double>(texts().size());
  // Every real manifest is valid; a failure here is a fault of the reader.
  if (failures != 0)
    state.SkipWithError("a manifest failed to read");
}

// Every manifest read as T by the reader alone, then the check that nothing
// follows the value; or, with kAsLoaded, as the loader reads a file's text
// (byte-order marks, the UTF-8 check, the value and nothing after it).
template <class T, bool kAsLoaded>
void read_every_manifest(benchmark::State& state) {
  static long reports;
  reports = 0;
  long failures = 0;
  for (auto _ : state) {
    for (const auto& text : texts()) {
      if constexpr (kAsLoaded) {
        auto read = pelk::packages::internal::record_of_text<T>(
            text, [] { return platform::Path::string_type("bench.json"); },
            [](std::string_view) { ++reports; });
        if (!read)
          ++failures;
        benchmark::DoNotOptimize(read);
      } else {
        pelk::json::Reader reader(text);
        auto read = T::read_json(reader);
        if (!read || !reader.finish())
          ++failures;
        benchmark::DoNotOptimize(read);
      }
    }
  }
  finish(state, failures + reports);
}

// The version-only reading as search meets its texts: each right after
// the system has opened, read and closed a file (as for the next manifest),
// which leaves the processor's caches and predictors to the kernel's work,
// and the text copied into the buffer it is read from.
// Only the reading is timed.
void BM_ManifestVersionAfterReads(benchmark::State& state) {
  static long reports;
  reports = 0;
  long failures = 0;
  std::string scratch;
  for (auto _ : state) {
    double seconds = 0;
    for (std::size_t i = 0; i < texts().size(); ++i) {
      auto read = platform::read_file(paths()[(i + 1) % paths().size()]);
      benchmark::DoNotOptimize(read);
      // As the reads ahead copy each text into the loader's buffer.
      scratch.assign(texts()[i]);
      const auto start = std::chrono::steady_clock::now();
      auto version = pelk::packages::internal::record_of_text<pelk::manifest::ManifestVersion>(
          scratch, [] { return platform::Path::string_type("bench.json"); },
          [](std::string_view) { ++reports; });
      benchmark::DoNotOptimize(version);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!version)
        ++failures;
    }
    state.SetIterationTime(seconds);
  }
  finish(state, failures + reports);
}
BENCHMARK(BM_ManifestVersionAfterReads)->UseManualTime()->Unit(benchmark::kMillisecond);

// Text to manifest::Manifest.
void BM_ManifestReadJson(benchmark::State& state) {
  read_every_manifest<pelk::manifest::Manifest, false>(state);
}
BENCHMARK(BM_ManifestReadJson)->Unit(benchmark::kMillisecond);

// The reading that list and search do: the whole manifest checked by its
// rule, only the version kept.
void BM_ManifestVersionOnly(benchmark::State& state) {
  read_every_manifest<pelk::manifest::ManifestVersion, false>(state);
}
BENCHMARK(BM_ManifestVersionOnly)->Unit(benchmark::kMillisecond);

// The version-only reading as search drives it: as the loader reads a
// file's text, with its UTF-8 check, which simdjson's parse also does.
void BM_ManifestVersionWithUtf8Check(benchmark::State& state) {
  read_every_manifest<pelk::manifest::ManifestVersion, true>(state);
}
BENCHMARK(BM_ManifestVersionWithUtf8Check)->Unit(benchmark::kMillisecond);

// The whole manifest as the loader reads it, with its UTF-8 check.
void BM_ManifestWithUtf8Check(benchmark::State& state) {
  read_every_manifest<pelk::manifest::Manifest, true>(state);
}
BENCHMARK(BM_ManifestWithUtf8Check)->Unit(benchmark::kMillisecond);

// The loader's UTF-8 check alone.
void BM_Utf8Check(benchmark::State& state) {
  long failures = 0;
  for (auto _ : state) {
    for (const auto& text : texts()) {
      if (!pelk::util::is_valid_utf8(text))
        ++failures;
    }
  }
  finish(state, failures);
}
BENCHMARK(BM_Utf8Check)->Unit(benchmark::kMillisecond);

// The reader alone: every value checked and skipped, nothing built.
void BM_ReaderSkipValue(benchmark::State& state) {
  long failures = 0;
  for (auto _ : state) {
    for (const auto& text : texts()) {
      pelk::json::Reader reader(text);
      if (!reader.skip_value() || !reader.finish())
        ++failures;
    }
  }
  finish(state, failures);
}
BENCHMARK(BM_ReaderSkipValue)->Unit(benchmark::kMillisecond);

// The quick validating pass alone (json/index.h): the index of each text,
// then every value checked and skipped on it.
void BM_QuickIndex(benchmark::State& state) {
  long failures = 0;
  pelk::json::Index index;
  for (auto _ : state) {
    for (const auto& text : texts()) {
      if (!index.build(text))
        ++failures;
    }
  }
  finish(state, failures);
}
BENCHMARK(BM_QuickIndex)->Unit(benchmark::kMillisecond);

void BM_QuickSkipValue(benchmark::State& state) {
  long failures = 0;
  pelk::json::Index index;
  for (auto _ : state) {
    for (const auto& text : texts()) {
      if (!index.build(text)) {
        ++failures;
        continue;
      }
      const pelk::json::Tokens tokens(index, text);
      const pelk::json::Tokens::At end = tokens.skip_value(tokens.begin(), 0);
      if (end == nullptr || !tokens.done(end))
        ++failures;
    }
  }
  finish(state, failures);
}
BENCHMARK(BM_QuickSkipValue)->Unit(benchmark::kMillisecond);

// The reference: simdjson's DOM parse (UTF-8 validation included) with one
// reused parser, on texts padded once before timing.
void BM_SimdjsonDom(benchmark::State& state) {
  std::vector<simdjson::padded_string> padded;
  padded.reserve(texts().size());
  for (const auto& text : texts())
    padded.emplace_back(text);
  simdjson::dom::parser parser;
  long failures = 0;
  for (auto _ : state) {
    for (const auto& text : padded) {
      auto doc = parser.parse(text);
      if (doc.error() != simdjson::SUCCESS)
        ++failures;
      benchmark::DoNotOptimize(doc);
    }
  }
  finish(state, failures);
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2 || !load(argv[1])) {
    std::fprintf(stderr,
                 "usage: json_bench [benchmark flags] BUCKETS_DIR (with */bucket/*.json)\n");
    return 2;
  }
  benchmark::AddCustomContext("manifests", std::to_string(texts().size()));
  benchmark::AddCustomContext("bytes", std::to_string(total_bytes()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
