/*
 * libzltp: the ZLTP v3 reliable transport over UDP (several local ports and peer addresses
 * per connection, FEC, retransmission, bandwidth estimation, AES payload encryption).
 *
 * The interface is flat C: every operation takes and returns plain integers, pointers and
 * the fixed records below, and reports failure as a negative number (ZLTP_E*); the library
 * never reports through errno and never throws. Integers in records are host order.
 *
 * Only the functions declared here are exported; the rest of the library is internal.
 * libcrypto is not linked: the process that loads the library provides it.
 */
#ifndef ZLTP_ZLTPV3_H
#define ZLTP_ZLTPV3_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#define ZLTP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZLTP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define ZLTP_EXPORT __attribute__((visibility("default")))

/* A handle is the address of one connection's record; opaque to the user. */
typedef struct zltpv3_session zltpv3_session;

/* ---- Results ------------------------------------------------------------------------- */
enum {
    ZLTP_EPULL = -1,          /* pull request failed */
    ZLTP_EAFFINITY = -479,    /* CPU affinity could not be applied (logged, never returned) */
    ZLTP_EOPTION = -480,      /* option not known */
    ZLTP_ELIMIT = -481,       /* listening session reached its connection limit */
    ZLTP_ETIMEOUT = -482,     /* connect timed out */
    ZLTP_EREFUSED = -483,     /* authorization refused by the accept callback */
    ZLTP_EBIND = -484,        /* bind operation failed */
    ZLTP_EINUSE = -485,       /* address and port, or interface, already bound */
    ZLTP_ESTATE = -486,       /* operation not valid in the session's state */
    ZLTP_ELISTENING = -487,   /* connect on a listening session */
    ZLTP_EBEYOND = -488,      /* sequence number beyond the window */
    ZLTP_EOLD = -489,         /* sequence number too old */
    ZLTP_EACKOLD = -491,      /* acknowledgement older than the last one */
    ZLTP_ENOTFOUND = -493,    /* interface name, channel or record not found */
    ZLTP_EPACKET = -494,      /* bad packet, or one of another session or unknown channel */
    ZLTP_EHELD = -495,        /* packet already held; handshake on an established channel */
    ZLTP_EDEVICE = -496,      /* bind to device failed */
    ZLTP_ENOMEM = -498,       /* out of memory or resources */
    ZLTP_ECLOSED = -499,      /* session closed; no pull reply */
    ZLTP_EINVAL = -500        /* bad argument */
};

/* ---- Options of zltpv3_setopt / zltpv3_getopt ----------------------------------------- */
enum {
    ZLTP_OPT_SNDBUF = 0,          /* int >= 1: send-buffer capacity, packets */
    ZLTP_OPT_EXTENDED = 2,        /* flag: extended header */
    ZLTP_OPT_STATS = 3,           /* getopt only: ChannelStats */
    ZLTP_OPT_FEC = 5,             /* flag: forward error correction */
    ZLTP_OPT_TARGET_BW = 6,       /* int >= 1: target bandwidth, bytes per second */
    ZLTP_OPT_OVERLOAD = 8,        /* flag: overload control */
    ZLTP_OPT_NODELAY = 9,         /* flag: no-delay */
    ZLTP_OPT_ACCEPT_CB = 10,      /* AcceptCallback */
    ZLTP_OPT_AUTH = 11,           /* AuthBlob */
    ZLTP_OPT_ENCRYPTION = 12,     /* int 0-2: none, AES-128, AES-256 */
    ZLTP_OPT_PASSPHRASE = 13,     /* zero-terminated pass phrase */
    ZLTP_OPT_BANDWIDTH_CB = 14,   /* BandwidthCallback */
    ZLTP_OPT_SOCK_SNDBUF = 15,    /* int: socket send-buffer size */
    ZLTP_OPT_SOCK_RCVBUF = 16,    /* int: socket receive-buffer size */
    ZLTP_OPT_SNDBUF_RAW = 17,     /* int: as option 0, unchecked */
    ZLTP_OPT_RCVBUF = 18,         /* int: receive-buffer capacity, packets */
    ZLTP_OPT_DELAY_LOG = 19,      /* FILE*: one-way delay log */
    ZLTP_OPT_PEERS = 20,          /* getopt only: PeerAddress records */
    ZLTP_OPT_PACING = 21,         /* 68 bytes: interface name, rate */
    ZLTP_OPT_LATENCY = 22,        /* int >= 0: receive latency, ms */
    ZLTP_OPT_SOCKET_OPS = 23,     /* SocketOps, exactly its size */
    ZLTP_OPT_PRIORITY = 24,       /* 68 bytes: interface name, priority */
    ZLTP_OPT_CPUSET = 25,         /* CpuSet, exactly its size */
    ZLTP_OPT_DELAY_REPORT = 26,   /* flag: delay report */
    ZLTP_OPT_LAST = 26
};

