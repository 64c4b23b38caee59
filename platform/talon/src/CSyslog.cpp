// Managed events to the system log (see CSyslog.h).
#include "talon/CSyslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "talon/CManagedEventLog.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

// Turns a managed event into one syslog line and sends it to the local log socket. AddManEvent
// picks the severity, builds the text, lets BuilderRecord append the data of a matching functor,
// bounds the line, sends it and keeps it in a short history that GetRecent copies out. The lock
// guards only that history and is taken after the sending.
const int kLocal0 = 16;

// Takes the run of lower-case letters at the start: "fanFailed" gives "fan", "Fan" gives an empty
// string.
std::string LeadingWord(const std::string& s) {
  size_t n = 0;
  while (n < s.size() && std::islower(static_cast<unsigned char>(s[n]))) ++n;
  return s.substr(0, n);
}

// One line of at most kMaxDatagram bytes, without control characters; a cut never splits
// a UTF-8 character.
void Bound(std::string& line) {
  for (char& c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (line.size() <= CSyslog::kMaxDatagram) return;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a lead byte
  // and drops the straddling character whole.
  size_t cut = CSyslog::kMaxDatagram;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
}

void SendToSyslog(const std::string& line) {
  std::string path = ResolvePath("/dev/log");
  // The path needs room for its terminating zero too, so one as long as sun_path is already too
  // long.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // MSG_DONTWAIT keeps a full log socket from holding up the caller. The result is ignored: a line
  // that cannot be sent still enters the history.
  sendto(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

}  // namespace

CSyslog::CSyslog(CServerDataEngine& engine, const std::string& headerModel, const std::string& enterpriseNumber)
    : m_engine(engine), m_model(headerModel), m_enterprise(enterpriseNumber) {}

std::string CSyslog::BuilderRecord(const CParam& entry, const CParam& extra) {
  std::string word = LeadingWord(entry["label"].ToString());
  if (word.empty()) return std::string();
  const std::string prefix = "Kestrel.syslogmsg.";
  for (const auto& e : CTalonFunctorFactory::GetFunctorCreatorMap()) {
    if (e.first.compare(0, prefix.size(), prefix) != 0 || LeadingWord(e.first.substr(prefix.size())) != word) continue;
    std::unique_ptr<CTalonFunctor> f(e.second->Create());
    CParam p(PARAM_OBJECT);
    p["evtlogInst"] = entry["inst"];
    p["inst"] = entry["inst"];
    p["newVal"] = entry["value"];
    p["extData"] = extra;
    CRet r = (*f)(p, m_engine);
    // A failure or a null result lets the search go on to the next functor with the same word.
    if (r.Success() && !r.Val().IsNull()) return " " + r.Val().Serialize();
  }
  return std::string();
}

void CSyslog::AddManEvent(CParam entry, CParam extra) {
  int transition = entry["transition"].ToInt32(CManagedEventLog::MSG_TRANSITION_ONE_SHOT);
  int severity = transition == CManagedEventLog::MSG_TRANSITION_RAISED    ? 4
                 : transition == CManagedEventLog::MSG_TRANSITION_CLEARED ? 5
                                                                          : 6;
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tmv);
  std::string text = m_model + (m_enterprise.empty() ? "" : "[" + m_enterprise + "]") + " " +
                     entry["location"].ToString() + ": " + entry["msg"].ToString() + BuilderRecord(entry, extra);
  // The priority is facility times 8 plus severity: a raised event gives 16 * 8 + 4 = 132, so its
  // line begins with <132>.
  std::string line = "<" + std::to_string(kLocal0 * 8 + severity) + ">" + stamp + " kestreld: " + text;
  Bound(line);
  SendToSyslog(line);
  std::lock_guard<std::mutex> guard(m_lock);
  m_recent.push_back(line);
  while (m_recent.size() > kRecentLines) m_recent.pop_front();
}

std::vector<std::string> CSyslog::GetRecent() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::vector<std::string>(m_recent.begin(), m_recent.end());
}

}  // namespace Talon
