// The C# binding (bindings/csharp/WavSource.cs) under Mono against the native
// shared library, libwavsource.so: what reaches the device's section, byte for
// byte, read back in this process by the device's own reader through the
// library's test probe; every refusal, with nothing written; and no object,
// handle, view or thread of the library left behind by any test. Each test is a
// row of the table in Main; a failed check names its test and what it checked.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using WavSource;

static class Probe
{
    // WavSourceProbeReading (api/section_probe.h).
    [StructLayout(LayoutKind.Sequential)]
    public struct Reading
    {
        public uint State;
        public uint StreamId;
        public uint Bytes;
        public uint FormatBytes;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 40)]
        public byte[] Format;
    }

    public const uint Live = 1, Ended = 2;

    [DllImport("wavsource")]
    public static extern int WavSourceProbeOpen(uint device, int running, out IntPtr probe);
    [DllImport("wavsource")]
    public static extern int WavSourceProbeRead(IntPtr probe, byte[] data, uint capacity, out Reading reading);
    [DllImport("wavsource")]
    public static extern int WavSourceProbeClose(IntPtr probe);
    [DllImport("wavsource")]
    public static extern int WavSourceProbeLiveCounts(int[] counts, uint count);
    [DllImport("wavsource")]
    public static extern int WavSourceProbeRegisterDevices(uint count);
}

// A reader of a device's section, made before the streams it reads.
sealed class SectionReader : IDisposable
{
    readonly IntPtr probe;

    public SectionReader(bool running = false, uint device = 1)
    {
        Tests.Check(Probe.WavSourceProbeOpen(device, running ? 1 : 0, out probe) == 0, "the probe opens");
    }

    // The streams met since the last read: (stream id, format block, bytes).
    public List<Tuple<uint, byte[], byte[]>> Read()
    {
        var streams = new List<Tuple<uint, byte[], byte[]>>();
        var data = new byte[1 << 16];
        while (true)
        {
            Probe.Reading reading;
            int hr = Probe.WavSourceProbeRead(probe, data, (uint)data.Length, out reading);
            Tests.Check(hr == 0 || hr == 1, "the probe reads");
            if (reading.State != Probe.Live && reading.State != Probe.Ended) return streams;
            if (streams.Count == 0 || streams[streams.Count - 1].Item1 != reading.StreamId)
            {
                streams.Add(Tuple.Create(reading.StreamId, reading.Format.Take((int)reading.FormatBytes).ToArray(),
                                         new byte[0]));
            }
            if (hr == 1) return streams;
            var last = streams[streams.Count - 1];
            streams[streams.Count - 1] =
                Tuple.Create(last.Item1, last.Item2, last.Item3.Concat(data.Take((int)reading.Bytes)).ToArray());
        }
    }

    // Every byte of every stream read now, in order.
    public byte[] ReadBytes()
    {
        return Read().SelectMany(s => s.Item3).ToArray();
    }

    public void Dispose()
    {
        Probe.WavSourceProbeClose(probe);
    }
}

static class Tests
{
    static string current = "";
    static int failures;

