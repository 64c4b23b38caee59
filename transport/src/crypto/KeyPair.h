// The two fixed values both ends of a connection must share: the digest suffix (32
// lowercase hex characters) and the key mask (48 letters and digits). They are build
// settings (ZLTP_KEY_SUFFIX, ZLTP_KEY_MASK) compiled into one object of their own; they are
// never logged and never exported.
#pragma once

namespace zltp {

const char* KeySuffix();
const char* KeyMask();

} // namespace zltp
