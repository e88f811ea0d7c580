/*
 * ZarnReaderAPI - drive a UHF RFID reader over TCP, a serial line or USB HID.
 *
 * Connections
 *   Every connection is named by the exact text it was opened with (its
 *   "connection string"): "192.168.1.116:9090" for TCP, "/dev/ttyUSB0:115200"
 *   for a serial line, any text for USB HID. That text is passed as the first
 *   argument of every later call; there are no handles. At most 10
 *   connections are open at once, one per distinct string. Strings are
 *   compared byte by byte and case-sensitively.
 *
 * Results
 *   Open calls return ZR_OK or ZR_ERR_OPEN. Close calls always return ZR_OK.
 *   Reader commands return ZR_OK, ZR_ERR_NOT_SENT (nothing was sent: an
 *   argument failed its check, no connection is open under the string, or the
 *   transport could not write), ZR_ERR_NO_REPLY (no matching reply within
 *   about one second) or the reader's non-zero status byte (1..255),
 *   returned unchanged.
 *
 * Tag data
 *   Inventories return at once; each tag the reader reports reaches the tag
 *   callback given at open time as one ZR_TAG, on the connection's own
 *   callback thread, in the order the reports arrived. The end of an
 *   inventory arrives as a record with tagType -1. The record belongs to the
 *   library and is valid only during the call: copy what you keep.
 *   A connection opened with a NULL callback decodes and drops its reports.
 *
 * Thread safety
 *   Every call may be made from any thread. Requests on one connection are
 *   serialized by the library, so concurrent callers each get their own
 *   reply. A callback may close its own connection. A callback that makes a
 *   request on its own connection waits in vain for the reply (replies are
 *   delivered on the same callback thread) and gets ZR_ERR_NO_REPLY.
 *   Close every connection (ZRCloseAllConnect) before unloading the library.
 *
 * Buffers
 *   Output buffers belong to the caller; the library writes into them during
 *   the call only. Sizes the caller must provide are noted per call.
 *
 * Time-outs
 *   A reply is awaited for about one second. A TCP connect gives up after
 *   ZR_TCP_CONNECT_TIMEOUT_MS.
 */
#ifndef ZARN_READER_API_H
#define ZARN_READER_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZR_CALL __stdcall
#else
#define ZR_CALL
#endif

#if defined(_WIN32)
#if defined(ZARN_READER_API_BUILD)
#define ZR_API __declspec(dllexport)
#else
#define ZR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZR_API __attribute__((visibility("default")))
#else
#define ZR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Reader commands may also return the reader's status 1..255. */
enum {
    ZR_OK = 0,
    ZR_ERR_OPEN = -1,     /* open failed: already open, 10 open, or link down */
    ZR_ERR_NO_REPLY = -2, /* sent, but no matching reply within about 1 s */
    ZR_ERR_NOT_SENT = -3  /* not sent: bad argument, not open, or write failed */
};

/* Upper bound of a TCP connect before ZROpenTcpConnect gives up. */
#define ZR_TCP_CONNECT_TIMEOUT_MS 3000

/* Every write to a reader, on every transport, must complete within
 * ZR_WRITE_TIMEOUT_MS plus ZR_WRITE_TIMEOUT_PER_BYTE_MS for each byte of the
 * frame; otherwise the link is taken as failed (ZR_LINK_REASON_WRITE_TIMEOUT). */
#define ZR_WRITE_TIMEOUT_MS 2000
#define ZR_WRITE_TIMEOUT_PER_BYTE_MS 50

/* A TCP reader whose host vanishes (no answer at the network level, not even
 * a reset) is noticed within about this long, whether the link is idle or
 * data is waiting to be acknowledged (ZR_LINK_REASON_DEAD_PEER). */
#define ZR_DEAD_PEER_TIMEOUT_MS 20000

/* readMode of ZRReadEPC and ZRRead6B. */
enum { ZR_READ_SINGLE = 0, ZR_READ_CONTINUOUS = 1 };

/* readType of ZRReadEPC: what each report carries besides the EPC. */
enum {
    ZR_READ_EPC = 1,
    ZR_READ_EPC_TID = 2,
    ZR_READ_EPC_USER = 3,
    ZR_READ_EPC_RESERVED = 4,
    ZR_READ_EPC_TID_USER = 5,
    ZR_READ_EPC_TID_RESERVED = 6,
    ZR_READ_EPC_USER_RESERVED = 7,
    ZR_READ_EPC_TID_USER_RESERVED = 8
};

