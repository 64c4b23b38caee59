// Files of the web API's uploads and downloads: the bytes of a file written into a reply,
// and a file name made safe for a reply header.
// Stateless; one request, one thread.
#pragma once

#include <string>

namespace Talon {

class CCgi;

// Writes the exact bytes of the regular file at path (resolved already) in blocks; a link, a
// FIFO, a device, a directory or a file that does not open writes nothing. The bytes
// written; last, when given, gets the last byte written (unchanged when none).
unsigned long long WriteFileBytes(CCgi& cgi, const std::string& path, char* last = nullptr);

// The header lines of a download: its file name, content type and no caching, then the
// empty line. The name is made safe for the header (HeaderFileName).
void WriteDownloadHeaders(CCgi& cgi, const std::string& fileName, const char* contentType);

// name with control bytes, '"', ';', '\' and '/' replaced by '_': it can neither end the
// header line nor add a parameter or a directory. Ordinary names stay as they are.
std::string HeaderFileName(const std::string& name);

}  // namespace Talon