/* ---- Records that cross the interface -------------------------------------------------- */

/* One peer or local address. */
typedef struct PeerAddress {
    int32_t family;        /* 0 IPv4, 1 IPv6 */
    char address[64];      /* zero-terminated numeric text */
    uint16_t port;         /* UDP port, host order */
    uint8_t padding[2];
} PeerAddress;
ZLTP_STATIC_ASSERT(sizeof(PeerAddress) == 72, "PeerAddress is 72 bytes");

/* Authorization text carried by every handshake (option 11). */
typedef struct AuthBlob {
    char text[512];        /* not necessarily zero-terminated */
    int32_t length;        /* 1-512 */
} AuthBlob;
ZLTP_STATIC_ASSERT(sizeof(AuthBlob) == 516, "AuthBlob is 516 bytes");

/* Accepts (0) or refuses (non-zero) a new connection's authorization text (option 10).
 * Runs on the library's receive thread. */
typedef struct AcceptCallback {
    int (*function)(zltpv3_session *session, const char *text, int length, void *user);
    void *user;
} AcceptCallback;

/* Bandwidth events (option 14): 0 the estimate fell below the sending rate, 1 it is back.
 * Runs on the receive thread with the session's receive lock held: it must not close its
 * own session. The bandwidth pointer is valid during the call only. */
typedef struct BandwidthCallback {
    void (*function)(zltpv3_session *session, int event, int32_t *bandwidth, void *user);
    void *user;
} BandwidthCallback;

/* The socket operations of a session (option 23); a null entry is not available. */
typedef struct SocketOps {
    int (*create)(int family);
    void (*close)(int fd);
    int (*recv)(int fd, void *buffer, int length, int flags);
    int (*recvfrom)(int fd, void *buffer, int length, int flags, struct sockaddr *address,
                    socklen_t *addressLength);
    int (*sendto)(int fd, const void *buffer, int length, const struct sockaddr *address,
                  socklen_t addressLength);
    int (*setSendBuffer)(int fd, int size);
    int (*setReceiveBuffer)(int fd, int size);
    int (*bindDevice)(int fd, const char *interfaceName);
    int (*bind)(int fd, const char *interfaceName, const char *address, uint16_t port,
                int family);
    /* Readiness marker, never called: present means wait for readiness before I/O. */
    int (*useSelect)(int fd);
} SocketOps;
ZLTP_STATIC_ASSERT(sizeof(SocketOps) == 10 * sizeof(void (*)(void)), "SocketOps is ten pointers");

/* CPU affinity of the library's threads (option 25). */
typedef struct CpuSet {
    int32_t cpus[256];     /* CPU numbers; 1024 and above are ignored */
    int32_t count;         /* at least 1 */
} CpuSet;
ZLTP_STATIC_ASSERT(sizeof(CpuSet) == 1028, "CpuSet is 1028 bytes");

