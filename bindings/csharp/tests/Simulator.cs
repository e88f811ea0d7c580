// zarn-reader-sim as a test fixture: started on a free loopback port with a
// tag file of known tags, stopped (killed) on Dispose or by a test that
// takes the reader away.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Text.RegularExpressions;
using System.Threading;

namespace Zarn.Reader.Tests
{
    sealed class SimTag
    {
        public string Epc, Tid, User, Access;
    }

    sealed class Simulator : IDisposable
    {
        public readonly List<SimTag> Tags = new List<SimTag>();
        public string Connection { get; private set; }
        readonly Process process;
        readonly string tagFile;
        readonly ManualResetEvent listening = new ManualResetEvent(false);
        readonly object outputLock = new object();
        string output = "";

        // `tags` tags with distinct EPCs, TIDs, user memory and non-zero
        // access passwords; extra arguments go to the simulator as they are.
        public Simulator(string program, int tags, params string[] arguments)
        {
            tagFile = Path.GetTempFileName();
            var lines = new List<string>();
            for (int i = 0; i < tags; i++) {
                var tag = new SimTag {
                    Epc = string.Format("E2000000000000AA{0:X8}", i),
                    Tid = string.Format("E2801130000000BB{0:X8}", i),
                    User = string.Format("{0:X4}", 0x1000 + i) + new string('0', 60),
                    Access = string.Format("{0:X8}", 0x11220000 + i + 1),
                };
                Tags.Add(tag);
                lines.Add(string.Format("gen2 epc={0} tid={1} user={2} access={3} kill=00000000 rssi=200 lock=0,0,2,0",
                                        tag.Epc, tag.Tid, tag.User, tag.Access));
            }
            File.WriteAllLines(tagFile, lines);
            var start = new ProcessStartInfo(program,
                "--listen 127.0.0.1:0 --tag-file " + tagFile + " " + string.Join(" ", arguments)) {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            process = new Process { StartInfo = start };
            process.OutputDataReceived += (sender, e) => Seen(e.Data, true);
            process.ErrorDataReceived += (sender, e) => Seen(e.Data, false);
            process.Start();
            process.BeginOutputReadLine();
            process.BeginErrorReadLine();
            if (!listening.WaitOne(TimeSpan.FromSeconds(20))) {
                Dispose();
                throw new Exception("the simulator did not say it listens within 20 s: " + Output);
            }
        }

        void Seen(string line, bool stdout)
        {
            if (line == null)
                return;
            lock (outputLock) output += line + "\n";
            System.Text.RegularExpressions.Match found = Regex.Match(stdout ? line : "", @"listening on (\S+:\d+)");
            if (found.Success) {
                Connection = found.Groups[1].Value;
                listening.Set();
            }
        }

        public string Output { get { lock (outputLock) return output; } }

        /// <summary>Takes the reader away: kills the process and waits for it.</summary>
        public void Stop()
        {
            try {
                if (!process.HasExited) {
                    process.Kill();
                    process.WaitForExit();
                }
            } catch (InvalidOperationException) {
                // never started
            }
        }

        public void Dispose()
        {
            Stop();
            File.Delete(tagFile);
        }
    }
}
