// The header's codes as enums (ZarnReaderAPI.h names each).
namespace Zarn.Reader
{
    /// <summary>Results of the calls: 0, the three errors, or the reader's status 1..255.</summary>
    public static class Result
    {
        public const int Ok = 0;
        public const int ErrOpen = -1;
        public const int ErrNoReply = -2;
        public const int ErrNotSent = -3;
    }

    public enum TagType { Epc = 0, Iso6B = 1, ReadEnd = -1 }

    /// <summary>What an EPC inventory reads besides the EPC (readType of ZRReadEPC).</summary>
    public enum ReadType
    {
        Epc = 1,
        EpcTid = 2,
        EpcUser = 3,
        EpcReserved = 4,
        EpcTidUser = 5,
        EpcTidReserved = 6,
        EpcUserReserved = 7,
        EpcTidUserReserved = 8
    }

    /// <summary>Indexes into the start-address and length arrays of ZRReadEPC and ZRRead6B.</summary>
    public static class ReadIndex
    {
        public const int Tid = 1;
        public const int User = 2;
        public const int Reserved = 3;
        public const int ArraySize = 4;
    }

    public enum Area { Epc = 1, Tid = 2, User = 3, Reserved = 4 }

    public enum MatchArea { Epc = 1, Tid = 2, User = 3 }

    public enum LockArea { Reserved = 0, Epc = 1, Tid = 2, User = 3 }

    public enum LockAction { Unlock = 0, Lock = 1, Permanent = 2, LockAndReadLock = 3 }

    public enum LinkState { NotOpen = -1, Ended = 0, Up = 1 }

    public enum LinkEndReason { None = 0, PeerClosed = 1, WriteTimeout = 2, DeadPeer = 3, Error = 4 }
}