/* Indexes into the startAddrs and lengths arrays of ZRReadEPC and ZRRead6B
 * (both need at least ZR_READ_ARRAY_SIZE entries to be used). */
enum { ZR_INDEX_TID = 1, ZR_INDEX_USER = 2, ZR_INDEX_RESERVED = 3, ZR_READ_ARRAY_SIZE = 4 };

/* area of ZRWriteEPC: the tag memory area written. */
enum { ZR_AREA_EPC = 1, ZR_AREA_TID = 2, ZR_AREA_USER = 3, ZR_AREA_RESERVED = 4 };

/* matchArea of ZRWriteEPC and ZRLockTag, and the first field of
 * ZRReadEPC's matchText: the memory area a match filter compares. */
enum { ZR_MATCH_EPC = 1, ZR_MATCH_TID = 2, ZR_MATCH_USER = 3 };

/* lockArea and lockAction of ZRLockTag. The library sends these codes
 * unchanged and their meaning is the reader's: these are the EPC Gen2
 * memory-bank numbers and lock kinds that the simulator (and readers that
 * follow the same convention) use. Check your reader's manual. */
enum {
    ZR_LOCK_AREA_RESERVED = 0,
    ZR_LOCK_AREA_EPC = 1,
    ZR_LOCK_AREA_TID = 2,
    ZR_LOCK_AREA_USER = 3
};
enum {
    ZR_LOCK_ACTION_UNLOCK = 0,
    ZR_LOCK_ACTION_LOCK = 1,
    ZR_LOCK_ACTION_PERMANENT = 2,
    ZR_LOCK_ACTION_LOCK_AND_READ_LOCK = 3 /* reserved area only */
};

/* Tag types in ZR_TAG.tagType. */
enum { ZR_TAG_EPC = 0, ZR_TAG_6B = 1, ZR_TAG_READ_END = -1 };

/* One tag report (4240 bytes, fixed layout). Text fields are NUL-terminated
 * upper-case hexadecimal (except connectString and time), each followed by
 * its length in characters. Fields the report does not carry are empty. */
typedef struct ZR_TAG {
    int32_t tagType;           /* ZR_TAG_EPC, ZR_TAG_6B or ZR_TAG_READ_END */
    char connectString[32];    /* the connection it came from (cut to 31) */
    int32_t connectStringLen;
    char epc[1024];            /* EPC (EPC reports) */
    int32_t epcLen;
    char tid[1024];            /* TID (EPC reports); 8-byte UID (6B reports) */
    int32_t tidLen;
    char userData[1024];       /* user memory */
    int32_t userDataLen;
    char pc[12];               /* PC word, 4 characters (EPC reports) */
    int32_t pcLen;
    uint8_t antenna;           /* antenna number of the report */
    uint8_t param1;            /* report parameter 0x01 */
    uint8_t param2;            /* report parameter 0x02 */
    char reservedData[1025];   /* reserved memory */
    int32_t reservedDataLen;
    char time[64];             /* reader time stamp, local time
                                  "YYYY-MM-DD hh:mm:ss.mmm" */
    int32_t timeLen;
} ZR_TAG;

/* Tag callback: receives a record owned by the library, valid during the
 * call only. The return value is ignored (ZRTestCallBack returns it). */
typedef int32_t(ZR_CALL *ZR_TAG_CALLBACK)(ZR_TAG *tag);

/* ---- connections and self-tests ---- */

/* Constant text "ZarnReaderAPI Test String."; the same pointer every call.
 * Do not free or modify it. */
ZR_API const char *ZR_CALL ZRTest(void);

/* Calls `callback` once, on this thread, with a zeroed record whose tagType
 * is 0 and whose connectString is "ZarnReaderAPI TestCallBack." (length 27).
 * Returns what the callback returned; 0 for a NULL callback. */
ZR_API int32_t ZR_CALL ZRTestCallBack(ZR_TAG_CALLBACK callback);

/* Opens a TCP connection. `connectString` is "A.B.C.D:PORT": a dotted IPv4
 * address (no host names; 0.0.0.0 and 255.255.255.255 refused) and a
 * decimal port (leading digits are read, the low 16 bits used, 0 refused).
 * Returns ZR_OK, or ZR_ERR_OPEN when the string is NULL, already open, 10
 * connections are open, or the reader cannot be reached within
 * ZR_TCP_CONNECT_TIMEOUT_MS. */
ZR_API int32_t ZR_CALL ZROpenTcpConnect(const char *connectString, ZR_TAG_CALLBACK callback);

