/* A C11 user of libzltp: every export called through the public header, with the results a
 * user relies on for null, closed and fresh handles; dlsym finds each export and no internal
 * entry. Exit status 0 when all hold; each failure is printed. */
#include <zltp/zltpv3.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Counts failed checks. A failed check does not stop the run, so one run prints every mismatch it
   meets, and main turns the count into the exit status. */
static int failures;

static void Expect(int got, int want, const char *what)
{
    if (got != want) {
        printf("%s: %d, expected %d\n", what, got, want);
        ++failures;
    }
}

/* Every per-connection export on one handle; each must refuse it. */
static void AllRefuse(zltpv3_session *h, const char *form)
{
    PeerAddress peer;
    char buffer[208];
    int length = (int)sizeof buffer;
    int value = 1;
    /* Zeroing first gives a known value to whatever the address and port assignments leave unset. */
    memset(&peer, 0, sizeof peer);
    strcpy(peer.address, "127.0.0.1");
    peer.port = 9;
    memset(buffer, 0, sizeof buffer);
    printf("%s handle\n", form);
    /* Close comes first, so for the closed handle this is a second close, and the calls after it
       check that the handle is still refused. */
    Expect(zltpv3_close(h), ZLTP_EINVAL, "close");
    Expect(zltpv3_bind(h, NULL, "127.0.0.1", 0, 0), ZLTP_EINVAL, "bind");
    Expect(zltpv3_bind2(h, NULL, &peer, 0), ZLTP_EINVAL, "bind2");
    Expect(zltpv3_add_interface(h, "lo", 0), ZLTP_EINVAL, "add_interface");
    Expect(zltpv3_add_interface2(h, "lo", 0, 0), ZLTP_EINVAL, "add_interface2");
    Expect(zltpv3_remove_interface(h, "lo"), ZLTP_EINVAL, "remove_interface");
    Expect(zltpv3_connect(h, &peer, 1, 1000), ZLTP_EINVAL, "connect");
    Expect(zltpv3_pull_connect(h, &peer, 1, 0, 1000), ZLTP_EINVAL, "pull_connect");
    Expect(zltpv3_listen(h, 0), ZLTP_EINVAL, "listen");
    Expect(zltpv3_accept(h, 0), ZLTP_EINVAL, "accept");
    Expect(zltpv3_setopt(h, ZLTP_OPT_LATENCY, &value, (int)sizeof value), ZLTP_EINVAL, "setopt");
    Expect(zltpv3_getopt(h, ZLTP_OPT_STATS, buffer, &length), ZLTP_EINVAL, "getopt");
    Expect(zltpv3_send(h, buffer, 10, 0), ZLTP_EINVAL, "send");
    Expect(zltpv3_recv(h, buffer, (int)sizeof buffer), ZLTP_EINVAL, "recv");
    Expect(zltpv3_authorization(h, 0, 0, NULL, NULL), ZLTP_EINVAL, "authorization");
}

int main(int argc, char **argv)
{
    static const char *const exports[] = {
        "TimeAddUsec", "TimeDelay", "TimeNow", "TimeSubMs", "TimeSubUsec", "zltpv3_accept",
        "zltpv3_add_interface", "zltpv3_add_interface2", "zltpv3_authorization", "zltpv3_bind",
        "zltpv3_bind2", "zltpv3_close", "zltpv3_connect", "zltpv3_get_version", "zltpv3_getopt",
        "zltpv3_listen", "zltpv3_open", "zltpv3_pull_connect", "zltpv3_recv",
        "zltpv3_remove_interface", "zltpv3_send", "zltpv3_set_log", "zltpv3_setopt"};
    /* dlsym matches the exact linker name, so C++ functions are listed mangled: the second entry
       is zltp::ListenInternal(zltp::Session*, int). A changed signature changes the mangled name,
       and the old entry would then be absent whether or not the function is visible. */
    static const char *const internal[] = {"ListenInternal", "_ZN4zltp14ListenInternalEPNS_7SessionEi",
                                           "_ZN4zltp14AcceptInternalEPNS_7SessionEj", "SessionNew"};
    int major = 0, minor = 0, build = 0;
    struct timeval a, b;
    char buffer[16];
    zltpv3_session *h;
    zltpv3_session *closed;
    void *library;
    size_t i;

    if (argc < 2) {
        printf("usage: %s libzltp.so\n", argv[0]);
        return 2;
    }
    /* This handle serves only the dlsym lookups; the calls further down are ordinary calls through
       the public header. */
    library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        printf("dlopen: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < sizeof exports / sizeof exports[0]; ++i)
        if (!dlsym(library, exports[i])) {
            printf("export missing: %s\n", exports[i]);
            ++failures;
        }
    /* The test is reversed here: a symbol that is found is the failure. dlsym on a handle also
       searches the libraries that one depends on. */
    for (i = 0; i < sizeof internal / sizeof internal[0]; ++i)
        if (dlsym(library, internal[i])) {
            printf("internal entry visible: %s\n", internal[i]);
            ++failures;
        }

    /* The expected numbers are those of version 3.2.124 and must change together with the
       library's. */
    zltpv3_get_version(&major, &minor, &build);
    Expect(major, 3, "major");
    Expect(minor, 2, "minor");
    Expect(build, 124, "build");
    Expect(zltpv3_set_log(5), ZLTP_EINVAL, "set_log 5");
    Expect(zltpv3_set_log(1), 0, "set_log 1");
    Expect(TimeNow(&a), 0, "TimeNow");
    /* b is a plus 1.5 seconds, so the differences are 1500000 microseconds and 1500 milliseconds.
       From 10.7 s the sum is 12.2 s, which needs a carry from microseconds into seconds. */
    b = a;
    TimeAddUsec(&b, 1500000);
    Expect(TimeSubUsec(&b, &a), 1500000, "TimeSubUsec");
    Expect(TimeSubMs(&b, &a), 1500, "TimeSubMs");
    Expect(TimeDelay(1000), 0, "TimeDelay");

    AllRefuse(NULL, "null");
    closed = zltpv3_open(0);
    Expect(zltpv3_close(closed), 0, "close");
    /* Only the pointer's value is used from here on; this program never reads through it. */
    AllRefuse(closed, "closed");

    h = zltpv3_open(0);
    if (!h) {
        printf("open failed\n");
        return 1;
    }
    /* A fresh handle gives a third set of results: listen and accept succeed, while send and recv
       report ZLTP_ECLOSED, not the ZLTP_EINVAL of a null or closed handle. */
    Expect(zltpv3_listen(h, 1), 0, "listen");
    Expect(zltpv3_accept(h, 1), 0, "accept");
    Expect(zltpv3_send(h, buffer, (int)sizeof buffer, 0), ZLTP_ECLOSED, "send before connect");
    Expect(zltpv3_recv(h, buffer, (int)sizeof buffer), ZLTP_ECLOSED, "recv before connect");
    Expect(zltpv3_close(h), 0, "close");
    printf("%s\n", failures ? "FAILED" : "all exports behave");
    return failures ? 1 : 0;
}
