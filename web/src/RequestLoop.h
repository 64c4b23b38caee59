// The FastCGI loop of uigate: serves requests one after another on the calling thread
// until the web server closes the listening socket or SIGTERM arrives (the current request
// is finished first). Started with a standard input that is no FastCGI socket (plain
// CGI), it serves the one request of its environment and standard input.
//
// Requests are taken through libfcgi's FCGX interface, which leaves the process
// environment alone: each request's parameters stay in its CRequestIo.
#pragma once

#include <string>

#include "talon/CTalonClient.h"

namespace Talon {

class RequestLoop {
 public:
  // 0 when the loop ended as asked; 1 when the FastCGI library could not start.
  static int Serve(const std::string& uploadPath, CTalonClient& client);
};

}  // namespace Talon