/* Statistics of one channel, or sums over several (option 3). Word numbers in comments. */
typedef struct ChannelStats {
    char interfaceName[64];      /* 0-15: in: zero-terminated name, or empty */
    int32_t receiverRtt;         /* 16: ms */
    int32_t reserved17;
    int32_t lostByGap;           /* 18: last two periods */
    int32_t givenUp;             /* 19: last two periods */
    int32_t received;            /* 20: last two periods */
    int32_t receiveRate;         /* 21: bytes per second */
    int32_t reserved22;
    int32_t maxDelay;            /* 23: largest one-way delay, ms */
    int32_t lastDelay;           /* 24: ms */
    int32_t pendingDelay;        /* 25: delay of the packet awaiting release, ms */
    int32_t senderTime;          /* 26: ms */
    int32_t receiverTime;        /* 27: ms */
    int32_t freeSlots;           /* 28: session receive buffer */
    int32_t sessionAge;          /* 29: ms since the session started */
    uint64_t receivedTotal;      /* 30-31 */
    uint32_t lostTotal;          /* 32: low 32 bits */
    uint32_t givenUpTotal;       /* 33: low 32 bits */
    int32_t rtt;                 /* 34: measured by this side, ms */
    int32_t reserved35;
    int32_t peerDrop;            /* 36: the peer's last report */
    int32_t reserved37;
    int32_t peerReceived;        /* 38: the peer's last report */
    int32_t sendRate;            /* 39: payload bytes per second */
    int32_t linkStatus;          /* 40: 0 not connected, 1 heard within 3000 ms, 2 silent */
    int32_t reserved41[11];      /* 41-51 */
} ChannelStats;
ZLTP_STATIC_ASSERT(sizeof(ChannelStats) == 208, "ChannelStats is 208 bytes");
ZLTP_STATIC_ASSERT(offsetof(ChannelStats, receivedTotal) == 30 * 4, "word 30");
ZLTP_STATIC_ASSERT(offsetof(ChannelStats, linkStatus) == 40 * 4, "word 40");

/* ---- Exported operations ----------------------------------------------------------------
 *
 * Calling order: zltpv3_set_log (library-wide, any time), zltpv3_open; options
 * (zltpv3_setopt, zltpv3_authorization), most before the first bind, when the buffers take
 * their capacities; local ports (zltpv3_bind, zltpv3_bind2, zltpv3_add_interface*), or none:
 * connect binds one on the any-address; zltpv3_connect or zltpv3_pull_connect; then
 * zltpv3_send and zltpv3_recv (each may run on its own thread, beside the controlling
 * thread's zltpv3_getopt), and zltpv3_close, which must not overlap any other call on the
 * handle. Configuration calls come from one controlling thread, one at a time.
 *
 * Every per-connection operation returns ZLTP_EINVAL for a null handle, a handle that is not
 * open (never returned, or closed) and a null required pointer.
 *
 * The accept callback and the bandwidth callback run on the session's receive thread; the
 * bandwidth callback runs with the session's receive lock held and must not close its own
 * session. Listening is not offered here: zltpv3_listen and zltpv3_accept do nothing.
 */

/* A new handle with the default options, or null when memory is short. */
ZLTP_EXPORT zltpv3_session *zltpv3_open(int unused);
/* Sends FIN on every channel, stops the threads and ports, frees the handle: 0. */
ZLTP_EXPORT int zltpv3_close(zltpv3_session *session);
/* A local IPv4 port: 0, ZLTP_EINUSE (a running port has that address and port), or the
 * port's set-up error (ZLTP_EBIND, ZLTP_EDEVICE, ZLTP_ENOMEM: also a ninth port). */
ZLTP_EXPORT int zltpv3_bind(zltpv3_session *session, const char *interfaceName, const char *address,
                            uint16_t port, int priority);
/* The same for a PeerAddress of either family. */
ZLTP_EXPORT int zltpv3_bind2(zltpv3_session *session, const char *interfaceName,
                             const PeerAddress *local, int priority);
/* A port on an interface (any-address, port 0): 0, ZLTP_EINUSE when a running port uses the
 * interface; a stopped port of that name is opened again. Established: opens its channels. */
ZLTP_EXPORT int zltpv3_add_interface(zltpv3_session *session, const char *interfaceName, int priority);
ZLTP_EXPORT int zltpv3_add_interface2(zltpv3_session *session, const char *interfaceName, int priority,
                                      int family);
