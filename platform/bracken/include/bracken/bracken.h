/* libbracken: RSA key pairs deduced from seed material (our layer in place of the key
 * library; only what the key-pair plug-in calls).
 *
 * bRAND_init / bRAND_clean: reference-counted start and end of the library's use; several
 * users may hold it at once, from any thread. bRSA_deduce_privatekey answers null while no
 * user holds it.
 *
 * bRSA_deduce_privatekey(bits, material, length): the RSA key pair of the material, a new
 * EVP_PKEY that the caller frees with EVP_PKEY_free, or null. bits is 2048 to 8192 and a
 * multiple of 16; length is bits / 8. The key is a function of the material alone, fixed
 * for good (keys made once must be made again identically after an update):
 *   stream = HKDF-SHA-256(IKM = material, salt = "bracken rsa deduce v1",
 *                         info = bits as 4 bytes big-endian, L = bits / 8)
 *   each half of the stream, read big-endian, with its top two bits and its low bit set, is
 *   the start from which p (first half) and q (second half) are searched upward in steps of
 *   2 for the first number that BN_check_prime accepts with gcd(65537, x - 1) = 1, q also
 *   differing from p; e = 65537, d = e^-1 mod lcm(p - 1, q - 1), with the CRT values.
 */
#ifndef BRACKEN_BRACKEN_H
#define BRACKEN_BRACKEN_H

#include <stddef.h>

#include <openssl/evp.h>

#ifdef __cplusplus
extern "C" {
#endif

int bRAND_init(void);
void bRAND_clean(void);
EVP_PKEY* bRSA_deduce_privatekey(int bits, const unsigned char* material, size_t length);

#ifdef __cplusplus
}
#endif

#endif
