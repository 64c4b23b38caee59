// The server framework's plug-ins in the start check: loaded by name through the
// framework's factories from the root's plug-in directory, as the framework loads them.
#pragma once

namespace Launcher {

// Loads "openssl" (RSA and Base64), "bracken" and "curl", prints the names each interface's
// registry then holds, and runs a key pair made by "bracken" from a random seed through
// "openssl": encrypt with the public key, decrypt with the private one, and the public key
// derived from the private one. Prints sizes and results only, never a key or the seed.
bool CheckServerPlugins();

}  // namespace Launcher
