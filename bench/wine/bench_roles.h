// The child processes of device_bench, each started by the parent for one round
// with --role=NAME and meeting the others in the round's shared table. Each
// answers its exit code and says why when it fails.
#pragma once

namespace bench {

// Ours and converting: pushes the round's blocks into a Wav Source Device Feed.
int RunFeedProducer();
// Ours and converting: the capture program, Wav Source Device -> Sample Grabber
// (-> Null Renderer).
int RunCapture();
// The floor: the same blocks through a shared ring and an event.
int RunFloorProducer();
int RunFloorConsumer();

}  // namespace bench
