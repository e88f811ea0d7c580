// Reader: one open connection, every call of the library as a method, the
// tag reports as an event and as a queue.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Zarn.Reader
{
    /// <summary>A match filter: the tags whose <see cref="Area"/> memory holds
    /// <see cref="Hex"/> from bit <see cref="StartBit"/> (for the EPC area,
    /// bits count from the first EPC bit).</summary>
    public sealed class Match
    {
        public MatchArea Area { get; private set; }
        public int StartBit { get; private set; }
        public string Hex { get; private set; }

        public Match(MatchArea area, int startBit, string hex)
        {
            if (hex == null)
                throw new ArgumentNullException("hex");
            if (startBit < 0 || startBit > ushort.MaxValue)
                throw new ArgumentOutOfRangeException("startBit", startBit, "0..65535");
            Area = area;
            StartBit = startBit;
            Hex = hex;
        }

        // ZRReadEPC's matchText: "AREA,STARTBIT,BITS,HEX".
        internal string Text()
        {
            return string.Format("{0},{1},{2},{3}", (int)Area, StartBit, Hex.Length * 4, Hex);
        }
    }

    /// <summary>What an EPC inventory reads and where (ZRReadEPC's arguments).</summary>
    public sealed class InventoryOptions
    {
        public int[] Antennas = { 1 };
        public ReadType Read = ReadType.Epc;
        public Match Match;
        /// <summary>8 hex digits, or null for no password.</summary>
        public string Password;
        /// <summary>Start word and words of each area read; -1 leaves the reader's default.</summary>
        public int TidLength = -1, UserStart = -1, UserLength = -1, ReservedStart = -1, ReservedLength = -1;
    }

    public sealed class ReaderInfo
    {
        public string Version { get; internal set; }
        public string Model { get; internal set; }
        /// <summary>Seconds since the reader started.</summary>
        public uint RunTime { get; internal set; }
    }

    public sealed class TagEventArgs : EventArgs
    {
        public Tag Tag { get; private set; }
        public TagEventArgs(Tag tag) { Tag = tag; }
    }

    /// <summary>One connection to a reader; Dispose closes it.
    ///
    /// Every method may be called from any thread; the library serializes
    /// the requests of one connection. Failures throw the exceptions of
    /// Errors.cs, one per kind of result.
    ///
    /// Tag reports are raised as <see cref="TagReceived"/> on a thread of the
    /// library (keep the handler short), and kept in a queue that
    /// <see cref="TakeTag"/> empties. The queue holds up to QueueCapacity
    /// records; when it is full the library holds further reports back
    /// (nothing is dropped), except while a request of this Reader waits for
    /// its reply, which travels behind them: then up to four times as many
    /// are kept. Set <see cref="QueueTags"/> to false when only the event is
    /// used.</summary>
    public sealed class Reader : IDisposable
    {
        public const int DefaultQueueCapacity = 10000;
        // Output buffers beyond the header's minimum sizes.
        const int TextBuffer = 1100;
        const int PowerSlots = 255;
        static readonly TimeSpan LinkPoll = TimeSpan.FromMilliseconds(100);

        // Open connections. The library calls a connection's callback until
        // ZRCloseConnect returns: the Reader, and with it the delegate, stays
        // reachable from here until then, whatever the program drops.
        static readonly Dictionary<string, Reader> OpenReaders = new Dictionary<string, Reader>();

        readonly string connection;
        readonly string transport;
        readonly TagCallback callback;
        readonly object queueLock = new object();
        readonly Queue<Tag> queue = new Queue<Tag>();
        readonly int capacity;
        int requests;        // requests of this Reader waiting for their reply
        bool closed;
        volatile bool streaming; // a continuous inventory of ours runs
        Exception handlerError;

        /// <summary>Raised for every record, the read-end record included, on a thread of the library.</summary>
        public event EventHandler<TagEventArgs> TagReceived;

        /// <summary>Whether records are kept for TakeTag (default true).</summary>
        public bool QueueTags { get; set; }

        public string Connection { get { return connection; } }
        public string Transport { get { return transport; } }
        public bool IsClosed { get { lock (queueLock) return closed; } }

        Reader(string connection, string transport, int capacity)
        {
            this.connection = connection;
            this.transport = transport;
            this.capacity = capacity;
            QueueTags = true;
            callback = OnRecord;
        }

        /// <summary>Opens a TCP connection, <paramref name="address"/> like "192.168.1.116:9090".</summary>
        public static Reader OpenTcp(string address, int queueCapacity = DefaultQueueCapacity)
        {
            return Open(address, "tcp", queueCapacity);
        }

        /// <summary>Opens a serial line, <paramref name="port"/> like "COM3:115200" or "/dev/ttyUSB0:115200".</summary>
        public static Reader OpenSerial(string port, int queueCapacity = DefaultQueueCapacity)
        {
            return Open(port, "serial", queueCapacity);
        }

        /// <summary>Opens the first recognised USB HID reader; <paramref name="name"/> only names the connection.</summary>
        public static Reader OpenUsb(string name = "UHF READER", int queueCapacity = DefaultQueueCapacity)
        {
            return Open(name, "usb", queueCapacity);
        }

        static Reader Open(string connection, string transport, int capacity)
        {
            if (connection == null)
                throw new ArgumentNullException("connection");
            if (connection.Length == 0 || connection.IndexOf('\0') >= 0)
                throw new ArgumentException("empty, or contains a NUL character", "connection");
            if (capacity < 1)
                throw new ArgumentOutOfRangeException("queueCapacity", capacity, "at least 1");
            var reader = new Reader(connection, transport, capacity);
            lock (OpenReaders) {
                if (OpenReaders.ContainsKey(connection))
                    throw new ConnectException(connection, transport, Result.ErrOpen);
                OpenReaders[connection] = reader;
            }
            int result = Result.ErrOpen;
            try {
                switch (transport) {
                case "tcp": result = NativeMethods.ZROpenTcpConnect(connection, reader.callback); break;
                case "serial": result = NativeMethods.ZROpenSerialConnect(connection, reader.callback); break;
                default: result = NativeMethods.ZROpenUsbConnect(connection, reader.callback); break;
                }
            } finally {
                if (result != Result.Ok)
                    lock (OpenReaders) OpenReaders.Remove(connection);
            }
            if (result != Result.Ok)
                throw new ConnectException(connection, transport, result);
            return reader;
        }

        /// <summary>Stops a continuous inventory of this Reader and closes the connection; safe to call twice.</summary>
        public void Dispose()
        {
            lock (queueLock) {
                if (closed)
                    return;
                closed = true;
                Monitor.PulseAll(queueLock); // a callback waiting for room drops its record
            }
            if (streaming)
                NativeMethods.ZRStopRead(connection); // don't leave the reader reading
            streaming = false;
            NativeMethods.ZRCloseConnect(connection);
            lock (OpenReaders) {
                Reader registered;
                if (OpenReaders.TryGetValue(connection, out registered) && registered == this)
                    OpenReaders.Remove(connection);
            }
        }

        /// <summary>Closes every connection of this process (ZRCloseAllConnect).</summary>
        public static void CloseAll()
        {
            List<Reader> readers;
            lock (OpenReaders) readers = new List<Reader>(OpenReaders.Values);
            foreach (Reader reader in readers)
                lock (reader.queueLock) {
                    reader.closed = true;
                    Monitor.PulseAll(reader.queueLock);
                }
            NativeMethods.ZRCloseAllConnect();
            lock (OpenReaders)
                foreach (Reader reader in readers)
                    OpenReaders.Remove(reader.connection);
        }

        /// <summary>The library's self-test text, "ZarnReaderAPI Test String.".</summary>
        public static string SelfTest()
        {
            return Marshal.PtrToStringAnsi(NativeMethods.ZRTest());
        }

        // ---- the callback ----

        int OnRecord(IntPtr record)
        {
            // Runs on the library's thread: nothing may escape into it.
            try {
                Tag tag = Tag.FromRecord(record);
                EventHandler<TagEventArgs> handler = TagReceived;
                if (handler != null)
                    handler(this, new TagEventArgs(tag));
                if (QueueTags)
                    Enqueue(tag);
            } catch (Exception e) {
                lock (queueLock) {
                    if (handlerError == null)
                        handlerError = e;
                    Monitor.PulseAll(queueLock);
                }
            }
            return 0;
        }

        void Enqueue(Tag tag)
        {
            lock (queueLock) {
                while (!closed && queue.Count >= (requests > 0 ? 4 * capacity : capacity))
                    Monitor.Wait(queueLock);
                if (closed)
                    return;
                queue.Enqueue(tag);
                Monitor.PulseAll(queueLock);
            }
        }

        /// <summary>The next record, the read-end record included, or null when
        /// none came within <paramref name="timeout"/>. Throws
        /// LinkLostException once the link has ended and every record that
        /// came before is taken, and rethrows (inside a ZarnReaderException)
        /// what a TagReceived handler threw.</summary>
        public Tag TakeTag(TimeSpan timeout)
        {
            DateTime deadline = DateTime.UtcNow + timeout;
            while (true) {
                lock (queueLock) {
                    if (queue.Count > 0) {
                        Tag tag = queue.Dequeue();
                        Monitor.PulseAll(queueLock);
                        return tag;
                    }
                    if (handlerError != null) {
                        Exception error = handlerError;
                        handlerError = null;
                        throw new ZarnReaderException("a TagReceived handler failed: " + error.Message, error);
                    }
                    if (closed)
                        throw new ObjectDisposedException(connection);
                    TimeSpan left = deadline - DateTime.UtcNow;
                    if (left <= TimeSpan.Zero)
                        return null;
                    if (Monitor.Wait(queueLock, left < LinkPoll ? left : LinkPoll))
                        continue;
                }
                // Nothing came for a while: has the link ended? (Records sent
                // before the end are all queued by the time it says so.)
                LinkEndReason reason;
                if (ReadLinkState(out reason) == LinkState.Ended) {
                    lock (queueLock)
                        if (queue.Count > 0)
                            continue;
                    streaming = false;
                    throw new LinkLostException(connection, reason);
                }
            }
        }

        /// <summary>Records waiting in the queue.</summary>
        public int QueuedTags { get { lock (queueLock) return queue.Count; } }

        // ---- plumbing ----

        int Call(Func<int> function)
        {
            lock (queueLock) {
                if (closed)
                    throw new ObjectDisposedException(connection);
                requests++;
                Monitor.PulseAll(queueLock); // our reply may wait behind a full queue
            }
            try {
                return function();
            } finally {
                lock (queueLock) requests--;
            }
        }

        void Command(string name, Func<int> function)
        {
            CallException.Check(name, Call(function));
        }

        static string Decode(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }

        static uint AntennaMask(int[] antennas)
        {
            if (antennas == null || antennas.Length == 0)
                throw new ArgumentException("no antenna given", "antennas");
            uint mask = 0;
            foreach (int antenna in antennas) {
                if (antenna < 1 || antenna > 32)
                    throw new ArgumentOutOfRangeException("antennas", antenna, "antennas are 1..32");
                mask |= 1u << (antenna - 1);
            }
            return mask;
        }

        // ---- queries and settings ----

        public ReaderInfo GetInfo()
        {
            var version = new byte[TextBuffer];
            var model = new byte[TextBuffer];
            uint runTime = 0;
            Command("ZRGetReaderInfo", () => NativeMethods.ZRGetReaderInfo(connection, version, model, out runTime));
            return new ReaderInfo { Version = Decode(version), Model = Decode(model), RunTime = runTime };
        }

        string Text(string name, Func<string, byte[], int> function)
        {
            var buffer = new byte[TextBuffer];
            Command(name, () => function(connection, buffer));
            return Decode(buffer);
        }

        public string BaseBandVersion { get { return Text("ZRGetBaseBandInfo", NativeMethods.ZRGetBaseBandInfo); } }
        public string Mac { get { return Text("ZRGetReaderMAC", NativeMethods.ZRGetReaderMAC); } }
        public string SerialNumber { get { return Text("ZRGetReaderSN", NativeMethods.ZRGetReaderSN); } }

        /// <summary>The reader clock, in UTC; set it with a UTC or local DateTime.</summary>
        public DateTime Clock
        {
            get {
                uint seconds = 0, micros = 0;
                Command("ZRGetReaderTime", () => NativeMethods.ZRGetReaderTime(connection, out seconds, out micros));
                return new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)
                    .AddSeconds(seconds).AddTicks((micros % 1000000) * 10L);
            }
            set {
                DateTime utc = value.Kind == DateTimeKind.Local ? value.ToUniversalTime() : value;
                long ticks = (utc - new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)).Ticks;
                long seconds = ticks / TimeSpan.TicksPerSecond;
                if (ticks < 0 || seconds > uint.MaxValue)
                    throw new ArgumentOutOfRangeException("value", value, "the reader clock spans 1970-2106 UTC");
                uint micros = (uint)(ticks % TimeSpan.TicksPerSecond / 10);
                Command("ZRSetReaderTime", () => NativeMethods.ZRSetReaderTime(connection, (uint)seconds, micros));
            }
        }

        /// <summary>Each antenna's power as the reader reports it, by antenna number.</summary>
        public IDictionary<int, int> GetPowers()
        {
            var values = new int[PowerSlots];
            Command("ZRGetReaderPower", () => NativeMethods.ZRGetReaderPower(connection, values, PowerSlots));
            var powers = new SortedDictionary<int, int>();
            for (int i = 0; i < values.Length; i++)
                if (values[i] >= 0)
                    powers[i + 1] = values[i];
            return powers;
        }

        /// <summary>Sets the given antennas' powers (0..255, the reader's unit); others keep theirs.</summary>
        public void SetPowers(IDictionary<int, int> powers)
        {
            int count = 0;
            foreach (KeyValuePair<int, int> entry in powers) {
                if (entry.Key < 1 || entry.Key > PowerSlots)
                    throw new ArgumentOutOfRangeException("powers", entry.Key, "antennas are 1..255");
                if (entry.Value < 0 || entry.Value > 255)
                    throw new ArgumentOutOfRangeException("powers", entry.Value, "powers are 0..255");
                count = Math.Max(count, entry.Key);
            }
            if (count == 0)
                throw new ArgumentException("no antenna given", "powers");
            var values = new int[count];
            for (int i = 0; i < count; i++)
                values[i] = -1;
            foreach (KeyValuePair<int, int> entry in powers)
                values[entry.Key - 1] = entry.Value;
            Command("ZRSetReaderPower", () => NativeMethods.ZRSetReaderPower(connection, values, count));
        }

        // ---- the link ----

        LinkState ReadLinkState(out LinkEndReason reason)
        {
            int code;
            int state = NativeMethods.ZRGetLinkState(connection, out code);
            reason = Enum.IsDefined(typeof(LinkEndReason), code) ? (LinkEndReason)code : LinkEndReason.Error;
            return (LinkState)state;
        }

        /// <summary>Up, Ended (the connection stays open until disposed) or NotOpen.</summary>
        public LinkState LinkState { get { LinkEndReason reason; return ReadLinkState(out reason); } }

        /// <summary>The link's state and counters (ZRGetLinkInfo); sends nothing.</summary>
        public LinkInfo GetLinkInfo()
        {
            LinkInfo info = LinkInfo.Create();
            int result = NativeMethods.ZRGetLinkInfo(connection, ref info);
            if (result == Result.ErrNotSent)
                throw new NotSentException("ZRGetLinkInfo");
            return info;
        }

        /// <summary>Why the link ended; None while it is up.</summary>
        public LinkEndReason LinkEndReason { get { LinkEndReason reason; ReadLinkState(out reason); return reason; } }

        // ---- tag operations ----

        /// <summary>Starts an EPC inventory; its records reach TagReceived and the queue.
        /// A continuous one runs until StopInventory (or Dispose).</summary>
        public void StartInventory(InventoryOptions options, bool continuous)
        {
            if (options == null)
                throw new ArgumentNullException("options");
            uint mask = AntennaMask(options.Antennas);
            var starts = new int[ReadIndex.ArraySize];
            var lengths = new int[ReadIndex.ArraySize];
            for (int i = 0; i < ReadIndex.ArraySize; i++)
                starts[i] = lengths[i] = -1;
            starts[ReadIndex.User] = options.UserStart;
            starts[ReadIndex.Reserved] = options.ReservedStart;
            lengths[ReadIndex.Tid] = options.TidLength;
            lengths[ReadIndex.User] = options.UserLength;
            lengths[ReadIndex.Reserved] = options.ReservedLength;
            string match = options.Match == null ? null : options.Match.Text();
            Command("ZRReadEPC", () => NativeMethods.ZRReadEPC(
                connection, mask, continuous ? 1 : 0, (int)options.Read, options.Password, match,
                starts, (uint)starts.Length, lengths, (uint)lengths.Length));
            streaming = continuous;
        }

        /// <summary>One inventory round: every record until the reader's read-end
        /// record, which is not returned. Records queued before are taken first:
        /// call it with an empty queue.</summary>
        public List<Tag> ReadOnce(InventoryOptions options, TimeSpan timeout)
        {
            if (!QueueTags)
                throw new InvalidOperationException("ReadOnce needs QueueTags");
            StartInventory(options, false);
            var tags = new List<Tag>();
            DateTime deadline = DateTime.UtcNow + timeout;
            while (true) {
                TimeSpan left = deadline - DateTime.UtcNow;
                Tag tag = left > TimeSpan.Zero ? TakeTag(left) : null;
                if (tag == null)
                    throw new TimeoutException(string.Format(
                        "{0}: the inventory did not end within {1} s ({2} records)", connection,
                        timeout.TotalSeconds, tags.Count));
                if (tag.IsReadEnd)
                    return tags;
                tags.Add(tag);
            }
        }

        /// <summary>Stops an inventory (ZRStopRead). Records already sent stay queued.</summary>
        public void StopInventory()
        {
            Command("ZRStopRead", () => NativeMethods.ZRStopRead(connection));
            streaming = false;
        }

        /// <summary>Writes tag memory. Give a match unless every tag in the field is meant.</summary>
        /// <param name="start">start word (EPC area: 0 is the first EPC word, and a fresh PC word is written)</param>
        public void Write(Area area, string dataHex, Match match = null, string password = null, int start = 0,
                          int[] antennas = null)
        {
            if (string.IsNullOrEmpty(dataHex))
                throw new ArgumentException("no data", "dataHex");
            if (start < 0 || start > ushort.MaxValue)
                throw new ArgumentOutOfRangeException("start", start, "0..65535");
            uint mask = AntennaMask(antennas ?? new[] { 1 });
            Command("ZRWriteEPC", () => NativeMethods.ZRWriteEPC(
                connection, mask, (int)area, dataHex, match == null ? (int)MatchArea.Epc : (int)match.Area,
                match == null ? null : match.Hex, password, (ushort)start,
                (ushort)(match == null ? 0 : match.StartBit), 0));
        }

        /// <summary>Locks or unlocks a memory area.</summary>
        public void Lock(LockArea area, LockAction action, Match match = null, string password = null,
                         int[] antennas = null)
        {
            uint mask = AntennaMask(antennas ?? new[] { 1 });
            Command("ZRLockTag", () => NativeMethods.ZRLockTag(
                connection, mask, (int)area, (int)action, match == null ? (int)MatchArea.Epc : (int)match.Area,
                match == null ? null : match.Hex, password, (ushort)(match == null ? 0 : match.StartBit)));
        }

        public override string ToString()
        {
            return string.Format("<Reader {0} {1} {2}>", transport, connection, IsClosed ? "closed" : "open");
        }
    }
}
