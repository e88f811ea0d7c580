// The extensions' records: ZR_LINK_INFO and ZR_EPC_INFO, at the header's
// offsets (the tests compare them with the C compiler's).
using System.Runtime.InteropServices;

namespace Zarn.Reader
{
    /// <summary>ZR_LINK_INFO: the state of a connection's link and its counters.</summary>
    [StructLayout(LayoutKind.Explicit, Size = 48)]
    public struct LinkInfo
    {
        [FieldOffset(0)] public uint Size;
        [FieldOffset(4)] public int State;
        [FieldOffset(8)] public int Reason;
        /// <summary>Milliseconds since the last byte from the reader.</summary>
        [FieldOffset(12)] public uint MsSinceLastByte;
        [FieldOffset(16)] public ulong BytesReceived;
        [FieldOffset(24)] public ulong FramesReceived;
        [FieldOffset(32)] public ulong ReportsDelivered;
        [FieldOffset(40)] public ulong ReportsQueued;

        /// <summary>A record whose Size the library accepts.</summary>
        public static LinkInfo Create()
        {
            return new LinkInfo { Size = (uint)Marshal.SizeOf(typeof(LinkInfo)) };
        }

        public LinkState LinkState { get { return (LinkState)State; } }
        public LinkEndReason LinkEndReason { get { return (LinkEndReason)Reason; } }
    }

    /// <summary>ZR_EPC_INFO: one decoded EPC; texts are "" where the scheme has no such form.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct EpcInfo
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)] public string Scheme;
        public int Filter;
        public int Bits;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string TagUri;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string PureIdentityUri;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string ElementString;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string RawUri;
        /// <summary>Why Scheme is "" (not a GS1 EPC).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string Reason;
    }
}
