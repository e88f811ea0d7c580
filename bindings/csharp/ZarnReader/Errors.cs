// Every failure result of the library becomes one of these exceptions:
//   ConnectException   an open call failed (-1)
//   NotSentException   -3: nothing was sent (argument refused, not open, link ended)
//   NoReplyException   -2: sent, but no reply within about one second
//   ReaderException    the reader refused with its status 1..255
//   LinkLostException  the link ended while tags were awaited
using System;
using System.Collections.Generic;

namespace Zarn.Reader
{
    public class ZarnReaderException : Exception
    {
        public ZarnReaderException(string message) : base(message) { }
        public ZarnReaderException(string message, Exception inner) : base(message, inner) { }
    }

    public class ConnectException : ZarnReaderException
    {
        public string Connection { get; private set; }
        public int Result { get; private set; }

        public ConnectException(string connection, string transport, int result)
            : base(string.Format("could not open {0} over {1} (result {2}: already open, 10 " +
                                 "connections open, or the reader did not answer)",
                                 connection, transport, result))
        {
            Connection = connection;
            Result = result;
        }
    }

    /// <summary>A reader command failed: <see cref="Call"/> is the C function, <see cref="Result"/> its value.</summary>
    public class CallException : ZarnReaderException
    {
        public string Call { get; private set; }
        public int Result { get; private set; }

        public CallException(string call, int result, string message)
            : base(string.Format("{0} returned {1}: {2}", call, result, message))
        {
            Call = call;
            Result = result;
        }

        /// <summary>Throws the exception of <paramref name="result"/>; returns on 0.</summary>
        public static void Check(string call, int result)
        {
            if (result == Zarn.Reader.Result.Ok)
                return;
            if (result == Zarn.Reader.Result.ErrNotSent)
                throw new NotSentException(call);
            if (result == Zarn.Reader.Result.ErrNoReply)
                throw new NoReplyException(call);
            if (result > 0)
                throw new ReaderException(call, result);
            throw new CallException(call, result, "unexpected result");
        }
    }

    public class NotSentException : CallException
    {
        public NotSentException(string call)
            : base(call, Zarn.Reader.Result.ErrNotSent,
                   "not sent: the connection is not open, its link is down, the transport could " +
                   "not write, or the library refused the arguments") { }
    }

    public class NoReplyException : CallException
    {
        public NoReplyException(string call)
            : base(call, Zarn.Reader.Result.ErrNoReply, "no reply from the reader within about 1 s") { }
    }

    /// <summary>The reader's non-zero status. Its meaning is the reader's;
    /// <see cref="SimulatorMeaning"/> gives the simulator's.</summary>
    public class ReaderException : CallException
    {
        static readonly Dictionary<int, string> Simulator = new Dictionary<int, string> {
            { 1, "no tag (none seen or selected by the match)" },
            { 2, "wrong password" },
            { 3, "locked" },
            { 4, "out of range (address, length, antenna, power or lock code)" },
            { 5, "bad request" },
            { 6, "busy (a continuous inventory runs on this connection)" },
        };

        public int Status { get { return Result; } }

        public string SimulatorMeaning
        {
            get {
                string meaning;
                return Simulator.TryGetValue(Result, out meaning) ? meaning : null;
            }
        }

        public ReaderException(string call, int status)
            : base(call, status, "the reader refused with status " + status + Hint(status)) { }

        static string Hint(int status)
        {
            string meaning;
            return Simulator.TryGetValue(status, out meaning) ? " (simulator code: " + meaning + ")" : "";
        }
    }

    public class LinkLostException : ZarnReaderException
    {
        public string Connection { get; private set; }
        public LinkEndReason Reason { get; private set; }

        public LinkLostException(string connection, LinkEndReason reason)
            : base(string.Format("the link of {0} ended ({1})", connection, reason))
        {
            Connection = connection;
            Reason = reason;
        }
    }
}
