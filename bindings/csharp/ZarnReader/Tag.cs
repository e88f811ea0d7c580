// ZR_TAG: its layout, declared with explicit offsets, and Tag, the managed
// copy of one record.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Zarn.Reader
{
    /// <summary>The C record ZR_TAG (4240 bytes), field by field at the
    /// header's offsets. Tag reads a record through these offsets straight
    /// from the library's memory, field by field, rather than copying all of
    /// it with Marshal.PtrToStructure; the tests compare every offset with
    /// the C compiler's.</summary>
    [StructLayout(LayoutKind.Explicit, Size = 4240)]
    public struct ZrTag
    {
        [FieldOffset(0)] public int TagType;
        [FieldOffset(4)] public Text32 ConnectString;
        [FieldOffset(36)] public int ConnectStringLen;
        [FieldOffset(40)] public Text1024 Epc;
        [FieldOffset(1064)] public int EpcLen;
        [FieldOffset(1068)] public Text1024 Tid;
        [FieldOffset(2092)] public int TidLen;
        [FieldOffset(2096)] public Text1024 UserData;
        [FieldOffset(3120)] public int UserDataLen;
        [FieldOffset(3124)] public Text12 Pc;
        [FieldOffset(3136)] public int PcLen;
        [FieldOffset(3140)] public byte Antenna;
        [FieldOffset(3141)] public byte Param1;
        [FieldOffset(3142)] public byte Param2;
        [FieldOffset(3143)] public Text1025 ReservedData;
        [FieldOffset(4168)] public int ReservedDataLen;
        [FieldOffset(4172)] public Text64 Time;
        [FieldOffset(4236)] public int TimeLen;
    }

    // The record's character arrays, as opaque blocks of their size.
    [StructLayout(LayoutKind.Sequential, Size = 12)] public struct Text12 { private byte first; }
    [StructLayout(LayoutKind.Sequential, Size = 32)] public struct Text32 { private byte first; }
    [StructLayout(LayoutKind.Sequential, Size = 64)] public struct Text64 { private byte first; }
    [StructLayout(LayoutKind.Sequential, Size = 1024)] public struct Text1024 { private byte first; }
    [StructLayout(LayoutKind.Sequential, Size = 1025)] public struct Text1025 { private byte first; }

    /// <summary>The record's offsets and sizes as the runtime lays ZrTag out.</summary>
    public static class TagLayout
    {
        public static readonly int Size = Marshal.SizeOf(typeof(ZrTag));

        internal static int Of(string field)
        {
            return Marshal.OffsetOf(typeof(ZrTag), field).ToInt32();
        }
    }

    /// <summary>One tag report, copied out of the library's record.</summary>
    public sealed class Tag
    {
        static readonly int TypeAt = TagLayout.Of("TagType");
        static readonly Text ConnectionText = new Text("ConnectString", "ConnectStringLen", 32);
        static readonly Text EpcText = new Text("Epc", "EpcLen", 1024);
        static readonly Text TidText = new Text("Tid", "TidLen", 1024);
        static readonly Text UserText = new Text("UserData", "UserDataLen", 1024);
        static readonly Text PcText = new Text("Pc", "PcLen", 12);
        static readonly Text ReservedText = new Text("ReservedData", "ReservedDataLen", 1025);
        static readonly Text TimeText = new Text("Time", "TimeLen", 64);
        static readonly int AntennaAt = TagLayout.Of("Antenna");
        static readonly int Param1At = TagLayout.Of("Param1");
        static readonly int Param2At = TagLayout.Of("Param2");

        public TagType Type { get; private set; }
        /// <summary>The connection string the report came from (cut to 31 characters).</summary>
        public string Connection { get; private set; }
        /// <summary>Upper-case hexadecimal; empty when the report carries none.</summary>
        public string Epc { get; private set; }
        public string Tid { get; private set; }
        public string UserData { get; private set; }
        public string ReservedData { get; private set; }
        public string Pc { get; private set; }
        public int Antenna { get; private set; }
        /// <summary>Report parameter 0x01: the signal strength on readers that send it, else 0.</summary>
        public int Rssi { get; private set; }
        public int Param2 { get; private set; }
        /// <summary>The reader's time stamp in the host's local time, "YYYY-MM-DD hh:mm:ss.mmm", or empty.</summary>
        public string Time { get; private set; }

        public bool IsReadEnd { get { return Type == TagType.ReadEnd; } }

        /// <summary>Copies the record at <paramref name="record"/> (a ZR_TAG the
        /// library passed to a callback; valid during the call only).</summary>
        public static Tag FromRecord(IntPtr record)
        {
            if (record == IntPtr.Zero)
                throw new ArgumentNullException("record");
            return new Tag {
                Type = (TagType)Marshal.ReadInt32(record, TypeAt),
                Connection = ConnectionText.Read(record),
                Epc = EpcText.Read(record),
                Tid = TidText.Read(record),
                UserData = UserText.Read(record),
                ReservedData = ReservedText.Read(record),
                Pc = PcText.Read(record),
                Antenna = Marshal.ReadByte(record, AntennaAt),
                Rssi = Marshal.ReadByte(record, Param1At),
                Param2 = Marshal.ReadByte(record, Param2At),
                Time = TimeText.Read(record),
            };
        }

        public override string ToString()
        {
            return IsReadEnd ? "<read end " + Connection + ">"
                             : string.Format("<{0} {1} antenna {2}>", Type, Epc, Antenna);
        }

        // A text field and its length: at most size - 1 characters are read,
        // whatever the length says.
        sealed class Text
        {
            readonly int at, lengthAt, size;

            public Text(string field, string lengthField, int size)
            {
                at = TagLayout.Of(field);
                lengthAt = TagLayout.Of(lengthField);
                this.size = size;
            }

            public string Read(IntPtr record)
            {
                int length = Marshal.ReadInt32(record, lengthAt);
                if (length <= 0)
                    return "";
                return Marshal.PtrToStringAnsi(IntPtr.Add(record, at), Math.Min(length, size - 1));
            }
        }
    }
}
