// The EPC codec of the library (GS1 EPC Tag Data Standard): no reader, no
// connection, any thread.
using System;
using System.Text;

namespace Zarn.Reader
{
    /// <summary>A codec call failed: Result is ZR_EPC_ERR_INPUT (-10),
    /// _BUFFER (-11) or _REFUSED (-12, with the rule broken).</summary>
    public class EpcException : ZarnReaderException
    {
        public const int ErrInput = -10, ErrBuffer = -11, ErrRefused = -12;
        public int Result { get; private set; }

        public EpcException(string call, int result, string detail)
            : base(string.Format("{0} returned {1}: {2}", call, result, detail))
        {
            Result = result;
        }
    }

    public static class Epc
    {
        const int JsonSize = 2048, HexSize = 132, MessageSize = 512;

        static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }

        static string Meaning(int result)
        {
            switch (result) {
            case EpcException.ErrInput: return "a NULL or non-hex input, or a PC word longer than the hex";
            case EpcException.ErrBuffer: return "an output buffer too small";
            default: return "unexpected result";
            }
        }

        /// <summary>Decodes an EPC (the words after the PC word, as hex);
        /// <paramref name="pcWord"/> -1 when not known. A tag that is not a
        /// GS1 EPC gives Scheme "" and the Reason.</summary>
        public static EpcInfo Decode(string epcHex, int pcWord = -1)
        {
            EpcInfo info;
            int result = NativeMethods.ZRDecodeEPC(epcHex, pcWord, out info);
            if (result != Result.Ok)
                throw new EpcException("ZRDecodeEPC", result, Meaning(result));
            return info;
        }

        /// <summary>As Decode, as the library's JSON object (with the identifier's fields).</summary>
        public static string DecodeJson(string epcHex, int pcWord = -1)
        {
            var json = new byte[JsonSize];
            int result = NativeMethods.ZRDecodeEPCJson(epcHex, pcWord, json, json.Length);
            if (result != Result.Ok)
                throw new EpcException("ZRDecodeEPCJson", result, Meaning(result));
            return Text(json);
        }

        /// <summary>Encodes a tag URI, pure-identity URI or GS1 element string
        /// as the EPC bank's hex. <paramref name="scheme"/> null picks the
        /// smallest that holds the values; <paramref name="schemeUsed"/> and
        /// <paramref name="pcLengthBits"/> (the PC word's length field in
        /// place) say what was written.</summary>
        public static string Encode(string input, out string schemeUsed, out ushort pcLengthBits, int filter = -1,
                                    string scheme = null, int companyPrefixLength = -1)
        {
            var hex = new byte[HexSize];
            var message = new byte[MessageSize];
            int result = NativeMethods.ZREncodeEPC(input, filter, scheme, companyPrefixLength, hex, hex.Length,
                                                   out pcLengthBits, message, message.Length);
            if (result == EpcException.ErrRefused)
                throw new EpcException("ZREncodeEPC", result, Text(message));
            if (result != Result.Ok)
                throw new EpcException("ZREncodeEPC", result, Meaning(result));
            schemeUsed = Text(message);
            return Text(hex);
        }

        public static string Encode(string input, int filter = -1, string scheme = null, int companyPrefixLength = -1)
        {
            string used;
            ushort pc;
            return Encode(input, out used, out pc, filter, scheme, companyPrefixLength);
        }
    }
}
