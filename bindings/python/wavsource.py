"""Feed the Wav Source Device from Python: your program's audio as a microphone.

A thin layer over the flat C API of wavsource.dll (include/wav_source_push.h),
through ctypes alone, for Python 3.8 and later. The DLL need not be registered in
Python's bitness (only the capture program's bitness needs the device
registered): put the wavsource.dll of Python's bitness beside this file, or name
it in the WAVSOURCE_LIBRARY environment variable or with load(path).

    import wavsource

    with wavsource.Feed(48000, 2, "s16") as feed:
        for block in blocks:           # bytes, bytearray, memoryview, array.array,
            feed.write(block)          # a NumPy array: any buffer of whole frames
        feed.end_stream()

A write returns once the audio is in the device's section: True while a capture
program records the device, False while none does (the audio is taken all the
same). It waits only while the stream is more than 40 ms ahead of real time, and
releases the GIL meanwhile. A writable contiguous buffer is written from where it
lies, bytes too; other buffers are copied first. Every failure of the DLL raises
WavSourceError, which carries the HRESULT and its text.
"""

import ctypes
import os
import struct

__all__ = [
    "Feed",
    "WavSourceError",
    "SAMPLE_TYPES",
    "device_count",
    "load",
    "result_text",
    "S_OK",
    "S_FALSE",
    "E_POINTER",
    "E_INVALIDARG",
    "E_HANDLE",
    "ERROR_BUSY",
    "ERROR_DEV_NOT_EXIST",
    "VFW_E_TYPE_NOT_ACCEPTED",
]

# HRESULTs as unsigned 32-bit numbers, as they are written.
S_OK = 0x00000000
S_FALSE = 0x00000001
E_POINTER = 0x80004003
E_INVALIDARG = 0x80070057
E_HANDLE = 0x80070006
ERROR_BUSY = 0x800700AA  # HRESULT_FROM_WIN32(ERROR_BUSY): another feed holds the device
ERROR_DEV_NOT_EXIST = 0x80070037  # HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST): no such device
VFW_E_TYPE_NOT_ACCEPTED = 0x8004022A

# Sample types: name -> (bits per sample, float). 8-bit PCM is unsigned.
SAMPLE_TYPES = {
    "u8": (8, False),
    "s16": (16, False),
    "s24": (24, False),
    "s32": (32, False),
    "f32": (32, True),
    "f64": (64, True),
}

