// GStreamer's appsrc -> fakesink, pushed the way our filter is: each push copies
// the block into a buffer from a pool, stamps it with its start time and duration
// and hands it on. The yardstick of a general framework doing the same job. When
// the bench is built without GStreamer's development files, Start says so.
#pragma once

#include <cstddef>
#include <string>

struct AppSrcPipeline;

// A playing pipeline for buffers of `bytes` bytes of 44.1 kHz 16-bit stereo, or
// null with the reason in *whyNot.
AppSrcPipeline* StartAppSrc(size_t bytes, std::string* whyNot);
// Copies, stamps and pushes one buffer; false when the pipeline refused it.
bool PushToAppSrc(AppSrcPipeline* pipeline, const unsigned char* data);
// Ends the stream, waits until the sink has had every buffer, and frees it all.
void StopAppSrc(AppSrcPipeline* pipeline);
