// The C# binding against the library and the simulator. Each case gets a
// simulator of its own; a case fails by throwing. Arguments: the simulator
// program and the output of RecordLayout.c (the C compiler's record layouts).
//   mono ReaderTest.exe zarn-reader-sim record-layout.txt [case ...]
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;

namespace Zarn.Reader.Tests
{
    static class ReaderTest
    {
        static readonly TimeSpan Bound = TimeSpan.FromSeconds(20); // generous: a loaded machine
        static readonly string[] Identity = {
            "--reader-version", "1.2.3.4", "--model", "ZR-CSHARP", "--serial", "SN-CS-0042",
            "--mac", "02-00-00-AB-CD-EF"
        };
        static string simulatorProgram, layoutFile;

        static void Check(bool condition, string what)
        {
            if (!condition)
                throw new Exception("check failed: " + what);
        }

        static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
        }

        static E Throws<E>(Action action, string what) where E : Exception
        {
            try {
                action();
            } catch (E e) {
                return e;
            }
            throw new Exception(what + ": no " + typeof(E).Name);
        }

        static Simulator Sim(int tags, params string[] more)
        {
            return new Simulator(simulatorProgram, tags, Identity.Concat(more).ToArray());
        }

        static Match Only(SimTag tag)
        {
            return new Match(MatchArea.Epc, 0, tag.Epc);
        }

        // ---- the cases ----

        // The C records and the C# types that declare them.
        static readonly Dictionary<string, Type> Records = new Dictionary<string, Type> {
            { "ZR_TAG", typeof(ZrTag) }, { "ZR_LINK_INFO", typeof(LinkInfo) }, { "ZR_EPC_INFO", typeof(EpcInfo) },
        };

        static void LayoutMatchesTheHeader()
        {
            var fields = new Dictionary<string, int>();
            foreach (string line in File.ReadAllLines(layoutFile)) {
                string[] parts = line.Split(' ');
                string record = parts[0].Split('.')[0];
                Type type = Records[record];
                if (parts[1] == "sizeof") {
                    Equal(int.Parse(parts[2]), Marshal.SizeOf(type), "size of " + record);
                    continue;
                }
                string field = parts[0].Split('.')[1];
                string name = char.ToUpperInvariant(field[0]) + field.Substring(1);
                Equal(int.Parse(parts[1]), Marshal.OffsetOf(type, name).ToInt32(), "offset of " + parts[0]);
                int count;
                fields.TryGetValue(record, out count);
                fields[record] = count + 1;
            }
            foreach (KeyValuePair<string, Type> record in Records)
                Equal(record.Value.GetFields(BindingFlags.Instance | BindingFlags.Public).Length,
                      fields[record.Key], "fields of " + record.Key);
            Equal(4240, TagLayout.Size, "the size Tag reads with");
        }

        static void EpcCodec()
        {
            string used;
            ushort pcBits;
            string hex = Epc.Encode("urn:epc:tag:sgtin-96:3.0614141.812345.6789", out used, out pcBits);
            Equal("3074257BF7194E4000001A85", hex, "SGTIN-96 encoded");
            Equal("SGTIN-96", used, "the scheme used");
            Equal((ushort)(6 << 11), pcBits, "the PC word's length field");
            EpcInfo info = Epc.Decode(hex, 0x3000);
            Equal("SGTIN-96", info.Scheme, "scheme decoded");
            Equal(3, info.Filter, "filter");
            Equal(96, info.Bits, "bits");
            Equal("urn:epc:id:sgtin:0614141.812345.6789", info.PureIdentityUri, "pure identity");
            Equal("urn:epc:tag:sgtin-96:3.0614141.812345.6789", info.TagUri, "tag URI");
            Check(Epc.DecodeJson(hex).Contains("\"scheme\":\"SGTIN-96\""), "JSON names the scheme");
            Equal("", Epc.Decode("E2000000000000AA00000001").Scheme, "a tag that is no GS1 EPC");
            Equal(EpcException.ErrInput, Throws<EpcException>(() => Epc.Decode("not hex"), "non-hex").Result,
                  "its result");
            Equal(EpcException.ErrRefused,
                  Throws<EpcException>(() => Epc.Encode("urn:epc:tag:sgtin-96:9.0614141.812345.6789"),
                                       "filter 9").Result, "its result");
        }

