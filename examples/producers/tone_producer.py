"""A producer of the Wav Source Device in Python, through the binding
bindings/python/wavsource.py (put it beside this script, or on PYTHONPATH). It
writes 2 s of a 440 Hz tone (48 kHz 16-bit stereo) into device 1 in real time,
10 ms a write; a capture program that records "Wav Source Device" meanwhile
hears it."""
import array
import math

import wavsource

RATE, BLOCK_FRAMES, BLOCKS = 48000, 480, 200

recorded = False
with wavsource.Feed(RATE, 2, "s16") as feed:  # device 1; closing frees it
    for n in range(BLOCKS):
        block = array.array("h")
        for i in range(BLOCK_FRAMES):
            t = (n * BLOCK_FRAMES + i) / RATE
            sample = int(8000 * math.sin(2 * math.pi * 440 * t))
            block.extend((sample, sample))
        # Waits while the stream is ahead of real time; True while a program records.
        recorded = feed.write(block) or recorded
print("2 s of 440 Hz into Wav Source Device:",
      "recorded" if recorded else "no capture program was recording")