    public static void Check(bool ok, string what)
    {
        if (ok) return;
        failures++;
        Console.WriteLine("FAIL {0}: {1}", current, what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(Equals(expected, actual), string.Format("{0}: {1}, not {2}", what, actual, expected));
    }

    static void Same(byte[] expected, byte[] actual, string what)
    {
        Check(expected.SequenceEqual(actual),
              string.Format("{0}: {1} bytes, not the {2} expected (or not the same ones)", what, actual.Length,
                            expected.Length));
    }

    // The call throws E, and with WavSourceException that HResult.
    static void Throws<E>(Action call, string what, int result = 0) where E : Exception
    {
        try
        {
            call();
            Check(false, what + ": no exception");
        }
        catch (E e)
        {
            var refused = e as WavSourceException;
            if (refused != null)
            {
                Check(refused.HResult == result, string.Format("{0}: 0x{1:X8}, not 0x{2:X8}", what, refused.HResult, result));
                Check(refused.Message.Contains(WavSourceFeed.ResultText(result)), what + ": its text");
            }
        }
        catch (Exception e)
        {
            Check(false, what + ": " + e.GetType().Name + ": " + e.Message);
        }
    }

    static int[] LiveCounts()
    {
        var counts = new int[5];
        Check(Probe.WavSourceProbeLiveCounts(counts, (uint)counts.Length) == 0, "the live counts");
        return counts;
    }

    static byte[] Pattern(int count, int seed = 1)
    {
        return Enumerable.Range(0, count).Select(i => (byte)((i * 7 + seed * 31 + 1) % 255 + 1)).ToArray();
    }

    static byte[] WaveFormat(int tag, int channels, int rate, int bits)
    {
        int block = channels * bits / 8;
        return BitConverter.GetBytes((ushort)tag).Concat(BitConverter.GetBytes((ushort)channels))
            .Concat(BitConverter.GetBytes(rate)).Concat(BitConverter.GetBytes(rate * block))
            .Concat(BitConverter.GetBytes((ushort)block)).Concat(BitConverter.GetBytes((ushort)bits))
            .Concat(new byte[2]).ToArray();
    }

    static void ArraysReachTheSectionByteForByte(SectionReader reader)
    {
        byte[] bytes = Pattern(4 * 480);
        var shorts = new short[bytes.Length / 2];
        Buffer.BlockCopy(bytes, 0, shorts, 0, bytes.Length);
        using (var feed = new WavSourceFeed(48000, 2, SampleType.S16))
        {
            Equal(4, feed.FrameBytes, "the frame of 16-bit stereo");
            Equal(false, feed.Write(bytes, 0, 400), "byte[]: no capture program runs");
            Equal(false, feed.Write(bytes, 400, 480), "byte[] from an offset");
            Equal(false, feed.Write(shorts, 440, shorts.Length - 440), "short[] from an offset");
            Equal(false, feed.Write(new byte[0]), "nothing");
            var streams = reader.Read();
            Equal(1, streams.Count, "streams");
            Same(WaveFormat(1, 2, 48000, 16), streams[0].Item2, "the format block");
            Same(bytes, streams[0].Item3, "the bytes");

            float[] floats = Enumerable.Range(0, 441 * 2).Select(i => (float)Math.Sin(i * 0.01)).ToArray();
            var floatBytes = new byte[floats.Length * 4];
            Buffer.BlockCopy(floats, 0, floatBytes, 0, floatBytes.Length);
            feed.SetFormat(44100, 2, SampleType.F32);
            Equal(8, feed.FrameBytes, "the frame of float stereo");
            feed.Write(floats, 0, 2);
            feed.Write(floats, 2, floats.Length - 2);
            streams = reader.Read();
            Same(WaveFormat(3, 2, 44100, 32), streams[streams.Count - 1].Item2, "the new format block");
            Same(floatBytes, streams[streams.Count - 1].Item3, "float[]");

            feed.EndStream();
            feed.Write(floats, 0, 2);
            streams = reader.Read();
            Check(streams.Count == 1 && streams[0].Item1 > 0, "a new stream after the end");
            Same(floatBytes.Take(8).ToArray(), streams[0].Item3, "its bytes");
        }
    }

    static void ARunningDeviceIsToldApartFromNone(SectionReader reader)
    {
        using (var running = new SectionReader(running: true))
        using (var feed = new WavSourceFeed(48000, 2, SampleType.S16))
        {
            Equal(true, feed.Write(Pattern(64)), "a write while a device runs");
            Equal(true, feed.EndStream(), "the end while a device runs");
            Same(Pattern(64), running.ReadBytes(), "what the running device read");
        }
        reader.Read();
    }

    static void EachRegisteredDeviceGetsItsOwnFeedsAudio(SectionReader reader)
    {
        Equal(0, Probe.WavSourceProbeRegisterDevices(3), "three devices registered");
        try
        {
            Equal(3, WavSourceFeed.DeviceCount, "the devices");
            using (var third = new SectionReader(device: 3))
            {
                using (var first = new WavSourceFeed(48000, 2, SampleType.S16))
                using (var feed = new WavSourceFeed(44100, 1, SampleType.F32, 3))
                {
                    Throws<WavSourceException>(() => new WavSourceFeed(48000, 2, SampleType.S16, 3),
                                               "a second feed of device 3", Results.ERROR_BUSY);
                    first.Write(Pattern(16, 1));
                    feed.Write(Pattern(16, 3));
                }
                Same(Pattern(16, 1), reader.ReadBytes(), "device 1's section");
                var streams = third.Read();
                Same(WaveFormat(3, 1, 44100, 32), streams[streams.Count - 1].Item2, "device 3's format");
                Same(Pattern(16, 3), streams[streams.Count - 1].Item3, "device 3's section");
            }
            Throws<WavSourceException>(() => new WavSourceFeed(48000, 2, SampleType.S16, 4), "device 4",
                                       Results.ERROR_DEV_NOT_EXIST);
        }
        finally
        {
            Probe.WavSourceProbeRegisterDevices(1);
        }
    }

    static void TheDeviceIsFreeAgainAfterDisposeOrFinalization(SectionReader reader)
    {
        var feed = new WavSourceFeed(48000, 2, SampleType.S16);
        feed.Dispose();
        feed.Dispose();
        new WavSourceFeed(48000, 2, SampleType.S16).Dispose();
        // On a thread of its own, whose stack is gone when the collector looks:
        // Mono scans stacks conservatively.
        var forgetting = new Thread(Forget);
        forgetting.Start();
        forgetting.Join();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        new WavSourceFeed(48000, 2, SampleType.S16).Dispose();
        Same(new byte[0], reader.ReadBytes(), "nothing written");
    }

    // A feed never disposed, out of reach once this returns.
    static void Forget()
    {
        new WavSourceFeed(48000, 2, SampleType.S16).Write(Pattern(4));
    }

    static void Refusals(SectionReader reader)
    {
        var formats = new[]
        {
            // rate, channels, sample type the device cannot stream
            Tuple.Create(48000, 0, SampleType.S16),   // no channels
            Tuple.Create(48000, 33, SampleType.S16),  // more than 32
            Tuple.Create(999, 2, SampleType.S16),     // below 1000 Hz
            Tuple.Create(768001, 1, SampleType.S16),  // above 768000 Hz
            Tuple.Create(768000, 32, SampleType.F64), // above 8,000,000 bytes a second
        };
        using (var feed = new WavSourceFeed(48000, 2, SampleType.S16))
        {
            foreach (var f in formats)
            {
                string what = string.Format("{0} Hz, {1} channels, {2}", f.Item1, f.Item2, f.Item3);
                Throws<WavSourceException>(() => new WavSourceFeed(f.Item1, f.Item2, f.Item3), "open: " + what,
                                           Results.VFW_E_TYPE_NOT_ACCEPTED);
                Throws<WavSourceException>(() => feed.SetFormat(f.Item1, f.Item2, f.Item3), "set: " + what,
                                           Results.VFW_E_TYPE_NOT_ACCEPTED);
            }
            Equal(4, feed.FrameBytes, "the stream's frame after refused formats");
            Throws<ArgumentOutOfRangeException>(() => new WavSourceFeed(-1, 2, SampleType.S16), "a negative rate");
            Throws<ArgumentOutOfRangeException>(() => new WavSourceFeed(48000, 70000, SampleType.S16),
                                                "channels past the field");
            Throws<ArgumentOutOfRangeException>(() => new WavSourceFeed(48000, 2, (SampleType)9), "no sample type");

            Throws<WavSourceException>(() => new WavSourceFeed(48000, 2, SampleType.S16), "a second feed",
                                       Results.ERROR_BUSY);
            Throws<ArgumentException>(() => feed.Write(new byte[6]), "part of a frame");
            Throws<ArgumentException>(() => feed.Write(new short[2], 0, 1), "part of a frame of shorts");
            Throws<ArgumentOutOfRangeException>(() => feed.Write(new byte[8], -4, 4), "a negative offset");
            Throws<ArgumentOutOfRangeException>(() => feed.Write(new byte[8], 0, -4), "a negative count");
            Throws<ArgumentOutOfRangeException>(() => feed.Write(new byte[8], 4, 8), "past the array");
            Throws<ArgumentOutOfRangeException>(() => feed.Write(new float[8], 9, 0), "an offset past the array");
            Throws<ArgumentNullException>(() => feed.Write((byte[])null), "no array");
            Throws<ArgumentNullException>(() => feed.Write((float[])null, 0, 0), "no array of floats");
            feed.Write(Pattern(4));
            Same(Pattern(4), reader.ReadBytes(), "only the write that was not refused");
        }
        Equal(1, WavSourceFeed.DeviceCount, "the devices: none registered, device 1 alone");
        foreach (int device in new[] { 0, 2, int.MaxValue })
        {
            Throws<WavSourceException>(() => new WavSourceFeed(48000, 2, SampleType.S16, device),
                                       "device " + device, Results.ERROR_DEV_NOT_EXIST);
        }
        Throws<ArgumentOutOfRangeException>(() => new WavSourceFeed(48000, 2, SampleType.S16, -1), "device -1");

        var closed = new WavSourceFeed(48000, 2, SampleType.S16);
        closed.Dispose();
        Throws<ObjectDisposedException>(() => closed.Write(Pattern(4)), "a write after Dispose");
        Throws<ObjectDisposedException>(() => closed.EndStream(), "the end after Dispose");
        Throws<ObjectDisposedException>(() => closed.SetFormat(44100, 1, SampleType.F32), "a format after Dispose");
        Same(new byte[0], reader.ReadBytes(), "nothing written by refused calls");
    }

    static void TheRawCallsRefuseNullAndUnknownHandlesAndPointers(SectionReader reader)
    {
        byte[] pcm = WaveFormat(1, 2, 48000, 16);
        IntPtr feed;
        Equal(0, NativeMethods.WavSourceFeedOpen(1, pcm, out feed), "open");
        var frames = new byte[4];
        GCHandle pinned = GCHandle.Alloc(frames, GCHandleType.Pinned);
        IntPtr at = pinned.AddrOfPinnedObject();
        var rows = new[]
        {
            // what, the call: its answer
            Tuple.Create("open without a format", (Func<int>)(() => { IntPtr f; return NativeMethods.WavSourceFeedOpen(1, null, out f); }), Results.E_POINTER),
            Tuple.Create("write to no feed", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(IntPtr.Zero, at, 1)), Results.E_HANDLE),
            Tuple.Create("write to a handle never given", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(feed + 1000, at, 1)), Results.E_HANDLE),
            Tuple.Create("write of null frames", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(feed, IntPtr.Zero, 1)), Results.E_POINTER),
            Tuple.Create("write of 2^31 frames", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(feed, at, 0x80000000u)), Results.E_INVALIDARG),
            Tuple.Create("write of 2^32 - 1 frames", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(feed, at, uint.MaxValue)), Results.E_INVALIDARG),
            Tuple.Create("end of no feed", (Func<int>)(() => NativeMethods.WavSourceFeedEndStream(IntPtr.Zero)), Results.E_HANDLE),
            Tuple.Create("no format", (Func<int>)(() => NativeMethods.WavSourceFeedSetFormat(feed, null)), Results.E_POINTER),
            Tuple.Create("close no feed", (Func<int>)(() => NativeMethods.WavSourceFeedClose(IntPtr.Zero)), Results.E_HANDLE),
            Tuple.Create("text into nothing", (Func<int>)(() => NativeMethods.WavSourceResultText(0, null, 8)), Results.E_POINTER),
            Tuple.Create("text into no room", (Func<int>)(() => NativeMethods.WavSourceResultText(0, new byte[8], 0)), Results.E_INVALIDARG),
            Tuple.Create("write of no frames", (Func<int>)(() => NativeMethods.WavSourceFeedWrite(feed, IntPtr.Zero, 0)), Results.S_FALSE),
        };
        foreach (var row in rows)
        {
            int answer = row.Item2();
            Check(answer == row.Item3, string.Format("{0}: 0x{1:X8}, not 0x{2:X8}", row.Item1, answer, row.Item3));
        }
        pinned.Free();
        Equal(0, NativeMethods.WavSourceFeedClose(feed), "close");
        Equal(Results.E_HANDLE, NativeMethods.WavSourceFeedClose(feed), "a handle closed already");
        Equal(Results.E_HANDLE, NativeMethods.WavSourceFeedWrite(feed, IntPtr.Zero, 0), "a write to it");
        Same(new byte[0], reader.ReadBytes(), "nothing written by refused calls");
    }

    static void EveryAnswerHasItsText(SectionReader reader)
    {
        var rows = new[]
        {
            Tuple.Create(Results.S_OK, "done"),
            Tuple.Create(Results.S_FALSE, "no capture program records the device"),
            Tuple.Create(Results.E_POINTER, "NULL"),
            Tuple.Create(Results.E_INVALIDARG, "out of range"),
            Tuple.Create(Results.E_HANDLE, "not open"),
            Tuple.Create(Results.ERROR_BUSY, "another feed"),
            Tuple.Create(Results.ERROR_DEV_NOT_EXIST, "regsvr32 /i:N"),
            Tuple.Create(Results.VFW_E_TYPE_NOT_ACCEPTED, "cannot stream this format"),
            Tuple.Create(unchecked((int)0x80070005), "Windows error 5 (0x80070005)"),
        };
        foreach (var row in rows)
        {
            string text = WavSourceFeed.ResultText(row.Item1);
            Check(text.Contains(row.Item2), string.Format("0x{0:X8} says \"{1}\"", row.Item1, text));
        }
    }

    static int Main()
    {
        var tests = new Action<SectionReader>[]
        {
            ArraysReachTheSectionByteForByte,
            ARunningDeviceIsToldApartFromNone,
            EachRegisteredDeviceGetsItsOwnFeedsAudio,
            TheDeviceIsFreeAgainAfterDisposeOrFinalization,
            Refusals,
            TheRawCallsRefuseNullAndUnknownHandlesAndPointers,
            EveryAnswerHasItsText,
        };
        foreach (var test in tests)
        {
            current = test.Method.Name;
            int before = failures;
            int[] counts = LiveCounts();
            try
            {
                using (var reader = new SectionReader())
                {
                    test(reader);
                }
            }
            catch (Exception e)
            {
                Check(false, e.ToString());
            }
            GC.Collect();
            GC.WaitForPendingFinalizers();
            int[] after = LiveCounts();
            Check(counts.SequenceEqual(after),
                  string.Format("left behind: objects, handles, views, threads, task memory {0} -> {1}",
                                string.Join(",", counts), string.Join(",", after)));
            Console.WriteLine("{0} {1}", failures == before ? "ok  " : "FAIL", current);
        }
        Console.WriteLine(failures == 0 ? "all {0} tests passed" : "{1} checks failed", tests.Length, failures);
        return failures == 0 ? 0 : 1;
    }
}
