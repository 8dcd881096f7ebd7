// Built instead of the GStreamer pipeline when its development files are absent.
#include "appsrc_pipeline.h"

AppSrcPipeline* StartAppSrc(size_t, std::string* whyNot) {
  *whyNot =
      "built without GStreamer (install libgstreamer1.0-dev and "
      "libgstreamer-plugins-base1.0-dev, then configure again)";
  return nullptr;
}

bool PushToAppSrc(AppSrcPipeline*, const unsigned char*) { return false; }

void StopAppSrc(AppSrcPipeline*) {}
