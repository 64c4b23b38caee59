// Base64 through a BIO_f_base64 filter over a memory BIO.
#include "OpensslBase64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "CryptoCleanup.h"
#include "MyPrintf.h"

namespace {

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Bytes that the Base64 characters of text stand for (padding and line breaks carry none).
unsigned long ExpectedDecodedLength(const unsigned char* text, unsigned int size) {
  unsigned long chars = 0;
  for (unsigned int i = 0; i < size; ++i) chars += IsBase64Char(text[i]);
  return chars * 6 / 8;
}

}  // namespace

bool OpensslBase64::Decode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) {
  CryptoErrorScope errors;
  if (src.GetSize() == 0) {
    XP::MyPrintf("%s()-%d: Src buffer is empty.", __FUNCTION__, __LINE__);
    return false;
  }
  if (src.GetSize() > INT_MAX) {
    XP::MyPrintf("%s()-%d: Src buffer is too large, size(%u).", __FUNCTION__, __LINE__, src.GetSize());
    return false;
  }
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new base64.", __FUNCTION__, __LINE__);
    return false;
  }
  BIO* mem = BIO_new_mem_buf(src.GetBegin(), static_cast<int>(src.GetSize()));
  if (mem == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new bio.", __FUNCTION__, __LINE__);
    BIO_free(b64);
    return false;
  }
  BIO_push(b64, mem);

  // Decoded text is never longer than the source; read until the chain has nothing more.
  XP::CSlice<unsigned char> buffer(src.GetSize());
  unsigned int total = 0;
  while (total < buffer.GetSize()) {
    const int n = BIO_read(b64, buffer.GetBegin() + total, static_cast<int>(buffer.GetSize() - total));
    if (n <= 0) break;
    total += static_cast<unsigned int>(n);
  }
  BIO_free_all(b64);

  // The filter skips what it cannot read and stops early on a bad character or an
  // over-long line; only a complete decoding is a result.
  if (total == 0 || total != ExpectedDecodedLength(src.GetBegin(), src.GetSize())) {
    OPENSSL_cleanse(buffer.GetBegin(), buffer.GetSize());
    XP::MyPrintf("%s()-%d: Failed to read bio.", __FUNCTION__, __LINE__);
    return false;
  }
  dst = buffer.Subslice(0, total);
  return true;
}

bool OpensslBase64::Encode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) {
  CryptoErrorScope errors;
  if (src.GetSize() == 0) {
    XP::MyPrintf("%s()-%d: Src buffer is empty.", __FUNCTION__, __LINE__);
    return false;
  }
  if (src.GetSize() > INT_MAX) {
    XP::MyPrintf("%s()-%d: Src buffer is too large, size(%u).", __FUNCTION__, __LINE__, src.GetSize());
    return false;
  }
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new base64.", __FUNCTION__, __LINE__);
    return false;
  }
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new bio.", __FUNCTION__, __LINE__);
    BIO_free(b64);
    return false;
  }
  BIO_push(b64, mem);

  bool ok = false;
  BUF_MEM* text = nullptr;
  const int written = BIO_write(b64, src.GetBegin(), static_cast<int>(src.GetSize()));
  if (written <= 0 || static_cast<unsigned int>(written) != src.GetSize()) {
    XP::MyPrintf("%s()-%d: Failed to write bio.", __FUNCTION__, __LINE__);
  } else if (BIO_flush(b64) <= 0) {
    XP::MyPrintf("%s()-%d: Failed to flush bio.", __FUNCTION__, __LINE__);
  } else {
    BIO_get_mem_ptr(mem, &text);
    if (text != nullptr && text->length > 0 && text->length <= UINT_MAX) {
      dst = XP::CSlice<unsigned char>::Clone<char>(text->data, static_cast<unsigned int>(text->length));
      ok = true;
    } else {
      XP::MyPrintf("%s()-%d: Failed to flush bio.", __FUNCTION__, __LINE__);
    }
  }
  // The text stands for the caller's bytes, which may be secret.
  BIO_get_mem_ptr(mem, &text);
  if (text != nullptr && text->data != nullptr) OPENSSL_cleanse(text->data, text->max);
  BIO_free_all(b64);
  return ok;
}
