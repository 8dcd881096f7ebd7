"""The Python binding (bindings/python/wavsource.py) against the native shared
library, libwavsource.so, named by WAVSOURCE_LIBRARY: what reaches the device's
section, byte for byte, read back in this process by the device's own reader
through the library's test probe; every refusal, with nothing written; and no
object, handle, view or thread of the library left behind by any test.

    python_binding_test.py BINDINGS_DIR
"""

import array
import ctypes
import gc
import mmap
import os
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, sys.argv.pop(1))
import wavsource  # noqa: E402

try:
    import numpy
except ImportError:  # scripts/install-deps.sh installs it; the rest runs without
    numpy = None

E_FAIL = 0x80004005
ERROR_INSUFFICIENT_BUFFER = 0x8007007A
STATE_LIVE, STATE_ENDED = 1, 2
COUNT_NAMES = ["live objects", "kernel handles", "views", "threads", "task-memory blocks"]


class Reading(ctypes.Structure):
    # WavSourceProbeReading (api/section_probe.h)
    _fields_ = [("state", ctypes.c_uint32), ("stream_id", ctypes.c_uint32),
                ("bytes", ctypes.c_uint32), ("format_bytes", ctypes.c_uint32),
                ("format", ctypes.c_ubyte * 40)]


lib = wavsource.load()
lib.WavSourceProbeOpen.argtypes = [ctypes.c_uint32, ctypes.c_int32,
                                   ctypes.POINTER(ctypes.c_void_p)]
lib.WavSourceProbeRead.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                   ctypes.POINTER(Reading)]
lib.WavSourceProbeClose.argtypes = [ctypes.c_void_p]
lib.WavSourceProbeLiveCounts.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.c_uint32]
lib.WavSourceProbeRegisterDevices.argtypes = [ctypes.c_uint32]
for probe_function in (lib.WavSourceProbeOpen, lib.WavSourceProbeRead, lib.WavSourceProbeClose,
                       lib.WavSourceProbeLiveCounts, lib.WavSourceProbeRegisterDevices):
    probe_function.restype = ctypes.c_int32


def live_counts():
    counts = (ctypes.c_int32 * len(COUNT_NAMES))()
    assert lib.WavSourceProbeLiveCounts(counts, len(COUNT_NAMES)) == 0
    return dict(zip(COUNT_NAMES, counts))


class Probe:
    """A reader of a device's section, made before the streams it reads."""

    def __init__(self, running=False, device=1):
        self.handle = ctypes.c_void_p()
        assert lib.WavSourceProbeOpen(device, running, ctypes.byref(self.handle)) == 0

    def read(self):
        """Every stream's bytes ready now: [(stream id, format bytes, bytes)], one
        entry per stream met."""
        streams = []
        out = ctypes.create_string_buffer(1 << 16)
        while True:
            reading = Reading()
            hr = lib.WavSourceProbeRead(self.handle, out, len(out), ctypes.byref(reading))
            assert hr in (0, 1), "the probe's read failed: 0x%08X" % (hr & 0xFFFFFFFF)
            if reading.state not in (STATE_LIVE, STATE_ENDED):
                return streams
            if not streams or streams[-1][0] != reading.stream_id:
                streams.append((reading.stream_id,
                                bytes(reading.format[:reading.format_bytes]), b""))
            if hr == 1:
                return streams
            sid, fmt, data = streams[-1]
            streams[-1] = (sid, fmt, data + out.raw[:reading.bytes])

    def close(self):
        assert lib.WavSourceProbeClose(self.handle) == 0


def pattern(count, seed=1):
    """count bytes that are never silent and differ from any other seed's."""
    return bytes((i * 7 + seed * 31 + 1) % 255 + 1 for i in range(count))


def wave_format(tag, channels, rate, bits, extension=b""):
    """A WAVEFORMATEX block, and the extension that its cbSize counts."""
    block = channels * bits // 8
    return struct.pack("<HHIIHHH", tag, channels, rate, rate * block, block, bits,
                       len(extension)) + extension


