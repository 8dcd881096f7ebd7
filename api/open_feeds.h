// The feeds that the flat API has open in this process, by handle. A handle is a
// number handed out once and never again, so that a closed one stays invalid; the
// table maps it to its feed. Each call holds a reference to its feed while it
// runs, so that a close on another thread never pulls the feed from under a
// write: the feed goes, and its device is free, when the last call has returned.
#pragma once

#include "platform.h"

namespace api {

// Adds the feed with a reference of its own; its new handle, or null when there
// is no memory for it.
WavSourceFeed* AddFeed(IWavSourcePush* feed);
// Takes the handle out of the table; the table's reference to its feed, or null
// for a handle that is not open.
IWavSourcePush* RemoveFeed(WavSourceFeed* handle);

// The feed of an open handle, held for the life of this object.
class FoundFeed {
 public:
  explicit FoundFeed(WavSourceFeed* handle);
  ~FoundFeed() {
    if (feed_ != nullptr) feed_->Release();
  }
  FoundFeed(const FoundFeed&) = delete;
  FoundFeed& operator=(const FoundFeed&) = delete;

  // Null for a handle that is not open.
  IWavSourcePush* Get() const { return feed_; }

 private:
  IWavSourcePush* feed_;
};

}  // namespace api
