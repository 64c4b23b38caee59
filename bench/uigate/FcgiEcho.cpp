// uigate_fcgi_echo: the web API benchmark's bare FastCGI responder. An FCGI_Accept loop that
// answers every request with the JSON content type and one fixed body (the file given, read
// once), so nginx's and FastCGI's share of a request can be told from uigate's.
//   spawn-fcgi -n -s <socket> -- uigate_fcgi_echo <body file>
#include <fcgi_stdio.h>

#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string reply = "content-type: application/json\n\n" + text.str();
  while (FCGI_Accept() >= 0) FCGI_fwrite(const_cast<char*>(reply.data()), 1, reply.size(), FCGI_stdout);
  return 0;
}