def extensible(channels, rate, bits, mask, sub_tag, cb_size=22):
    """A WAVEFORMATEXTENSIBLE block whose cbSize says cb_size."""
    guid = struct.pack("<IHH", sub_tag, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    block = wave_format(0xFFFE, channels, rate, bits, struct.pack("<HI", bits, mask) + guid)
    return block[:16] + struct.pack("<H", cb_size) + block[18:]


class BindingTest(unittest.TestCase):
    def setUp(self):
        gc.collect()
        self.counts = live_counts()
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()
        gc.collect()
        self.assertEqual(live_counts(), self.counts, "left behind by the test")

    def assertRefused(self, hresult, call, *arguments):
        with self.assertRaises(wavsource.WavSourceError) as caught:
            call(*arguments)
        self.assertEqual(caught.exception.hresult, hresult, str(caught.exception))
        self.assertEqual(caught.exception.text, wavsource.result_text(hresult))

    def assertNothingWritten(self, what):
        self.assertEqual([s for s in self.probe.read() if s[2]], [], what)


class StreamTest(BindingTest):
    def test_every_kind_of_buffer_reaches_the_section_byte_for_byte(self):
        frames = pattern(4 * 960)  # 20 ms of 48000 Hz 16-bit stereo
        pieces = [
            ("bytes", lambda b: b),
            ("bytearray", bytearray),
            ("memoryview of a bytearray", lambda b: memoryview(bytearray(b))),
            ("read-only memoryview", memoryview),
            ("array.array of shorts", lambda b: array.array("h", b)),
        ]
        if numpy is not None:
            pieces += [
                ("NumPy (frames, channels) of int16",
                 lambda b: numpy.frombuffer(b, numpy.int16).reshape(-1, 2).copy()),
                ("read-only NumPy array", lambda b: numpy.frombuffer(b, numpy.int16)),
                # Not contiguous: written in its logical order, frame after frame.
                ("NumPy array in Fortran order",
                 lambda b: numpy.asfortranarray(numpy.frombuffer(b, numpy.int16).reshape(-1, 2))),
            ]
        step = len(frames) // len(pieces) // 4 * 4
        with wavsource.Feed(48000, 2, "s16") as feed:
            self.assertEqual(feed.frame_bytes, 4)
            for i, (name, make) in enumerate(pieces):
                part = frames[i * step:(i + 1) * step]
                self.assertFalse(feed.write(make(part)), name + ": no capture program runs")
            self.assertFalse(feed.end_stream())
        streams = self.probe.read()
        self.assertEqual(len(streams), 1, streams)
        self.assertEqual(streams[0][1], wave_format(1, 2, 48000, 16))
        self.assertEqual(streams[0][2], frames[:step * len(pieces)])

    def test_streams_ended_and_of_a_new_format_follow_each_other(self):
        first, second, third = pattern(480, 1), pattern(480, 2), pattern(882 * 4, 3)
        with wavsource.Feed(48000, 2, "s16") as feed:
            feed.write(first)
            feed.end_stream()
            self.assertEqual(self.probe.read()[-1][2], first)
            feed.write(second)  # the same format, a new stream
            self.assertEqual(self.probe.read()[-1][2], second)
            feed.set_format(44100, 1, "f32")
            self.assertEqual(feed.format, (44100, 1, "f32"))
            self.assertEqual(feed.frame_bytes, 4)
            feed.write(third)
        streams = self.probe.read()
        self.assertEqual(streams[-1][1], wave_format(3, 1, 44100, 32))
        self.assertEqual(streams[-1][2], third)
        ids = [s[0] for s in streams]
        self.assertEqual(ids, sorted(ids))

    def test_each_sample_type_sends_the_format_block_it_names(self):
        pcm, ieee = 1, 3
        rows = [
            # rate, channels, sample type: the block the device finds
            ((8000, 1, "u8"), wave_format(pcm, 1, 8000, 8)),
            ((48000, 2, "s16"), wave_format(pcm, 2, 48000, 16)),
            ((48000, 2, "f32"), wave_format(ieee, 2, 48000, 32)),
            ((96000, 1, "f64"), wave_format(ieee, 1, 96000, 64)),
            # integers past 16 bits and more than two channels are extensible
            ((48000, 2, "s24"), extensible(2, 48000, 24, 0x3, pcm)),
            ((44100, 2, "s32"), extensible(2, 44100, 32, 0x3, pcm)),
            ((48000, 6, "s16"), extensible(6, 48000, 16, 0x3F, pcm)),
            ((48000, 8, "f32"), extensible(8, 48000, 32, 0x63F, ieee)),
            ((16000, 12, "s16"), extensible(12, 16000, 16, 0, pcm)),
        ]
        for (rate, channels, sample), block in rows:
            with wavsource.Feed(rate, channels, sample) as feed:
                data = pattern(feed.frame_bytes * 3)
                feed.write(data)
            streams = self.probe.read()
            self.assertEqual(streams[-1][1:], (block, data), (rate, channels, sample))

    def test_each_registered_device_gets_its_own_feeds_audio(self):
        self.assertEqual(lib.WavSourceProbeRegisterDevices(3), 0)
        try:
            self.assertEqual(wavsource.device_count(), 3)
            third = Probe(device=3)
            try:
                with wavsource.Feed(48000, 2, "s16") as first, \
                        wavsource.Feed(44100, 1, "f32", device=3) as feed:
                    self.assertRefused(wavsource.ERROR_BUSY, wavsource.Feed, 48000, 2, "s16", 3)
                    first.write(pattern(16, 1))
                    feed.write(pattern(16, 3))
                self.assertEqual(self.probe.read()[-1][2], pattern(16, 1))
                self.assertEqual(third.read()[-1][1:], (wave_format(3, 1, 44100, 32),
                                                         pattern(16, 3)))
            finally:
                third.close()
            self.assertRefused(wavsource.ERROR_DEV_NOT_EXIST, wavsource.Feed, 48000, 2, "s16", 4)
        finally:
            lib.WavSourceProbeRegisterDevices(1)

    def test_a_running_device_is_told_apart_from_none(self):
        running = Probe(running=True)
        try:
            with wavsource.Feed(48000, 2, "s16") as feed:
                self.assertTrue(feed.write(pattern(64)))
                self.assertTrue(feed.end_stream())
            self.assertEqual(running.read()[-1][2], pattern(64))
        finally:
            running.close()
        self.probe.read()

    def test_the_device_is_free_again_after_close_or_collection(self):
        feed = wavsource.Feed(48000, 2, "s16")
        feed.close()
        feed.close()  # a second close does nothing
        with wavsource.Feed(48000, 2, "s16"):
            pass
        try:
            with wavsource.Feed(48000, 2, "s16"):
                raise KeyError("leaving by an exception")
        except KeyError:
            pass
        wavsource.Feed(48000, 2, "s16")  # never closed: collected
        gc.collect()
        wavsource.Feed(48000, 2, "s16").close()

    def test_a_close_during_a_write_on_another_thread_frees_the_device_once_it_returns(self):
        feed = wavsource.Feed(8000, 1, "s16")
        answers = []
        # 250 ms of audio: the write paces for about 210 ms of it.
        writer = threading.Thread(target=lambda: answers.append(feed.write(pattern(4000))))
        writer.start()
        # Its first slice in the section: the write is under way.
        written = b""
        deadline = time.monotonic() + 10
        while not written and time.monotonic() < deadline:
            written = b"".join(s[2] for s in self.probe.read())
        feed.close()
        writer.join(20)
        self.assertFalse(writer.is_alive())
        self.assertEqual(answers, [False], "the write went on to its end")
        written += b"".join(s[2] for s in self.probe.read())
        self.assertEqual(written, pattern(4000))
        wavsource.Feed(8000, 1, "s16").close()


class WithoutCopyTest(BindingTest):
    def address(self, data):
        pointer, count = wavsource._frames_pointer(data)
        if isinstance(pointer, bytes):
            return ctypes.cast(ctypes.c_char_p(pointer), ctypes.c_void_p).value, count
        return ctypes.addressof(pointer), count

    def test_writable_contiguous_buffers_and_bytes_are_passed_where_they_lie(self):
        block = bytearray(pattern(64))
        self.assertEqual(self.address(block),
                         (ctypes.addressof((ctypes.c_char * 64).from_buffer(block)), 64))
        data = bytes(pattern(64))
        self.assertEqual(self.address(data)[0],
                         ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value)
        if numpy is not None:
            samples = numpy.zeros((480, 2), numpy.int16)
            self.assertEqual(self.address(samples), (samples.ctypes.data, samples.nbytes))
            # A read-only array is copied, not written to.
            frozen = numpy.frombuffer(bytes(64), numpy.int16)
            self.assertNotEqual(self.address(frozen)[0], frozen.ctypes.data)


class RefusalTest(BindingTest):
    def raw(self):
        return wavsource.load()

    def test_formats_the_device_cannot_stream(self):
        rows = [
            # rate, channels, sample type
            (48000, 0, "s16"),     # no channels
            (48000, 33, "s16"),    # more than 32
            (999, 2, "s16"),       # below 1000 Hz
            (768001, 1, "s16"),    # above 768000 Hz
            (768000, 32, "f64"),   # above 8,000,000 bytes a second
        ]
        with wavsource.Feed(48000, 2, "s16") as feed:
            for rate, channels, sample in rows:
                self.assertRefused(wavsource.VFW_E_TYPE_NOT_ACCEPTED, feed.set_format, rate,
                                   channels, sample)
            # The stream goes on in its own format.
            feed.write(pattern(8))
            self.assertEqual(self.probe.read()[-1][1:], (wave_format(1, 2, 48000, 16), pattern(8)))
        for rate, channels, sample in rows:
            self.assertRefused(wavsource.VFW_E_TYPE_NOT_ACCEPTED, wavsource.Feed, rate, channels,
                               sample)
        for rate, channels, sample in [(48000, 2, "s12"), (48000, 70000, "s16"),
                                       (2 ** 32, 1, "u8"), (-1, 2, "s16")]:
            self.assertRaises(ValueError, wavsource.Feed, rate, channels, sample)
        self.assertNothingWritten("refused formats")

    def test_format_blocks_that_do_not_hold(self):
        lib = self.raw()
        handle = ctypes.c_void_p()
        rows = [
            # an extensible tag whose cbSize leaves out the rest of the block
            extensible(2, 48000, 16, 3, 1, cb_size=21),
            # an extensible block of another sub-format
            extensible(2, 48000, 16, 3, 2),
            # a block alignment that is not channels x bytes
            struct.pack("<HHIIHHH", 1, 2, 48000, 48000 * 3, 3, 16, 0),
            # ADPCM
            wave_format(2, 2, 48000, 16),
        ]
        for block in rows:
            self.assertEqual(lib.WavSourceFeedOpen(1, block, ctypes.byref(handle)) & 0xFFFFFFFF,
                             wavsource.VFW_E_TYPE_NOT_ACCEPTED, block.hex())
            self.assertIsNone(handle.value)
        self.assertNothingWritten("refused blocks")

    def test_one_feed_a_device_and_devices_that_are_not_there(self):
        with wavsource.Feed(48000, 2, "s16") as feed:
            self.assertRefused(wavsource.ERROR_BUSY, wavsource.Feed, 48000, 2, "s16")
            feed.write(pattern(8))
        self.probe.read()
        self.assertEqual(wavsource.device_count(), 1, "none registered: device 1 alone")
        for device in (0, 2, 0xFFFFFFFF):
            self.assertRefused(wavsource.ERROR_DEV_NOT_EXIST, wavsource.Feed, 48000, 2, "s16",
                               device)
        self.assertRaises(ValueError, wavsource.Feed, 48000, 2, "s16", -1)
        self.assertNothingWritten("refused devices")

    def test_a_closed_feed_refuses_everything(self):
        feed = wavsource.Feed(48000, 2, "s16")
        feed.close()
        self.assertRefused(wavsource.E_HANDLE, feed.write, pattern(8))
        self.assertRefused(wavsource.E_HANDLE, feed.end_stream)
        self.assertRefused(wavsource.E_HANDLE, feed.set_format, 44100, 1, "f32")
        self.assertNothingWritten("a closed feed")

    def test_writes_of_part_of_a_frame_or_too_many_frames(self):
        with wavsource.Feed(48000, 2, "s16") as feed:
            self.assertRaises(ValueError, feed.write, pattern(6))
            self.assertRaises(TypeError, feed.write, 12)
        # 2^31 one-byte frames, one more than a write takes, of a sparse file that
        # is never read.
        with tempfile.TemporaryFile() as backing:
            backing.truncate(1 << 31)
            with mmap.mmap(backing.fileno(), 1 << 31) as big:
                with wavsource.Feed(8000, 1, "u8") as feed:
                    self.assertRefused(wavsource.E_INVALIDARG, feed.write, big)
        self.assertNothingWritten("refused writes")

    def test_the_raw_calls_refuse_null_and_unknown_handles_and_pointers(self):
        lib = self.raw()
        handle = ctypes.c_void_p()
        pcm = wave_format(1, 2, 48000, 16)
        self.assertEqual(lib.WavSourceFeedOpen(1, pcm, ctypes.byref(handle)), 0)
        count = ctypes.c_uint32()
        rows = [
            # the call and its arguments: the answer
            ("open without a format", lib.WavSourceFeedOpen, (1, None, ctypes.byref(
                ctypes.c_void_p())), wavsource.E_POINTER),
            ("open without a place for the handle", lib.WavSourceFeedOpen, (1, pcm, None),
             wavsource.E_POINTER),
            ("write to no feed", lib.WavSourceFeedWrite, (None, pattern(4), 1), wavsource.E_HANDLE),
            ("write to a handle never given", lib.WavSourceFeedWrite,
             (ctypes.c_void_p(handle.value + 1000), pattern(4), 1), wavsource.E_HANDLE),
            ("write of null frames", lib.WavSourceFeedWrite, (handle, None, 1), wavsource.E_POINTER),
            ("write of 2^31 frames", lib.WavSourceFeedWrite, (handle, pattern(4), 0x80000000),
             wavsource.E_INVALIDARG),
            ("end of no feed", lib.WavSourceFeedEndStream, (None,), wavsource.E_HANDLE),
            ("a format for no feed", lib.WavSourceFeedSetFormat, (None, pcm), wavsource.E_HANDLE),
            ("no format", lib.WavSourceFeedSetFormat, (handle, None), wavsource.E_POINTER),
            ("close no feed", lib.WavSourceFeedClose, (None,), wavsource.E_HANDLE),
            ("no place for the count", lib.WavSourceDeviceCount, (None,), wavsource.E_POINTER),
            ("text into nothing", lib.WavSourceResultText, (0, None, 8), wavsource.E_POINTER),
            ("text into no room", lib.WavSourceResultText, (0, ctypes.create_string_buffer(8), 0),
             wavsource.E_INVALIDARG),
            # what succeeds: an empty write (null frames allowed) and the count
            ("write of no frames", lib.WavSourceFeedWrite, (handle, None, 0), wavsource.S_FALSE),
            ("the count", lib.WavSourceDeviceCount, (ctypes.byref(count),), wavsource.S_OK),
        ]
        for name, function, arguments, expected in rows:
            self.assertEqual(function(*arguments) & 0xFFFFFFFF, expected, name)
        self.assertEqual(lib.WavSourceFeedClose(handle), 0)
        self.assertEqual(lib.WavSourceFeedClose(handle) & 0xFFFFFFFF, wavsource.E_HANDLE,
                         "a handle closed already")
        self.assertNothingWritten("refused raw calls")

    def test_every_answer_has_its_text(self):
        rows = [
            (wavsource.S_OK, "done"),
            (wavsource.S_FALSE, "no capture program records the device"),
            (wavsource.E_POINTER, "NULL"),
            (wavsource.E_INVALIDARG, "out of range"),
            (wavsource.E_HANDLE, "not open"),
            (wavsource.ERROR_BUSY, "another feed"),
            (wavsource.ERROR_DEV_NOT_EXIST, "regsvr32 /i:N"),
            (wavsource.VFW_E_TYPE_NOT_ACCEPTED, "cannot stream this format"),
            (0x80070005, "Windows error 5 (0x80070005)"),  # the system's, by number
            (0x80040154, "failed (0x80040154)"),           # any other failure
            (0x00000002, "done (0x00000002)"),             # any other success
        ]
        for hresult, words in rows:
            self.assertIn(words, wavsource.result_text(hresult), hex(hresult))
        text = ctypes.create_string_buffer(8)
        self.assertEqual(self.raw().WavSourceResultText(1, text, 8) & 0xFFFFFFFF,
                         ERROR_INSUFFICIENT_BUFFER)
        self.assertEqual(text.value, b"done, b")


if __name__ == "__main__":
    unittest.main(verbosity=2)
