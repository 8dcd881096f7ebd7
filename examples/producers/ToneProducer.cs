// A producer of the Wav Source Device in C#, through the binding
// bindings/csharp/WavSource.cs (add it to the project, and put the wavsource.dll of
// the process's bitness beside the program). It writes 2 s of a 440 Hz tone (48 kHz
// 16-bit stereo) into device 1 in real time, 10 ms a write; a capture program that
// records "Wav Source Device" meanwhile hears it.
using System;
using WavSource;

static class ToneProducer
{
    const int Rate = 48000;
    const int BlockFrames = 480;
    const int Blocks = 200;

    static void Main()
    {
        var block = new short[BlockFrames * 2];
        bool recorded = false;
        using (var feed = new WavSourceFeed(Rate, 2, SampleType.S16))  // device 1; Dispose frees it
        {
            for (int n = 0; n < Blocks; n++)
            {
                for (int i = 0; i < BlockFrames; i++)
                {
                    double t = (double)(n * BlockFrames + i) / Rate;
                    block[2 * i] = block[2 * i + 1] = (short)(8000 * Math.Sin(2 * Math.PI * 440 * t));
                }
                // Waits while the stream is ahead of real time; true while a program records.
                recorded |= feed.Write(block);
            }
        }
        Console.WriteLine("2 s of 440 Hz into Wav Source Device: " +
                          (recorded ? "recorded" : "no capture program was recording"));
    }
}