        static int testCallBackResult;

        static void SelfTestCalls()
        {
            Equal("ZarnReaderAPI Test String.", Reader.SelfTest(), "ZRTest");
            Equal(NativeMethods.ZRTest(), NativeMethods.ZRTest(), "ZRTest's pointer"); // static text, never freed
            Tag seen = null;
            TagCallback callback = record => { seen = Tag.FromRecord(record); return 7 + testCallBackResult; };
            testCallBackResult = 35;
            Equal(42, NativeMethods.ZRTestCallBack(callback), "ZRTestCallBack's result");
            GC.KeepAlive(callback);
            Equal("ZarnReaderAPI TestCallBack.", seen.Connection, "the test record's connection");
            Equal(TagType.Epc, seen.Type, "the test record's type");
            Equal("", seen.Epc, "the test record's EPC");
            Equal(0, NativeMethods.ZRTestCallBack(null), "ZRTestCallBack(NULL)");
        }

        static void Queries()
        {
            using (Simulator sim = Sim(3))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                Equal("SN-CS-0042", reader.SerialNumber, "serial number");
                Equal("02-00-00-AB-CD-EF", reader.Mac, "MAC");
                ReaderInfo info = reader.GetInfo();
                Equal("1.2.3.4", info.Version, "version");
                Equal("ZR-CSHARP", info.Model, "model");
                reader.SetPowers(new Dictionary<int, int> { { 2, 17 } });
                Equal("1:30 2:17 3:30 4:30",
                      string.Join(" ", reader.GetPowers().Select(p => p.Key + ":" + p.Value)), "powers");
                var when = new DateTime(2031, 5, 6, 7, 8, 9, 250, DateTimeKind.Utc);
                reader.Clock = when;
                TimeSpan drift = reader.Clock - when;
                Check(drift >= TimeSpan.Zero && drift < TimeSpan.FromSeconds(30), "clock read back: " + drift);
                Equal(LinkState.Up, reader.LinkState, "link state");
            }
        }

        static void SingleInventoryReportsEveryTagOncePerAntenna()
        {
            using (Simulator sim = Sim(6))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                var options = new InventoryOptions { Antennas = new[] { 1, 2 }, Read = ReadType.EpcTid };
                List<Tag> tags = reader.ReadOnce(options, Bound);
                Equal(12, tags.Count, "reports of 6 tags on 2 antennas");
                var expected = sim.Tags.SelectMany(t => new[] { t.Epc + "/1", t.Epc + "/2" }).OrderBy(s => s);
                var got = tags.Select(t => t.Epc + "/" + t.Antenna).OrderBy(s => s);
                Equal(string.Join(" ", expected), string.Join(" ", got), "EPC/antenna of every report");
                foreach (Tag tag in tags) {
                    SimTag simTag = sim.Tags.Single(t => t.Epc == tag.Epc);
                    Equal(simTag.Tid, tag.Tid, "TID of " + tag.Epc);
                    Equal(sim.Connection, tag.Connection, "connection of a report");
                    Equal(200, tag.Rssi, "RSSI");
                    Equal("3000", tag.Pc, "PC of a 6-word EPC");
                }
                Equal(0, reader.QueuedTags, "records left after the read end");
                LinkInfo link = reader.GetLinkInfo();
                Equal(LinkState.Up, link.LinkState, "link info's state");
                Check(link.ReportsDelivered >= 13, "reports delivered: " + link.ReportsDelivered);
                Check(link.BytesReceived > 12 * 20, "bytes received: " + link.BytesReceived);
            }
        }

        static void ContinuousInventoryCountsAndStops()
        {
            using (Simulator sim = Sim(5, "--rate", "500"))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                int raised = 0;
                reader.TagReceived += (sender, e) => Interlocked.Increment(ref raised);
                reader.StartInventory(new InventoryOptions(), true);
                var counts = new Dictionary<string, int>();
                int taken = 0;
                while (taken < 300) {
                    // The delegate the library calls must outlive collections.
                    if (taken % 50 == 0) {
                        GC.Collect();
                        GC.WaitForPendingFinalizers();
                    }
                    Tag tag = reader.TakeTag(Bound);
                    Check(tag != null, "a record within the bound after " + taken);
                    Check(!tag.IsReadEnd, "no read end while the inventory runs");
                    int count;
                    counts.TryGetValue(tag.Epc, out count);
                    counts[tag.Epc] = count + 1;
                    taken++;
                }
                reader.StopInventory();
                Equal(string.Join(" ", sim.Tags.Select(t => t.Epc).OrderBy(s => s)),
                      string.Join(" ", counts.Keys.OrderBy(s => s)), "EPCs seen");
                Check(counts.Values.All(c => c >= 20), "each tag reported often: " + string.Join(",", counts.Values));
                Check(Volatile.Read(ref raised) >= taken, "TagReceived raised for every record taken");
                // Stopped: the reader answers, and a single round runs.
                Thread.Sleep(0);
                while (true) {
                    Tag rest = reader.TakeTag(TimeSpan.FromMilliseconds(500));
                    if (rest == null || rest.IsReadEnd)
                        break;
                }
                Equal("SN-CS-0042", reader.SerialNumber, "serial number after the stop");
                Equal(5, reader.ReadOnce(new InventoryOptions(), Bound).Count, "a single round after the stop");
            }
        }

        static void WriteWithAMatch()
        {
            using (Simulator sim = Sim(4))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                SimTag target = sim.Tags[1];
                reader.Write(Area.User, "CAFEF00D", Only(target), null, 2);
                var read = new InventoryOptions { Read = ReadType.EpcUser, UserStart = 0, UserLength = 4 };
                List<Tag> tags = reader.ReadOnce(read, Bound);
                Equal(4, tags.Count, "tags read back");
                foreach (Tag tag in tags) {
                    SimTag simTag = sim.Tags.Single(t => t.Epc == tag.Epc);
                    string expected = simTag == target ? target.User.Substring(0, 8) + "CAFEF00D"
                                                       : simTag.User.Substring(0, 16);
                    Equal(expected, tag.UserData, "user memory of " + tag.Epc);
                }
                read.Match = Only(target);
                Equal(1, reader.ReadOnce(read, Bound).Count, "the match selects one tag");
            }
        }

        static void RefusedPassword()
        {
            using (Simulator sim = Sim(2))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                SimTag target = sim.Tags[0];
                reader.Lock(LockArea.User, LockAction.Lock, Only(target), target.Access);
                ReaderException locked = Throws<ReaderException>(
                    () => reader.Write(Area.User, "AAAA", Only(target)), "write to a locked area");
                Equal(3, locked.Status, "status of a write without the password");
                ReaderException wrong = Throws<ReaderException>(
                    () => reader.Write(Area.User, "AAAA", Only(target), "00000001"), "wrong password");
                Equal(2, wrong.Status, "status of a wrong password");
                Equal("wrong password", wrong.SimulatorMeaning, "its meaning");
                Equal("ZRWriteEPC", wrong.Call, "the call");
                reader.Write(Area.User, "AAAA", Only(target), target.Access); // the right one
            }
        }

        static void LostLink()
        {
            using (Simulator sim = Sim(3, "--rate", "200"))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                reader.StartInventory(new InventoryOptions(), true);
                Check(reader.TakeTag(Bound) != null, "a record before the reader goes");
                sim.Stop();
                DateTime deadline = DateTime.UtcNow + Bound;
                LinkLostException lost = Throws<LinkLostException>(() => {
                    while (DateTime.UtcNow < deadline)
                        reader.TakeTag(Bound);
                }, "taking records after the reader went");
                Equal(LinkEndReason.PeerClosed, lost.Reason, "why the link ended");
                Equal(LinkState.Ended, reader.LinkState, "link state");
                NotSentException notSent = Throws<NotSentException>(() => { string s = reader.SerialNumber; },
                                                                    "a request on the ended link");
                Equal(Result.ErrNotSent, notSent.Result, "its result");
            }
        }

        static void SilentReaderGivesNoReply()
        {
            using (Simulator sim = Sim(1, "--silent"))
            using (Reader reader = Reader.OpenTcp(sim.Connection)) {
                NoReplyException e = Throws<NoReplyException>(() => { string s = reader.Mac; }, "a silent reader");
                Equal(Result.ErrNoReply, e.Result, "its result");
            }
        }

        static void OpenAndClose()
        {
            using (Simulator sim = Sim(1)) {
                Reader reader = Reader.OpenTcp(sim.Connection);
                ConnectException twice = Throws<ConnectException>(() => Reader.OpenTcp(sim.Connection), "a second open");
                Equal(Result.ErrOpen, twice.Result, "its result");
                reader.Dispose();
                reader.Dispose();
                Check(reader.IsClosed, "closed after Dispose");
                Equal(LinkState.NotOpen, reader.LinkState, "link state after Dispose");
                Throws<ObjectDisposedException>(() => { string s = reader.Mac; }, "a call after Dispose");
                Reader again = Reader.OpenTcp(sim.Connection); // the string is free again
                Reader.CloseAll();
                Check(again.IsClosed, "CloseAll closes it");
                Equal(LinkState.NotOpen, again.LinkState, "link state after CloseAll");
                sim.Stop();
                ConnectException refused = Throws<ConnectException>(() => Reader.OpenTcp(sim.Connection),
                                                                    "an open with nobody listening");
                Equal(Result.ErrOpen, refused.Result, "its result");
            }
        }

        static readonly KeyValuePair<string, Action>[] Cases = {
            new KeyValuePair<string, Action>("layout", LayoutMatchesTheHeader),
            new KeyValuePair<string, Action>("self-test", SelfTestCalls),
            new KeyValuePair<string, Action>("epc-codec", EpcCodec),
            new KeyValuePair<string, Action>("queries", Queries),
            new KeyValuePair<string, Action>("single-inventory", SingleInventoryReportsEveryTagOncePerAntenna),
            new KeyValuePair<string, Action>("continuous-inventory", ContinuousInventoryCountsAndStops),
            new KeyValuePair<string, Action>("write-match", WriteWithAMatch),
            new KeyValuePair<string, Action>("refused-password", RefusedPassword),
            new KeyValuePair<string, Action>("lost-link", LostLink),
            new KeyValuePair<string, Action>("no-reply", SilentReaderGivesNoReply),
            new KeyValuePair<string, Action>("open-close", OpenAndClose),
        };

        static int Main(string[] args)
        {
            if (args.Length < 2) {
                Console.Error.WriteLine("usage: ReaderTest.exe zarn-reader-sim layout.txt [case ...]");
                return 2;
            }
            simulatorProgram = args[0];
            layoutFile = args[1];
            var chosen = new HashSet<string>(args.Skip(2));
            int failed = 0, run = 0;
            foreach (KeyValuePair<string, Action> test in Cases) {
                if (chosen.Count > 0 && !chosen.Contains(test.Key))
                    continue;
                run++;
                DateTime started = DateTime.UtcNow;
                try {
                    test.Value();
                    Console.WriteLine("ok   {0} ({1:F1} s)", test.Key, (DateTime.UtcNow - started).TotalSeconds);
                } catch (Exception e) {
                    failed++;
                    Console.WriteLine("FAIL {0}: {1}", test.Key, e);
                }
            }
            Console.WriteLine("{0} of {1} cases passed ({2}-bit process)", run - failed, run, IntPtr.Size * 8);
            return failed == 0 && run > 0 ? 0 : 1;
        }
    }
}