/* Opens a serial line. `connectString` is "PORT:BAUD": a device path
 * ("/dev/ttyUSB0:115200") or a name looked up under /dev/ ("ttyUSB0:115200").
 * 8 data bits, no parity, one stop bit; the port is opened exclusively.
 * Results as ZROpenTcpConnect. */
ZR_API int32_t ZR_CALL ZROpenSerialConnect(const char *connectString, ZR_TAG_CALLBACK callback);

/* Opens the first recognised USB HID reader. `connectString` only names the
 * connection ("UHF READER"). Results as ZROpenTcpConnect. */
ZR_API int32_t ZR_CALL ZROpenUsbConnect(const char *connectString, ZR_TAG_CALLBACK callback);

/* Closes the connection and waits until its threads have ended (a callback
 * still running finishes first, unless it is the caller). Always ZR_OK, also
 * for a string that is not open or NULL. */
ZR_API int32_t ZR_CALL ZRCloseConnect(const char *connectString);

/* Closes every open connection. Always ZR_OK. */
ZR_API int32_t ZR_CALL ZRCloseAllConnect(void);

/* ---- reader queries and settings ----
 * Get calls write their outputs only on ZR_OK. A reply of the wrong size is
 * reported by its first byte as the reader's status, or ZR_ERR_NO_REPLY when
 * that byte is 0 or the reply is empty. */

/* Version text (>= 16 bytes), model name (>= its length + 1; 128 is ample)
 * and run time in seconds. */
ZR_API int32_t ZR_CALL ZRGetReaderInfo(const char *connectString, char *version, char *model,
                                       uint32_t *runTime);

/* Baseband version text (>= 16 bytes). */
ZR_API int32_t ZR_CALL ZRGetBaseBandInfo(const char *connectString, char *version);

/* MAC address as "00-0C-29-AB-CD-EF" (>= 18 bytes). */
ZR_API int32_t ZR_CALL ZRGetReaderMAC(const char *connectString, char *mac);

/* Serial number text (>= 1025 bytes covers any reply: up to 1024 bytes and
 * the terminator). */
ZR_API int32_t ZR_CALL ZRGetReaderSN(const char *connectString, char *serial);

/* Reader clock: seconds since 1970-01-01 UTC (required) and microseconds
 * within the second (may be NULL). */
ZR_API int32_t ZR_CALL ZRGetReaderTime(const char *connectString, uint32_t *seconds,
                                       uint32_t *micros);

/* Sets the reader clock. Returns the reader's status. */
ZR_API int32_t ZR_CALL ZRSetReaderTime(const char *connectString, uint32_t seconds, uint32_t micros);

/* Fills `powers[0..count-1]` with -1, then with each reported antenna's
 * power (entry n-1 for antenna n). */
ZR_API int32_t ZR_CALL ZRGetReaderPower(const char *connectString, int32_t *powers, int32_t count);

/* Sets the power of antenna n to powers[n-1] (low byte, the reader's unit);
 * entries of -1 are left out. At most 508 antennas fit one request. */
ZR_API int32_t ZR_CALL ZRSetReaderPower(const char *connectString, const int32_t *powers,
                                        int32_t count);

/* ---- tag operations ----
 * antennaMask: bit n-1 for antenna n, antennas 1..24. A request that would
 * not fit one frame (1024 bytes) returns ZR_ERR_NOT_SENT. */

/* Starts an EPC inventory. readMode 0 single, 1 continuous (until
 * ZRStopRead). readType 1 EPC only, 2 +TID, 3 +user, 4 +reserved,
 * 5 +TID+user, 6 +TID+reserved, 7 +user+reserved, 8 all three.
 * accessPwdHex: NULL for none; "" sends a zero password. matchText:
 * "AREA,STARTBIT,BITS,HEX" or NULL; malformed text sends no filter.
 * startAddrs[2..3] user/reserved start, lengths[1..3] TID/user/reserved
 * length, -1 for the default; arrays with fewer than 4 entries are ignored. */
ZR_API int32_t ZR_CALL ZRReadEPC(const char *connectString, uint32_t antennaMask, int32_t readMode,
                                 int32_t readType, const char *accessPwdHex, const char *matchText,
                                 const int32_t *startAddrs, uint32_t startCount,
                                 const int32_t *lengths, uint32_t lengthCount);

/* Starts a 6B inventory. accessPwdHex is ignored. extraHex: bytes appended to
 * the request unchanged, or NULL. readType 3, 5, 7, 8 add a user-data read
 * (start index 2, length index 2); 5 also sets the request's third byte. */
