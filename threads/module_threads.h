// Every thread the module starts, who starts it and who joins it. Each is a
// WorkerThread (worker_thread.h); a new thread gets its entry here.
//
// The capture device's streaming thread: DeviceStream::thread
// (device/device_stream.cpp, device/device_stream_thread.cpp). It keeps the
// device's reader slot alive and, while the device runs, delivers its buffers.
// - Started by DeviceStream::Activate, when the device leaves State_Stopped (its
//   Pause, or a Run from Stopped), under the filter's state lock.
// - Asked to stop by DeviceStream::Deactivate (the device's Stop) and by the
//   pin's destructor.
// - Joined outside every lock by the device's Stop, by the pin's Connect,
//   ReceiveConnection and Disconnect, by the next Activate (waiting at most 10 s
//   for a thread stopped from inside a downstream call) and by the pin's
//   destructor. A Stop made on the thread itself, from inside Receive, leaves the
//   join to the next of those; a Pause or Run made there after it takes the stop
//   back (WorkerThread::CancelStop), and the same thread goes on.
//
// The feed claim's holder: FeedClaim::holder_ (feed/feed_claim.cpp). It takes the
// owner mutex and holds it, so that the claim is the feed's whichever of the
// host's threads called or releases it.
// - Started by FeedClaim::Acquire, on the feed's first SetFormat, under the
//   feed's lock.
// - Joined by FeedClaim::Acquire at once when the mutex was not taken (the holder
//   ends by itself); otherwise asked to stop and joined by FeedClaim::Release,
//   from the feed's destructor.
//
// Nothing else in the module makes a thread: the filters' other work runs on the
// threads of their callers.
#pragma once

#include "threads/worker_thread.h"
