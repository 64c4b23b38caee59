/*
 * Returns two values fixed at compile time; no state, no setup.
 */
#include "crypto/KeyPair.h"

#include "ZltpKeyPairValues.h"

namespace zltp {

const char* KeySuffix()
{
    return ZLTP_KEY_SUFFIX_VALUE;
}

const char* KeyMask()
{
    return ZLTP_KEY_MASK_VALUE;
}

} // namespace zltp