ZR_API int32_t ZR_CALL ZRRead6B(const char *connectString, uint32_t antennaMask, int32_t readMode,
                                int32_t readType, const char *accessPwdHex, const char *extraHex,
                                const int32_t *startAddrs, uint32_t startCount,
                                const int32_t *lengths, uint32_t lengthCount);

/* Stops an inventory: up to three attempts until the reader answers 0. */
ZR_API int32_t ZR_CALL ZRStopRead(const char *connectString);

/* Writes `dataHex` (hex digits, padded with 0 to whole words) into area
 * 1 EPC, 2 TID, 3 user, 4 reserved, from word `startAddr` (EPC: 0 = first
 * EPC word; a fresh PC word is written before it). matchHex: hex digits or
 * NULL/"" for no filter, on matchArea 1 EPC, 2 TID, 3 user from bit
 * matchStartAddr. accessPwdHex: exactly 8 characters or NULL. optionByte is
 * sent when not 0. */
ZR_API int32_t ZR_CALL ZRWriteEPC(const char *connectString, uint32_t antennaMask, int32_t area,
                                  const char *dataHex, int32_t matchArea, const char *matchHex,
                                  const char *accessPwdHex, uint16_t startAddr,
                                  uint16_t matchStartAddr, uint8_t optionByte);

/* Locks a memory area. lockArea and lockAction are sent unchanged (their
 * meaning is the reader's). Match and password as ZRWriteEPC. */
ZR_API int32_t ZR_CALL ZRLockTag(const char *connectString, uint32_t antennaMask, int32_t lockArea,
                                 int32_t lockAction, int32_t matchArea, const char *matchHex,
                                 const char *accessPwdHex, uint16_t matchStartAddr);

/* ---- extensions ----
 * Calls beyond the 20 above. Programs that do not use them are unaffected. */

/* Link state of ZRGetLinkState. */
enum { ZR_LINK_NOT_OPEN = -1, ZR_LINK_ENDED = 0, ZR_LINK_UP = 1 };

/* Why a link ended (the reason output of ZRGetLinkState). */
enum {
    ZR_LINK_REASON_NONE = 0,          /* the link is up, or not open */
    ZR_LINK_REASON_PEER_CLOSED = 1,   /* the reader closed the connection, or the
                                         serial line or USB device went away */
    ZR_LINK_REASON_WRITE_TIMEOUT = 2, /* a write did not complete within its deadline */
    ZR_LINK_REASON_DEAD_PEER = 3,     /* the reader's host stopped answering at the
                                         network level (TCP) */
    ZR_LINK_REASON_ERROR = 4          /* the link failed with another error */
};

/* Extension. Whether the link of the connection opened under
 * `connectString` is still up.
 *   connectString  in; NULL gives ZR_LINK_NOT_OPEN.
 *   reason         out, may be NULL; receives a ZR_LINK_REASON_* code:
 *                  why the link ended, ZR_LINK_REASON_NONE while it is up or
 *                  when the string is not open.
 * Returns ZR_LINK_UP, ZR_LINK_ENDED (the connection stays registered until
 * it is closed; its requests fail at once with ZR_ERR_NOT_SENT) or
 * ZR_LINK_NOT_OPEN. Sends nothing and does not wait: cheap enough to poll
 * every 100 ms. */
ZR_API int32_t ZR_CALL ZRGetLinkState(const char *connectString, int32_t *reason);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record is read at fixed offsets by separately built programs. */
#ifdef __cplusplus
#define ZR_STATIC_ASSERT static_assert
#else
#define ZR_STATIC_ASSERT _Static_assert
#endif
ZR_STATIC_ASSERT(sizeof(ZR_TAG) == 4240, "ZR_TAG size");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tagType) == 0, "tagType");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, connectString) == 4, "connectString");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, connectStringLen) == 36, "connectStringLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, epc) == 40, "epc");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, epcLen) == 1064, "epcLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tid) == 1068, "tid");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, tidLen) == 2092, "tidLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, userData) == 2096, "userData");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, userDataLen) == 3120, "userDataLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, pc) == 3124, "pc");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, pcLen) == 3136, "pcLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, antenna) == 3140, "antenna");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, param1) == 3141, "param1");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, param2) == 3142, "param2");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, reservedData) == 3143, "reservedData");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, reservedDataLen) == 4168, "reservedDataLen");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, time) == 4172, "time");
ZR_STATIC_ASSERT(offsetof(ZR_TAG, timeLen) == 4236, "timeLen");
#undef ZR_STATIC_ASSERT

#endif /* ZARN_READER_API_H */
