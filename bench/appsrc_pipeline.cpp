/*
 * Runs an appsrc into a fakesink and feeds it time-stamped buffers from a pool. StartAppSrc builds
 * the elements, format and pool into the state that the other two functions share. Each push
 * advances the running time in that state without a lock, so pushes must not overlap. StopAppSrc
 * also cleans up after a failed start.
 */
#include "appsrc_pipeline.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "audio_blocks.h"

struct AppSrcPipeline {
  GstElement* pipeline = nullptr;
  // Borrowed: the pipeline owns the element once it is added, so StopAppSrc unrefs only the
  // pipeline.
  GstAppSrc* source = nullptr;
  GstBufferPool* pool = nullptr;
  size_t bytes = 0;
  GstClockTime runningTime = 0;
  bool playing = false;
};

namespace {

GstElement* Element(const char* factory, const char* name) {
  return gst_element_factory_make(factory, name);
}

}  // namespace

AppSrcPipeline* StartAppSrc(size_t bytes, std::string* whyNot) {
  gst_init(nullptr, nullptr);
  GstElement* source = Element("appsrc", "source");
  GstElement* sink = Element("fakesink", "sink");
  if (source == nullptr || sink == nullptr) {
    // No bin owns the elements yet, so whichever one was made has to be released here.
    if (source != nullptr) gst_object_unref(source);
    if (sink != nullptr) gst_object_unref(sink);
    *whyNot = "GStreamer has no appsrc or fakesink element (gstreamer1.0-plugins-base)";
    return nullptr;
  }
  auto* p = new AppSrcPipeline;
  p->bytes = bytes;
  p->pipeline = gst_pipeline_new("bench");
  p->source = GST_APP_SRC(source);
  gst_bin_add_many(GST_BIN(p->pipeline), source, sink, nullptr);
  gst_element_link(source, sink);

  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                      G_TYPE_INT, kSampleRate, "channels", G_TYPE_INT, 2, "layout",
                                      G_TYPE_STRING, "interleaved", nullptr);
  // Time-stamped buffers, and a push that waits while the queue is full rather
  // than letting it grow: the streaming thread then sets the pace.
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "is-live", FALSE,
               nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);

  p->pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(p->pool);
  // At least one buffer is kept ready, and a maximum of 0 means no limit, so acquiring does not
  // wait for a buffer to come back; the blocking push does the pacing.
  gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(bytes), 1, 0);
  gst_buffer_pool_set_config(p->pool, config);
  gst_buffer_pool_set_active(p->pool, TRUE);
  // The source's property and the pool's configuration hold references of their own.
  gst_caps_unref(caps);

  if (gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The playing flag is still false, so this skips the end-of-stream wait and only frees.
    StopAppSrc(p);
    *whyNot = "the appsrc -> fakesink pipeline did not start";
    return nullptr;
  }
  p->playing = true;
  return p;
}

bool PushToAppSrc(AppSrcPipeline* p, const unsigned char* data) {
  GstBuffer* buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(p->pool, &buffer, nullptr) != GST_FLOW_OK) return false;
  gst_buffer_fill(buffer, 0, data, p->bytes);
  // In nanoseconds: a 10 ms block of 1764 bytes gives 1764 * 1,000,000,000 / 176,400 = 10,000,000.
  const GstClockTime duration = gst_util_uint64_scale(p->bytes, GST_SECOND, kBytesPerSecond);
  GST_BUFFER_PTS(buffer) = p->runningTime;
  GST_BUFFER_DURATION(buffer) = duration;
  p->runningTime += duration;
  // The source takes the buffer over.
  return gst_app_src_push_buffer(p->source, buffer) == GST_FLOW_OK;
}

void StopAppSrc(AppSrcPipeline* p) {
  if (p == nullptr) return;
  if (p->playing) {
    gst_app_src_end_of_stream(p->source);
    GstBus* bus = gst_element_get_bus(p->pipeline);
    // End of stream travels behind the queued buffers, so its message means the sink has had them.
    // An error also ends the wait, and ten seconds bound it if neither arrives.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
  }
  // GStreamer requires elements to be in the NULL state before their last reference goes.
  gst_element_set_state(p->pipeline, GST_STATE_NULL);
  gst_object_unref(p->pipeline);
  gst_buffer_pool_set_active(p->pool, FALSE);
  gst_object_unref(p->pool);
  delete p;
}
