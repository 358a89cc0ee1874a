// DirBatches on Windows: the whole listing as one batch (list_dir).
#include <utility>

#include "platform/platform.h"

namespace pelk::platform {

// A part is always the whole listing here: split() never cuts one.
DirBatches::DirBatches(const Path& dir, std::size_t batch_entries, const ListingPart& /*part*/)
    : batch_entries_(batch_entries) {
  prefix_ = (dir / "x").native();
  prefix_.pop_back();
  // Listed whole here, so that a directory that cannot be opened is known
  // at once, as on POSIX.
  auto listing = list_dir(dir);
  if (!listing) {
    error_ = std::move(listing.error());
    return;
  }
  handle_ = new Listing(std::move(*listing));
}

DirBatches::~DirBatches() {
  delete static_cast<Listing*>(handle_);
}

const bool kListingsCanBeCut = false;

std::size_t entries_hint(const Path& /*dir*/) {
  return 0;
}

std::vector<ListingPart> DirBatches::split(std::size_t /*most*/, std::size_t /*part_entries*/) {
  return {};
}

bool DirBatches::next(std::vector<Path::string_type>& names) {
  return next_kept(names, nullptr, nullptr);
}

bool DirBatches::next_kept(std::vector<Path::string_type>& names, bool (*keep)(void*, NameView),
                           void* context) {
  names.clear();
  if (handle_ == nullptr)
    return false;
  auto* listing = static_cast<Listing*>(handle_);
  names = std::move(listing->names);
  facts_ = std::move(listing->facts);
  error_ = std::move(listing->error);
  delete listing;
  handle_ = nullptr;
  const bool listed = !names.empty();
  if (keep != nullptr) {
    // Kept in place, the facts beside their names.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!keep(context, names[i]))
        continue;
      if (kept != i) {
        names[kept] = std::move(names[i]);
        if (!facts_.empty())
          facts_[kept] = facts_[i];
      }
      ++kept;
    }
    names.resize(kept);
    if (!facts_.empty())
      facts_.resize(kept);
  }
  return listed && !error_;
}

}  // namespace pelk::platform
