// zltp_cryptocheck: the library's authorization and encryption with the build's key pair,
// on a line protocol for cryptocheck.py. Hex fields; "-" is no value (a null pointer).
//
//   AUTH use mode passphrase identifier -> "ok <text> <key>" or "err <code>"
//   ENC mode passphrase data -> "<enciphered>" (deciphered back and checked), or "err ..."
#include "crypto/Cipher.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "support/TestSession.h"
#include "zltp/zltpv3.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace zltp;

namespace {

// Takes the digits two at a time and drops a last unpaired one: "414" gives "A".
std::string FromHexText(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Hex of n bytes, "-" for none.
std::string ToHex(const void* data, size_t n)
{
    return n ? testing::ToHex(data, n) : "-";
}

// Unlike an empty string, "-" reaches the library as a null pointer. A field left off the line
// stays empty and goes in as an empty string.
std::string Auth(std::istringstream& in)
{
    int use = 0, mode = 0;
    std::string pass, id;
    in >> use >> mode >> pass >> id;
    // Both strings live until the function returns, so the c_str() pointers handed to the library
    // hold for the whole call.
    std::string passText = pass == "-" ? "" : FromHexText(pass);
    std::string idText = id == "-" ? "" : FromHexText(id);
    Session* session = SessionNew(nullptr);
    int result = zltpv3_authorization(reinterpret_cast<zltpv3_session*>(session), use, mode,
                                      pass == "-" ? nullptr : passText.c_str(),
                                      id == "-" ? nullptr : idText.c_str());
    // Text and key are read from the session only on success; a key of length 0 is printed as "-".
    std::string out = result != 0 ? "err " + std::to_string(result)
                                  : "ok " + ToHex(session->authorization.text, static_cast<size_t>(session->authorization.length)) +
                                        " " + ToHex(session->key, static_cast<size_t>(session->keyLength));
    SessionFree(session);
    return out;
}

// The use is fixed at 1 and there is no identifier. The same session enciphers and deciphers.
std::string Encipher(std::istringstream& in)
{
    int mode = 0;
    std::string pass, data;
    in >> mode >> pass >> data;
    std::string passText = FromHexText(pass);
    std::string plain = data == "-" ? "" : FromHexText(data);
    Session* session = SessionNew(nullptr);
    std::string out;
    if (zltpv3_authorization(reinterpret_cast<zltpv3_session*>(session), 1, mode, passText.c_str(), nullptr) != 0) {
        out = "err authorization";
    } else {
        // The extra byte keeps the vector non-empty, so data() is a real address for empty data
        // too.
        std::vector<uint8_t> wire(plain.size() + 1);
        int n = SessionEncipher(session, reinterpret_cast<const uint8_t*>(plain.data()),
                                static_cast<int>(plain.size()), wire.data());
        Pack* record = PackNew(1400, 0, 0);
        int back = SessionDecipher(session, wire.data(), n, record);
        // The lengths are compared first: a negative or differing n ends the test before memcmp,
        // and the cast of n below is reached only when it equals the plain size.
        if (n != static_cast<int>(plain.size()) || back != n ||
            std::memcmp(PackStaging(record), plain.data(), plain.size()) != 0)
            out = "err round trip";
        else
            out = ToHex(wire.data(), static_cast<size_t>(n));
        PackFree(record);
    }
    SessionFree(session);
    return out;
}

} // namespace

int main()
{
    zltpv3_set_log(0);
    std::string line;
    // std::cin is tied to std::cout, so each answer is flushed before the next read although '\n'
    // does not flush.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "AUTH")
            std::cout << Auth(in) << '\n';
        else if (verb == "ENC")
            std::cout << Encipher(in) << '\n';
        else
            std::cout << "unknown\n";
    }
    return 0;
}
