#!/usr/bin/env python3
"""Oracle for libzltp's authorization texts, key derivation and datagram encryption, written
from their description with Python's cryptography module. It is first checked against the
worked vector of the fixed test pair; then it recomputes, with the build's own key pair, what
zltp_cryptocheck (built with that pair) answers over a table of pass phrases, identifiers and
datagram lengths. `openssl enc -aes-128-ecb -nopad` checks the block part a second way.

Usage: cryptocheck.py <zltp_cryptocheck> <generated key-pair header>
"""
import hashlib
import re
import shutil
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TEST_SUFFIX = "0123456789abcdef0123456789abcdef"
TEST_MASK = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"


def digest(identifier, passphrase, use, suffix):
    text = "305:%s:%s:%s" % (identifier or "XXXXXXXXXX", passphrase if use else "", suffix)
    return hashlib.sha1(text.encode("latin-1")).hexdigest()


def auth_text(identifier, passphrase, use, mode, suffix):
    return "2:305:VerrinLive Decoder:%s:%s:%d" % (identifier or "XXXXXXXXXX",
                                                   digest(identifier, passphrase, use, suffix), mode)


def key_of(passphrase, suffix, mask):
    p = (passphrase + ":" + suffix).encode("latin-1")
    mixed = bytes(b ^ ord(m) for b, m in zip(p, mask))
    return hashlib.md5(p + mixed).digest()


def encipher(data, key, mode):
    aes_key = key + bytes(16) if mode == 2 else key
    whole = len(data) // 16 * 16
    blocks = b""
    if whole:
        e = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
        blocks = e.update(data[:whole]) + e.finalize()
    return blocks + bytes(b ^ k for b, k in zip(data[whole:], key))


def check_oracle():
    assert digest(None, "secret", 1, TEST_SUFFIX) == "629c9ab7346328c66611c6114cbf15b9609a18ca"
    assert digest(None, "secret", 0, TEST_SUFFIX) == "6886cd911aca8dd821e92c3bc053c6f22838415a"
    text = auth_text(None, "secret", 1, 1, TEST_SUFFIX)
    assert len(text) == 78 and text.endswith(":1")
    key = key_of("secret", TEST_SUFFIX, TEST_MASK)
    assert key.hex() == "f6370a56c50cbfb853a2ce1c648f0449"
    out = encipher(bytes(range(100)), key, 1)
    assert out[:8].hex() == "37c1093b16a86dd8" and out[-4:].hex() == "96566835"
    assert encipher(bytes(range(16)), key, 2).hex() == "0eb4372ab04f990a093c24730b6c9460"


def configured_pair(header):
    text = open(header).read()
    suffix = re.search(r'ZLTP_KEY_SUFFIX_VALUE "([0-9a-f]{32})"', text).group(1)
    mask = re.search(r'ZLTP_KEY_MASK_VALUE "([A-Za-z0-9]{48})"', text).group(1)
    return suffix, mask


def hexa(text):
    return text.encode("latin-1").hex() if text else "-"


def main():
    tool, header = sys.argv[1], sys.argv[2]
    check_oracle()
    suffix, mask = configured_pair(header)

    passphrases = ["a", "secret", "with:colons", "spaces and !?", "fifteen-chars15", "x" * 14]
    identifiers = [None, "unit-1", "VerrinLive", "i" * 59]
    lengths = [0, 1, 15, 16, 17, 31, 100, 1340, 1471, 1472]
    requests, expected, labels = [], [], []
    for p in passphrases:
        for i in identifiers:
            for use in (0, 1):
                for mode in (0, 1, 2):
                    requests.append("AUTH %d %d %s %s" % (use, mode, hexa(p), hexa(i) if i else "-"))
                    key = key_of(p, suffix, mask).hex() if mode else "-"
                    expected.append("ok %s %s" % (hexa(auth_text(i, p, use, mode, suffix)), key))
                    labels.append("auth %r %r use %d mode %d" % (p, i, use, mode))
        for mode in (1, 2):
            key = key_of(p, suffix, mask)
            for n in lengths:
                data = bytes((i * 31 + n) & 0xFF for i in range(n))
                requests.append("ENC %d %s %s" % (mode, hexa(p), data.hex() or "-"))
                expected.append(encipher(data, key, mode).hex() or "-")
                labels.append("encipher %r mode %d length %d" % (p, mode, n))
    # Refusals: a pass phrase too long for the key, or missing.
    requests.append("AUTH 1 1 %s -" % hexa("sixteen-chars-16"))
    expected.append("err -500")
    labels.append("16-character pass phrase")
    requests.append("AUTH 0 1 - -")
    expected.append("err -500")
    labels.append("no pass phrase")

    run = subprocess.run([tool], input="\n".join(requests) + "\n", capture_output=True, text=True)
    if run.returncode != 0:
        print("zltp_cryptocheck failed: %s" % run.stderr)
        return 1
    failures = 0
    for want, got, label in zip(expected, run.stdout.split("\n"), labels):
        if want != got:
            failures += 1
            if failures <= 10:
                print("MISMATCH %s\n  library: %s\n  oracle:  %s" % (label, got[:200], want[:200]))

    # The block part once more, through the openssl program.
    openssl = shutil.which("openssl")
    if openssl:
        key = key_of("secret", suffix, mask)
        data = bytes(range(96))
        block = subprocess.run([openssl, "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()],
                               input=data, capture_output=True).stdout
        if block != encipher(data, key, 1)[:96]:
            failures += 1
            print("MISMATCH openssl enc against the oracle's blocks")
    else:
        print("openssl program not found: second check of the blocks left out")
    print("%d checks, %d mismatches" % (len(requests) + 1, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