/* Stops the ports of that interface: 0. */
ZLTP_EXPORT int zltpv3_remove_interface(zltpv3_session *session, const char *interfaceName);
/* Channels to 1-8 peers on every port, handshakes, and a wait of up to timeoutUs for the
 * first answer: 0, ZLTP_ETIMEOUT (the session keeps trying until closed), ZLTP_ELISTENING,
 * ZLTP_ESTATE (connected before), ZLTP_ENOMEM, ZLTP_EINVAL (bad peer records). */
ZLTP_EXPORT int zltpv3_connect(zltpv3_session *session, const PeerAddress *peers, int count,
                               int timeoutUs);
/* Asks the first peer over TCP for the UDP port to use (the request carries option 11's text
 * in clear; the reply is not authenticated), then connects: as zltpv3_connect, ZLTP_EPULL
 * when the request fails, ZLTP_ECLOSED when no usable reply comes within 3 s. */
ZLTP_EXPORT int zltpv3_pull_connect(zltpv3_session *session, const PeerAddress *peers, int count,
                                    int unused, int timeoutUs);
/* 0; nothing else. */
ZLTP_EXPORT int zltpv3_listen(zltpv3_session *session, int unused);
ZLTP_EXPORT int zltpv3_accept(zltpv3_session *session, int unused);
/* 0, ZLTP_EOPTION, ZLTP_EINVAL (the old value stays), ZLTP_ENOTFOUND. */
ZLTP_EXPORT int zltpv3_setopt(zltpv3_session *session, int option, const void *value, int length);
/* Options 3 and 20; *length in: room, out: bytes written. 0, ZLTP_EINVAL, ZLTP_ENOTFOUND. */
ZLTP_EXPORT int zltpv3_getopt(zltpv3_session *session, int option, void *record, int *length);
/* Bytes taken (0: dropped, every channel overloaded), ZLTP_ESTATE, ZLTP_ECLOSED. */
ZLTP_EXPORT int zltpv3_send(zltpv3_session *session, const void *data, int length, int unused);
/* Bytes delivered (0: nothing due), ZLTP_ESTATE, ZLTP_ECLOSED. */
ZLTP_EXPORT int zltpv3_recv(zltpv3_session *session, void *buffer, int room);
/* Writes 3, 2 and 124. */
ZLTP_EXPORT void zltpv3_get_version(int *major, int *minor, int *build);

/* Builds the authorization text "2:305:VerrinLive Decoder:<id>:<SHA-1>:<mode>" (the digest
 * over the identifier, the pass phrase when usePassphrase is set, and the build's suffix)
 * and sets options 13 (key from the pass phrase, when encryption is not 0), 12 (encryption
 * 0 none, 1 AES-128, 2 AES-256) and 11 (the text). clientId null: "XXXXXXXXXX". 0, or
 * ZLTP_EINVAL (nothing changed) when a pass phrase is needed and missing, longer than 15
 * characters with encryption, or when a text would not fit. */
ZLTP_EXPORT int zltpv3_authorization(zltpv3_session *session, int usePassphrase, int encryption,
                                     const char *passphrase, const char *clientId);

/* Library-wide log level 0-4 (initially 1); 0 or ZLTP_EINVAL outside 0-4 (level kept). */
ZLTP_EXPORT int zltpv3_set_log(int level);

/* Time helpers on the wall clock's (seconds, microseconds). */
ZLTP_EXPORT int TimeNow(struct timeval *now);
ZLTP_EXPORT int32_t TimeSubUsec(const struct timeval *a, const struct timeval *b);
ZLTP_EXPORT void TimeAddUsec(struct timeval *time, uint32_t usec);
ZLTP_EXPORT int32_t TimeSubMs(const struct timeval *a, const struct timeval *b);
/* Sleeps usec microseconds, resuming after signals; the last nanosleep result. */
ZLTP_EXPORT int TimeDelay(uint32_t usec);

#ifdef __cplusplus
}
#endif

#endif /* ZLTP_ZLTPV3_H */