_WAVE_FORMAT_PCM = 1
_WAVE_FORMAT_IEEE_FLOAT = 3
_WAVE_FORMAT_EXTENSIBLE = 0xFFFE
# The speaker positions of the usual layouts, for an extensible format.
_CHANNEL_MASKS = {1: 0x4, 2: 0x3, 3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x13F, 8: 0x63F}
# KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT after their first field, the tag.
_SUBFORMAT_TAIL = struct.pack("<HH", 0x0000, 0x0010) + bytes(
    [0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
_MAX_FRAMES = 0xFFFFFFFF  # a UINT32; the DLL refuses counts above 0x7FFFFFFF
_TEXT_CAPACITY = 128  # WAV_SOURCE_RESULT_TEXT_CAPACITY

_lib = None


class WavSourceError(Exception):
    """A failure answered by the DLL: hresult (an unsigned 32-bit number), its
    text, and the function that answered it."""

    def __init__(self, hresult, function):
        self.hresult = hresult & 0xFFFFFFFF
        self.function = function
        self.text = result_text(self.hresult)
        super().__init__("%s: %s (0x%08X)" % (function, self.text, self.hresult))


def _candidates():
    named = os.environ.get("WAVSOURCE_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    if os.name == "nt":
        # Beside this file, or where the release package keeps the DLL of this
        # Python's bitness.
        arch = "x64" if struct.calcsize("P") == 8 else "x86"
        return [os.path.join(here, "wavsource.dll"),
                os.path.join(here, "..", "..", "bin", arch, "wavsource.dll")]
    return [os.path.join(here, "libwavsource.so"), "libwavsource.so"]


def load(path=None):
    """Loads the library (path, or the first of the usual places that holds it)
    and returns it; later calls return the one loaded."""
    global _lib
    if _lib is not None:
        return _lib
    loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
    paths = [path] if path else _candidates()
    errors = []
    for candidate in paths:
        if os.path.sep in candidate and not os.path.exists(candidate):
            errors.append("%s: no such file" % candidate)
            continue
        try:
            lib = loader(candidate)
            break
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    else:
        raise OSError("wavsource: the library did not load (%s); put it beside %s or name it "
                      "in WAVSOURCE_LIBRARY" % ("; ".join(errors), __file__))
    hresult = ctypes.c_int32
    handle = ctypes.c_void_p
    for name, arguments in (
            ("WavSourceFeedOpen", [ctypes.c_uint32, ctypes.c_void_p, ctypes.POINTER(handle)]),
            ("WavSourceFeedWrite", [handle, ctypes.c_void_p, ctypes.c_uint32]),
            ("WavSourceFeedEndStream", [handle]),
            ("WavSourceFeedSetFormat", [handle, ctypes.c_void_p]),
            ("WavSourceFeedClose", [handle]),
            ("WavSourceDeviceCount", [ctypes.POINTER(ctypes.c_uint32)]),
            ("WavSourceResultText", [hresult, ctypes.c_char_p, ctypes.c_uint32])):
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = hresult
    _lib = lib
    return lib


def _check(hresult, function):
    """The HRESULT as an unsigned number; WavSourceError when it is a failure."""
    if hresult < 0:
        raise WavSourceError(hresult, function)
    return hresult


def result_text(hresult):
    """The DLL's short English text for an HRESULT (signed or unsigned)."""
    text = ctypes.create_string_buffer(_TEXT_CAPACITY)
    signed = ctypes.c_int32(hresult & 0xFFFFFFFF).value
    load().WavSourceResultText(signed, text, _TEXT_CAPACITY)
    return text.value.decode("ascii")


def device_count():
    """The number of devices a feed may be opened on, numbered from 1: those
    registered (regsvr32 /i:N) in either bitness, and device 1 always."""
    count = ctypes.c_uint32()
    _check(load().WavSourceDeviceCount(ctypes.byref(count)), "WavSourceDeviceCount")
    return count.value


def _wave_format(rate, channels, sample, channel_mask):
    """The WAVEFORMATEX (or WAVEFORMATEXTENSIBLE) bytes of a format, and its frame's
    size. Extensible for more than two channels or integers of more than 16 bits,
    as Windows writes them."""
    if sample not in SAMPLE_TYPES:
        raise ValueError("sample type %r is none of %s" % (sample, ", ".join(SAMPLE_TYPES)))
    bits, is_float = SAMPLE_TYPES[sample]
    block = channels * bits // 8
    # What fits the format's fields goes to the DLL, which says what it can stream.
    if not (0 <= channels and 0 <= block <= 0xFFFF and 0 <= rate and rate * block <= 0xFFFFFFFF):
        raise ValueError("%s Hz, %s channels: too many for a wave format" % (rate, channels))
    tag = _WAVE_FORMAT_IEEE_FLOAT if is_float else _WAVE_FORMAT_PCM
    extensible = channels > 2 or (not is_float and bits > 16) or channel_mask is not None
    head = struct.pack("<HHIIHH", _WAVE_FORMAT_EXTENSIBLE if extensible else tag, channels, rate,
                       rate * block, block, bits)
    if not extensible:
        return head + struct.pack("<H", 0), block
    mask = _CHANNEL_MASKS.get(channels, 0) if channel_mask is None else channel_mask
    return head + struct.pack("<HHII", 22, bits, mask, tag) + _SUBFORMAT_TAIL, block


def _frames_pointer(data):
    """What to pass for a buffer's bytes, and their number. bytes are passed as
    they lie (ctypes hands out their own memory), a writable C-contiguous buffer
    through ctypes over its own memory; others are copied."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)
    if not view.c_contiguous:
        # In C order, which for (frames, channels) is the frames' order.
        copied = view.tobytes()
        return copied, len(copied)
    view = view.cast("B")
    if view.nbytes == 0:
        return None, 0
    if view.readonly:
        return (ctypes.c_char * view.nbytes).from_buffer_copy(view), view.nbytes
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


class Feed:
    """An open feed of one device (numbered from 1 to device_count()), in a format
    of rate (Hz), channels and sample type (SAMPLE_TYPES). One feed per device in
    the session: another program's (or this one's) open feed raises WavSourceError
    with ERROR_BUSY, a device that is not registered ERROR_DEV_NOT_EXIST. Close it
    (or use it as a context manager) to free the device."""

    def __init__(self, rate, channels, sample="s16", device=1, channel_mask=None):
        lib = load()
        format_bytes, self._frame_bytes = _wave_format(rate, channels, sample, channel_mask)
        if not 0 <= device <= 0xFFFFFFFF:
            raise ValueError("device %s: devices are numbered from 1" % device)
        handle = ctypes.c_void_p()
        _check(lib.WavSourceFeedOpen(device, format_bytes, ctypes.byref(handle)),
               "WavSourceFeedOpen")
        self._handle = handle
        self._open = True
        self._format = (rate, channels, sample)

    @property
    def format(self):
        """(rate, channels, sample type) of the stream."""
        return self._format

    @property
    def frame_bytes(self):
        """The bytes of one frame: a sample of every channel."""
        return self._frame_bytes

    def write(self, data):
        """Writes whole frames from any buffer; True while a capture program
        records the device, False while none does."""
        pointer, count = _frames_pointer(data)
        if count % self._frame_bytes != 0:
            raise ValueError("%d bytes are not whole frames of %d bytes" %
                             (count, self._frame_bytes))
        frames = count // self._frame_bytes
        if frames > _MAX_FRAMES:
            raise ValueError("%d frames: more than a write can take" % frames)
        hresult = _check(load().WavSourceFeedWrite(self._handle, pointer, frames),
                         "WavSourceFeedWrite")
        return hresult == S_OK

    def end_stream(self):
        """Ends the stream (the devices go on with silence); the next write begins
        a new one. True while a capture program records the device."""
        return _check(load().WavSourceFeedEndStream(self._handle),
                      "WavSourceFeedEndStream") == S_OK

    def set_format(self, rate, channels, sample="s16", channel_mask=None):
        """Begins a new stream in another format; on a refusal the stream goes on
        in its own."""
        format_bytes, frame_bytes = _wave_format(rate, channels, sample, channel_mask)
        _check(load().WavSourceFeedSetFormat(self._handle, format_bytes),
               "WavSourceFeedSetFormat")
        self._frame_bytes = frame_bytes
        self._format = (rate, channels, sample)

    def close(self):
        """Ends the stream and frees the device; later calls do nothing. A write
        after it raises WavSourceError (E_HANDLE)."""
        if self._open:
            self._open = False
            _check(load().WavSourceFeedClose(self._handle), "WavSourceFeedClose")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        # A feed never closed frees its device when it is collected (at the
        # interpreter's exit the module's globals may be gone: the process ends
        # its claim then).
        if getattr(self, "_open", False) and _lib is not None:
            self._open = False
            _lib.WavSourceFeedClose(self._handle)
