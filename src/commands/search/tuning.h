// The tuning of search, in one place. The benchmark floor (bench/floor.cc)
// includes this header and reads as search does with the same figures, so
// that a change here moves both. Constants only; it includes nothing of
// pelk.
#pragma once

#include <cstddef>

namespace pelk::commands::search::tuning {

// Buckets listed per thread where a listing cannot be cut into parts, and
// manifests read per thread: below that, waking another thread costs more
// than it saves (a worker woken for a second listing costs about what the
// listing does). Where listings can be cut, each bucket is listed on a
// thread of its own, or in parts on several.
inline constexpr std::size_t kBucketsPerThread = 2;
inline constexpr std::size_t kReadsPerThread = 16;

// Entries of a manifest directory listed and matched at a time, about what
// one read of the system's listing returns (platform::DirBatches; Windows
// lists a directory whole): a batch's candidates are handed to the readers
// as soon as it is matched.
inline constexpr std::size_t kBatchEntries = 512;

// Where a manifest directory's listing can be cut into parts that threads
// list at once (platform::DirBatches::split), the buckets are cut into
// about this many listings a thread, so that threads which start late find
// parts left: up to this many parts of a listing, of this many entries at
// the least. A part costs about 40 microseconds of its own (the leaf block
// of the directory at a cut is read by both parts).
inline constexpr std::size_t kListingsPerThread = 2;
inline constexpr std::size_t kMostParts = 8;
inline constexpr std::size_t kPartEntries = 256;

// Candidates read by one task at the most, all of one batch of one bucket's
// listing: they share the task's open directories.
inline constexpr std::size_t kChunk = 32;

// From this many candidates on, a chunk opens its bucket's manifest
// directory once (and <root>/apps at its first install record) and each
// file by its path below it: below, the open of the directory costs more
// than the shorter walks save.
inline constexpr std::size_t kOpenDirFrom = 3;

// From this many candidates on, <root>/apps is listed once so that only the
// install records that may exist are opened; below it, opening them costs
// less than the listing.
inline constexpr std::size_t kListAppsFrom = 64;

// From this many candidates on, each reader has its manifests read ahead
// where the system can (platform::OpenDir::read_ahead): below, setting up
// what that needs on each thread costs more than it saves. Reads ahead
// stop taking further chunks once this many files are held unread.
inline constexpr std::size_t kReadAheadFrom = 64;
inline constexpr std::size_t kReadAhead = 32;

}  // namespace pelk::commands::search::tuning
