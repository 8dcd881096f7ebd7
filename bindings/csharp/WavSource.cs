// Feed the Wav Source Device from .NET: your program's audio as a microphone.
//
// One source file to add to a project (.NET Framework 4.5 or later, .NET 6 or
// later; C# 6 syntax, no unsafe code): the flat C API of wavsource.dll
// (include/wav_source_push.h) through DllImport, and a small IDisposable feed.
// DllImport("wavsource") finds wavsource.dll beside the program on Windows (the
// DLL of the process's bitness: x86 or x64, or AnyCPU's; it need not be
// registered, only the capture program's bitness needs the device registered),
// and libwavsource.so on Linux.
//
//     using (var feed = new WavSource.WavSourceFeed(48000, 2, WavSource.SampleType.S16))
//     {
//         feed.Write(samples, 0, samples.Length);   // byte[], short[] or float[]
//         feed.EndStream();
//     }
//
// A write returns once the audio is in the device's section: true while a capture
// program records the device, false while none does (the audio is taken all the
// same). It waits only while the stream is more than 40 ms ahead of real time. The
// array is pinned for the call, not copied. The DLL's failures throw
// WavSourceException, whose HResult is the DLL's answer.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace WavSource
{
    /// <summary>The sample type of a feed's format. 8-bit PCM is unsigned.</summary>
    public enum SampleType
    {
        U8,
        S16,
        S24,
        S32,
        F32,
        F64,
    }

    /// <summary>The answers of the flat API that programs test for.</summary>
    public static class Results
    {
        public const int S_OK = 0;
        public const int S_FALSE = 1;
        public const int E_POINTER = unchecked((int)0x80004003);
        public const int E_INVALIDARG = unchecked((int)0x80070057);
        public const int E_HANDLE = unchecked((int)0x80070006);
        /// <summary>HRESULT_FROM_WIN32(ERROR_BUSY): another feed holds the device.</summary>
        public const int ERROR_BUSY = unchecked((int)0x800700AA);
        /// <summary>HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST): the device is not registered.</summary>
        public const int ERROR_DEV_NOT_EXIST = unchecked((int)0x80070037);
        public const int VFW_E_TYPE_NOT_ACCEPTED = unchecked((int)0x8004022A);
    }

    /// <summary>The flat C API as wav_source_push.h declares it.</summary>
    public static class NativeMethods
    {
        public const string Library = "wavsource";
        /// <summary>WAV_SOURCE_RESULT_TEXT_CAPACITY.</summary>
        public const int ResultTextCapacity = 128;

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceFeedOpen(uint device, byte[] format, out IntPtr feed);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceFeedWrite(IntPtr feed, IntPtr frames, uint frameCount);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceFeedEndStream(IntPtr feed);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceFeedSetFormat(IntPtr feed, byte[] format);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceFeedClose(IntPtr feed);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceDeviceCount(out uint count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int WavSourceResultText(int result, byte[] text, uint capacity);
    }

    /// <summary>A failure answered by the DLL: HResult is its answer.</summary>
    public class WavSourceException : Exception
    {
        public WavSourceException(int result, string function)
            : base(string.Format("{0}: {1} (0x{2:X8})", function, WavSourceFeed.ResultText(result), result))
        {
            HResult = result;
            Function = function;
        }

        /// <summary>The function of the flat API that answered.</summary>
        public string Function { get; private set; }
    }

    /// <summary>
    /// An open feed of one device (numbered from 1 to DeviceCount). One feed per
    /// device in the session: while another (of this or another program) is open,
    /// the constructor throws WavSourceException with Results.ERROR_BUSY, and for a
    /// device that is not registered with Results.ERROR_DEV_NOT_EXIST. Dispose it
    /// to free the device; a feed never disposed frees it when it is finalized.
    /// </summary>
    public sealed class WavSourceFeed : IDisposable
    {
        const int WaveFormatPcm = 1;
        const int WaveFormatIeeeFloat = 3;
        const int WaveFormatExtensible = 0xFFFE;
        // The speaker positions of the usual layouts (1 to 8 channels), for an
        // extensible format.
        static readonly uint[] ChannelMasks = { 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F };
        // KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT after their first field, the tag.
        static readonly byte[] SubFormatTail = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

        readonly IntPtr handle;
        bool open;

        /// <summary>Opens a feed of the device in this format.</summary>
        public WavSourceFeed(int sampleRate, int channels, SampleType sampleType, int device = 1)
        {
            if (device < 0) throw new ArgumentOutOfRangeException("device", "devices are numbered from 1");
            int frameBytes;
            byte[] format = WaveFormat(sampleRate, channels, sampleType, out frameBytes);
            IntPtr opened;
            Check(NativeMethods.WavSourceFeedOpen((uint)device, format, out opened), "WavSourceFeedOpen");
            handle = opened;
            open = true;
            SetProperties(sampleRate, channels, sampleType, frameBytes);
        }

        ~WavSourceFeed()
        {
            if (open) NativeMethods.WavSourceFeedClose(handle);
        }

        public int SampleRate { get; private set; }
        public int Channels { get; private set; }
        public SampleType SampleType { get; private set; }
        /// <summary>The bytes of one frame: a sample of every channel.</summary>
        public int FrameBytes { get; private set; }

        /// <summary>
        /// The number of devices a feed may be opened on, numbered from 1: those
        /// registered (regsvr32 /i:N) in either bitness, and device 1 always.
        /// </summary>
        public static int DeviceCount
        {
            get
            {
                uint count;
                Check(NativeMethods.WavSourceDeviceCount(out count), "WavSourceDeviceCount");
                return (int)count;
            }
        }

        /// <summary>The DLL's short English text for an HRESULT.</summary>
        public static string ResultText(int result)
        {
            var text = new byte[NativeMethods.ResultTextCapacity];
            NativeMethods.WavSourceResultText(result, text, (uint)text.Length);
            int length = Array.IndexOf(text, (byte)0);
            return Encoding.ASCII.GetString(text, 0, length < 0 ? text.Length : length);
        }

        /// <summary>Writes count bytes of whole frames from data, from offset on.</summary>
        public bool Write(byte[] data, int offset, int count)
        {
            return WriteArray(data, sizeof(byte), offset, count, "data");
        }

        public bool Write(byte[] data)
        {
            return Write(data, 0, data == null ? 0 : data.Length);
        }

        /// <summary>Writes count samples of whole frames from samples, from offset on.</summary>
        public bool Write(short[] samples, int offset, int count)
        {
            return WriteArray(samples, sizeof(short), offset, count, "samples");
        }

        public bool Write(short[] samples)
        {
            return Write(samples, 0, samples == null ? 0 : samples.Length);
        }

        /// <summary>Writes count samples of whole frames from samples, from offset on.</summary>
        public bool Write(float[] samples, int offset, int count)
        {
            return WriteArray(samples, sizeof(float), offset, count, "samples");
        }

        public bool Write(float[] samples)
        {
            return Write(samples, 0, samples == null ? 0 : samples.Length);
        }

        /// <summary>
        /// Ends the stream (the devices go on with silence); the next write begins a
        /// new one. True while a capture program records the device.
        /// </summary>
        public bool EndStream()
        {
            return Check(NativeMethods.WavSourceFeedEndStream(Handle()), "WavSourceFeedEndStream") == Results.S_OK;
        }

        /// <summary>Begins a new stream in another format; on a refusal the stream goes on in its own.</summary>
        public void SetFormat(int sampleRate, int channels, SampleType sampleType)
        {
            int frameBytes;
            byte[] format = WaveFormat(sampleRate, channels, sampleType, out frameBytes);
            Check(NativeMethods.WavSourceFeedSetFormat(Handle(), format), "WavSourceFeedSetFormat");
            SetProperties(sampleRate, channels, sampleType, frameBytes);
        }

        /// <summary>Ends the stream and frees the device; later calls do nothing.</summary>
        public void Dispose()
        {
            if (open)
            {
                open = false;
                Check(NativeMethods.WavSourceFeedClose(handle), "WavSourceFeedClose");
            }
            GC.SuppressFinalize(this);
        }

        static int Check(int result, string function)
        {
            if (result < 0) throw new WavSourceException(result, function);
            return result;
        }

        IntPtr Handle()
        {
            if (!open) throw new ObjectDisposedException("WavSourceFeed");
            return handle;
        }

        void SetProperties(int sampleRate, int channels, SampleType sampleType, int frameBytes)
        {
            SampleRate = sampleRate;
            Channels = channels;
            SampleType = sampleType;
            FrameBytes = frameBytes;
        }

        bool WriteArray(Array array, int elementBytes, int offset, int count, string name)
        {
            if (array == null) throw new ArgumentNullException(name);
            if (offset < 0 || offset > array.Length) throw new ArgumentOutOfRangeException("offset");
            if (count < 0 || count > array.Length - offset) throw new ArgumentOutOfRangeException("count");
            long bytes = (long)count * elementBytes;
            if (bytes % FrameBytes != 0)
            {
                throw new ArgumentException(
                    string.Format("{0} bytes are not whole frames of {1} bytes", bytes, FrameBytes), "count");
            }
            // The DLL refuses counts above 0x7FFFFFFF; one past a UINT32 cannot be passed.
            long frames = bytes / FrameBytes;
            if (frames > uint.MaxValue) throw new ArgumentOutOfRangeException("count", "too many frames for a write");
            IntPtr feed = Handle();
            GCHandle pinned = GCHandle.Alloc(array, GCHandleType.Pinned);
            try
            {
                var at = new IntPtr(pinned.AddrOfPinnedObject().ToInt64() + (long)offset * elementBytes);
                return Check(NativeMethods.WavSourceFeedWrite(feed, at, (uint)frames), "WavSourceFeedWrite") == Results.S_OK;
            }
            finally
            {
                pinned.Free();
            }
        }

        /// <summary>
        /// The WAVEFORMATEX (or WAVEFORMATEXTENSIBLE) bytes of a format: extensible
        /// for more than two channels or integers of more than 16 bits, as Windows
        /// writes them. Whatever fits the fields goes to the DLL, which says what it
        /// can stream.
        /// </summary>
        public static byte[] WaveFormat(int sampleRate, int channels, SampleType sampleType, out int frameBytes)
        {
            int[] bitsOf = { 8, 16, 24, 32, 32, 64 };
            if ((int)sampleType < 0 || (int)sampleType >= bitsOf.Length) throw new ArgumentOutOfRangeException("sampleType");
            int bits = bitsOf[(int)sampleType];
            bool isFloat = sampleType == SampleType.F32 || sampleType == SampleType.F64;
            if (channels < 0 || channels * bits / 8 > 0xFFFF) throw new ArgumentOutOfRangeException("channels");
            frameBytes = channels * bits / 8;
            if (sampleRate < 0 || (long)sampleRate * frameBytes > uint.MaxValue)
            {
                throw new ArgumentOutOfRangeException("sampleRate");
            }
            bool extensible = channels > 2 || (!isFloat && bits > 16);
            int tag = isFloat ? WaveFormatIeeeFloat : WaveFormatPcm;
            var format = new byte[extensible ? 40 : 18];
            PutWord(format, 0, extensible ? WaveFormatExtensible : tag);
            PutWord(format, 2, channels);
            PutDword(format, 4, (uint)sampleRate);
            PutDword(format, 8, (uint)((long)sampleRate * frameBytes));
            PutWord(format, 12, frameBytes);
            PutWord(format, 14, bits);
            if (!extensible) return format;
            PutWord(format, 16, 22);
            PutWord(format, 18, bits);
            PutDword(format, 20, channels >= 1 && channels <= ChannelMasks.Length ? ChannelMasks[channels - 1] : 0);
            PutDword(format, 24, (uint)tag);
            Array.Copy(SubFormatTail, 0, format, 28, SubFormatTail.Length);
            return format;
        }

        static void PutWord(byte[] block, int at, int value)
        {
            block[at] = (byte)value;
            block[at + 1] = (byte)(value >> 8);
        }

        static void PutDword(byte[] block, int at, uint value)
        {
            PutWord(block, at, (int)(value & 0xFFFF));
            PutWord(block, at + 2, (int)(value >> 16));
        }
    }
}
