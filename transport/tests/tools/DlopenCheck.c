/* Loads libzltp.so with every symbol bound at once (RTLD_NOW), as a host program would.
 * Built twice: with libcrypto linked in (the load must succeed), and without (the load must
 * fail, naming the missing EVP symbol), since the library names no crypto library itself. */
#include <dlfcn.h>
#include <stdio.h>
#ifdef ZLTP_WITH_CRYPTO
#include <openssl/crypto.h>
#endif

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
#ifdef ZLTP_WITH_CRYPTO
    OPENSSL_init_crypto(0, NULL);
#endif
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        printf("refused: %s\n", dlerror());
        return 1;
    }
    int (*authorization)(void *, int, int, const char *, const char *) =
        (int (*)(void *, int, int, const char *, const char *))dlsym(library, "zltpv3_authorization");
    printf("loaded, zltpv3_authorization %s\n", authorization ? "found" : "missing");
    dlclose(library);
    return authorization ? 0 : 1;
}
