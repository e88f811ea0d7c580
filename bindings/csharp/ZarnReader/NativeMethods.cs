// The C interface of ZarnReaderAPI as P/Invoke declarations: the 20 calls
// and the extensions, one to one. Most programs use Reader instead; these
// are public for those who want the calls as they are.
//
// Every call and the tag callback use the library's ZR_CALL convention:
// __stdcall on 32-bit Windows. CallingConvention.StdCall says so there and
// is ignored on 64-bit Windows and on Linux, where there is one convention.
// "ZarnReaderAPI" resolves to ZarnReaderAPI.dll on Windows and to
// libZarnReaderAPI.so on Linux (Mono adds the prefix and suffix).
using System;
using System.Runtime.InteropServices;

namespace Zarn.Reader
{
    /// <summary>The tag callback: receives the address of a ZR_TAG owned by
    /// the library and valid during the call only (see Tag.FromRecord).</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int TagCallback(IntPtr tag);

    public static class NativeMethods
    {
        public const string Library = "ZarnReaderAPI";

        // Returns the library's own static text: declared as IntPtr, since a
        // string return would make the marshaller free that text.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern IntPtr ZRTest();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRTestCallBack(TagCallback callback);

        // The library keeps the callback until the connection is closed: the
        // caller must hold the delegate that long (Reader does).
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZROpenTcpConnect([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                  TagCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZROpenSerialConnect([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                     TagCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZROpenUsbConnect([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                  TagCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRCloseConnect([MarshalAs(UnmanagedType.LPStr)] string connectString);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRCloseAllConnect();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetReaderInfo([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                 byte[] version, byte[] model, out uint runTime);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetBaseBandInfo([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                   byte[] version);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetReaderMAC([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                byte[] mac);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetReaderSN([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                               byte[] serial);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetReaderTime([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                 out uint seconds, out uint micros);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRSetReaderTime([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                 uint seconds, uint micros);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetReaderPower([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                  [Out] int[] powers, int count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRSetReaderPower([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                  int[] powers, int count);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRReadEPC([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                           uint antennaMask, int readMode, int readType,
                                           [MarshalAs(UnmanagedType.LPStr)] string accessPwdHex,
                                           [MarshalAs(UnmanagedType.LPStr)] string matchText,
                                           int[] startAddrs, uint startCount, int[] lengths,
                                           uint lengthCount);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRRead6B([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                          uint antennaMask, int readMode, int readType,
                                          [MarshalAs(UnmanagedType.LPStr)] string accessPwdHex,
                                          [MarshalAs(UnmanagedType.LPStr)] string extraHex,
                                          int[] startAddrs, uint startCount, int[] lengths,
                                          uint lengthCount);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRStopRead([MarshalAs(UnmanagedType.LPStr)] string connectString);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRWriteEPC([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                            uint antennaMask, int area,
                                            [MarshalAs(UnmanagedType.LPStr)] string dataHex, int matchArea,
                                            [MarshalAs(UnmanagedType.LPStr)] string matchHex,
                                            [MarshalAs(UnmanagedType.LPStr)] string accessPwdHex,
                                            ushort startAddr, ushort matchStartAddr, byte optionByte);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRLockTag([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                           uint antennaMask, int lockArea, int lockAction, int matchArea,
                                           [MarshalAs(UnmanagedType.LPStr)] string matchHex,
                                           [MarshalAs(UnmanagedType.LPStr)] string accessPwdHex,
                                           ushort matchStartAddr);

        // ---- extensions ----

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetLinkState([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                                out int reason);

        // info.Size must be set (LinkInfo.Create does).
        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRGetLinkInfo([MarshalAs(UnmanagedType.LPStr)] string connectString,
                                               ref LinkInfo info);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRDecodeEPC([MarshalAs(UnmanagedType.LPStr)] string epcHex, int pcWord,
                                             out EpcInfo info);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZRDecodeEPCJson([MarshalAs(UnmanagedType.LPStr)] string epcHex, int pcWord,
                                                 byte[] json, int jsonSize);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        public static extern int ZREncodeEPC([MarshalAs(UnmanagedType.LPStr)] string input, int filter,
                                             [MarshalAs(UnmanagedType.LPStr)] string scheme,
                                             int companyPrefixLength, byte[] hex, int hexSize,
                                             out ushort pcLengthBits, byte[] message, int messageSize);
    }
}
