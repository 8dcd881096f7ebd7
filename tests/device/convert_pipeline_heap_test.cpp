// The streaming thread's rule for the pipeline: no heap block per buffer.
#include <gtest/gtest.h>

#include "device/convert_pipeline.h"
#include "heap_meter.h"

namespace {

TEST(ConvertPipelineHeapTest, Placeholder) {}

}  // namespace
