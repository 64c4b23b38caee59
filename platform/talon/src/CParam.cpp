// CParam: value tree, conversions and the JSON text form (through nlohmann-json).
#include "talon/CParam.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>
#include <sys/random.h>

#include <nlohmann/json.hpp>

#include "talon/COid.h"
#include "talon/COp.h"

namespace Talon {

using Json = nlohmann::json;

// Conversion between the JSON library's tree and ours; kept out of the header.
class CParamJson {
 public:
  // Recurses once per nesting level. Deserialize bounds the depth before it calls this.
  static CParam FromJson(const Json& j) {
    CParam p;
    switch (j.type()) {
      case Json::value_t::string:
        p.m_type = PARAM_STRING;
        p.m_str = j.get_ref<const std::string&>();
        break;
      case Json::value_t::number_integer:
        p.m_type = PARAM_INT;
        p.m_int = j.get<int64_t>();
        break;
      case Json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        p.m_type = PARAM_INT;
        p.m_int = static_cast<int64_t>(u);
        // The bits go into the signed field, and the flag is set only above the signed maximum. A
        // parsed 5, which the library types as unsigned, therefore equals CParam(5), while
        // 18446744073709551615 is held as -1 with the flag set.
        p.m_unsigned = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        break;
      }
      case Json::value_t::number_float:
        p.m_type = PARAM_REAL;
        p.m_real = j.get<double>();
        break;
      case Json::value_t::boolean:
        p.m_type = PARAM_BOOL;
        p.m_bool = j.get<bool>();
        break;
      case Json::value_t::object:
        p.MakeObject();
        for (auto it = j.begin(); it != j.end(); ++it) p.m_obj->emplace(it.key(), FromJson(it.value()));
        break;
      case Json::value_t::array:
        p.MakeList();
        p.m_list->reserve(j.size());
        for (const auto& e : j) p.m_list->push_back(FromJson(e));
        break;
      // A JSON null ends here and leaves p empty.
      default:
        break;
    }
    return p;
  }

  // The value as a signed 64-bit integer when it is one (texts in canonical form).
  static bool AsSigned(const CParam& p, long long& out);

  static Json ToJson(const CParam& p) {
    switch (p.m_type) {
      case PARAM_STRING:
        return Json(p.m_str);
      case PARAM_INT:
        // The cast undoes the storage as signed bits; without it a flagged -1 would be written as
        // a negative number.
        if (p.m_unsigned) return Json(static_cast<uint64_t>(p.m_int));
        return Json(p.m_int);
      case PARAM_REAL:
        // JSON has no NaN or infinity, so these are written as null and read back as empty.
        return std::isfinite(p.m_real) ? Json(p.m_real) : Json();
      case PARAM_BOOL:
        return Json(p.m_bool);
      case PARAM_OBJECT: {
        Json j = Json::object();
        for (const auto& m : *p.m_obj) j[m.first] = ToJson(m.second);
        return j;
      }
      case PARAM_LIST: {
        Json j = Json::array();
        for (const auto& e : *p.m_list) j.push_back(ToJson(e));
        return j;
      }
      default:
        return Json();
    }
  }
};

namespace {

// Canonical decimal text: optional sign, digits only, nothing else.
bool ParseInt(const std::string& s, long long& out) {
  // The scan comes before strtoll because strtoll would also take leading blanks and a plus sign.
  // "-12" passes; "-", "+5", " 5" and "5x" do not.
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // strtoll sets errno on overflow but never resets it, so an old ERANGE would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  out = v;
  return true;
}

// No sign is accepted, because strtoull would wrap "-1" round to the largest unsigned value
// instead of failing.
bool ParseUInt(const std::string& s, unsigned long long& out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  out = v;
  return true;
}

bool ParseReal(const std::string& s, double& out) {
  // strtod skips leading blanks, so they are refused first; trailing characters are caught by the
  // end check below. Exponents such as "1e3" pass, while "inf" and "nan" are stopped by isfinite.
  if (s.empty() || isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (errno == ERANGE || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

bool CParamJson::AsSigned(const CParam& p, long long& out) {
  switch (p.m_type) {
    case PARAM_INT:
      // The flag means the value is above the signed maximum, so it has no signed form.
      if (p.m_unsigned) return false;
      out = p.m_int;
      return true;
    case PARAM_REAL:
      // Converting a double outside the integer range is undefined behaviour. The bound of 9.2e18
      // lies just inside the signed limit of about 9.223e18. NaN needs its own test, since it
      // compares false with both bounds.
      if (!std::isfinite(p.m_real) || p.m_real < -9.2e18 || p.m_real > 9.2e18) return false;
      // The fraction is cut off toward zero: 2.7 gives 2 and -2.7 gives -2.
      out = static_cast<long long>(p.m_real);
      return true;
    case PARAM_BOOL:
      out = p.m_bool ? 1 : 0;
      return true;
    case PARAM_STRING:
      return ParseInt(p.m_str, out);
    default:
      return false;
  }
}

// Goes through Clear so that an object or list gets its container at once; other methods
// dereference it by type alone.
CParam::CParam(ParamType_e type) { Clear(type); }
// A null pointer gives an empty value, not an empty string.
CParam::CParam(const char* text) {
  if (text) {
    m_type = PARAM_STRING;
    m_str = text;
  }
}
CParam::CParam(const std::string& text) : m_type(PARAM_STRING), m_str(text) {}
CParam::CParam(const std::string& text, bool deserialize) {
  if (!deserialize) {
    m_type = PARAM_STRING;
    m_str = text;
  } else {
    Deserialize(text);
  }
}
CParam::CParam(int v) : m_type(PARAM_INT) { m_int = v; }
CParam::CParam(unsigned int v) : m_type(PARAM_INT) { m_int = v; }
CParam::CParam(long v) : m_type(PARAM_INT) { m_int = v; }
CParam::CParam(long long v) : m_type(PARAM_INT) { m_int = v; }
CParam::CParam(unsigned long v) : CParam(static_cast<unsigned long long>(v)) {}
CParam::CParam(unsigned long long v) : m_type(PARAM_INT) {
  m_int = static_cast<int64_t>(v);
  // Same rule as in FromJson: the flag is set only when the signed field cannot show the value.
  // Equality compares the flag, so both places must agree.
  m_unsigned = v > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
}
CParam::CParam(double v) : m_type(PARAM_REAL) { m_real = v; }
CParam::CParam(bool v) : m_type(PARAM_BOOL) { m_bool = v; }
CParam::CParam(const COid& oid) : m_type(PARAM_STRING), m_str(oid.OidStr()) {}
// The three keys are the ones COp::FromParam reads, so an operation written here can be read back
// there.
CParam::CParam(const COp& op) {
  MakeObject();
  (*m_obj)["label"] = CParam(op.Label());
  (*m_obj)["inst"] = CParam(op.Inst().OidStr());
  (*m_obj)["value"] = op.Value();
}

// Deep copy: the containers are duplicated with everything below them, so changes to the copy
// never reach the source.
CParam::CParam(const CParam& o) : m_type(o.m_type), m_unsigned(o.m_unsigned), m_str(o.m_str) {
  CopyScalar(o);
  if (o.m_obj) m_obj.reset(new Members_t(*o.m_obj));
  if (o.m_list) m_list.reset(new List_t(*o.m_list));
}
CParam::CParam(CParam&& o) noexcept
    : m_type(o.m_type), m_unsigned(o.m_unsigned), m_str(std::move(o.m_str)), m_obj(std::move(o.m_obj)),
      m_list(std::move(o.m_list)) {
  CopyScalar(o);
  // The source has lost its containers. If it still called itself an object or list, its next
  // Length or IsEmpty would dereference a null pointer.
  o.m_type = PARAM_EMPTY;
}
CParam& CParam::operator=(const CParam& o) {
  if (this != &o) {
    // The copy is finished before anything here is released. That makes p = p["x"] work although
    // the source lives inside the old tree, and a failed allocation leaves the value unchanged.
    CParam tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}
CParam& CParam::operator=(CParam&& o) noexcept {
  if (this != &o) {
    m_type = o.m_type;
    m_unsigned = o.m_unsigned;
    CopyScalar(o);
    m_str = std::move(o.m_str);
    m_obj = std::move(o.m_obj);
    m_list = std::move(o.m_list);
    o.m_type = PARAM_EMPTY;
  }
  return *this;
}
CParam::~CParam() = default;

void CParam::CopyScalar(const CParam& o) {
  // Copies whichever member of the union is in use, without reading an inactive one.
  switch (o.m_type) {
    case PARAM_REAL: m_real = o.m_real; break;
    case PARAM_BOOL: m_bool = o.m_bool; break;
    default: m_int = o.m_int; break;
  }
}

// One shared constant node stands for everything absent, so const lookups can return a reference
// and be chained: p["a"]["b"] is empty when "a" is missing.
const CParam& CParam::EmptyNode() {
  static const CParam empty = CParam();
  return empty;
}

// A value of another type is discarded, not converted; an existing object keeps its members.
void CParam::MakeObject() {
  if (m_type == PARAM_OBJECT) return;
  Clear(PARAM_OBJECT);
}
void CParam::MakeList() {
  if (m_type == PARAM_LIST) return;
  Clear(PARAM_LIST);
}

void CParam::Clear(ParamType_e type) {
  m_type = type;
  m_unsigned = false;
  m_int = 0;
  m_str.clear();
  // Keeps the invariant the class relies on: m_obj is set exactly for an object and m_list exactly
  // for a list.
  m_obj.reset(type == PARAM_OBJECT ? new Members_t : nullptr);
  m_list.reset(type == PARAM_LIST ? new List_t : nullptr);
}

bool CParam::IsEmpty() const {
  switch (m_type) {
    case PARAM_EMPTY: return true;
    case PARAM_STRING: return m_str.empty();
    case PARAM_OBJECT: return m_obj->empty();
    case PARAM_LIST: return m_list->empty();
    // Numbers and booleans count as filled, even 0 and false.
    default: return false;
  }
}

size_t CParam::Length() const {
  if (m_type == PARAM_OBJECT) return m_obj->size();
  if (m_type == PARAM_LIST) return m_list->size();
  // Scalars have no length, so a loop up to Length does nothing for a string or number.
  return 0;
}

bool CParam::KeyExists(const std::string& key) const {
  return m_type == PARAM_OBJECT && m_obj->find(key) != m_obj->end();
}

// Uses the same iteration order as At, so GetKey(i) and At(i) name the same member as long as the
// object is not changed in between.
std::string CParam::GetKey(size_t i) const {
  if (m_type != PARAM_OBJECT || i >= m_obj->size()) return std::string();
  auto it = m_obj->begin();
  std::advance(it, i);
  return it->first;
}

const CParam& CParam::operator[](const std::string& key) const {
  if (m_type != PARAM_OBJECT) return EmptyNode();
  auto it = m_obj->find(key);
  return it == m_obj->end() ? EmptyNode() : it->second;
}

// Unlike the const form, this one writes: it turns a non-object into an object and adds a missing
// key with an empty value. Read through a const reference to avoid that.
CParam& CParam::operator[](const std::string& key) {
  MakeObject();
  return (*m_obj)[key];
}

const CParam& CParam::At(size_t i) const {
  if (m_type == PARAM_LIST) return i < m_list->size() ? (*m_list)[i] : EmptyNode();
  if (m_type == PARAM_OBJECT && i < m_obj->size()) {
    auto it = m_obj->begin();
    std::advance(it, i);
    return it->second;
  }
  return EmptyNode();
}

CParam& CParam::AtMutable(size_t i) {
  if (m_type == PARAM_OBJECT) {
    if (i < m_obj->size()) {
      auto it = m_obj->begin();
      std::advance(it, i);
      return it->second;
    }
    // No member at that position: a key cannot be invented, so hand out a scratch node.
    thread_local CParam scratch;
    // The node is reused by every such call on this thread, so it is emptied each time. What a
    // caller writes to it never reaches the object and is gone at the next call.
    scratch.Clear();
    return scratch;
  }
  MakeList();
  // The list grows to reach the index: asking for element 3 of an empty list creates four, the
  // first three of them empty. Growing may move the elements, so references taken earlier can
  // become invalid.
  if (i >= m_list->size()) m_list->resize(i + 1);
  return (*m_list)[i];
}

CParam& CParam::AddParam(const CParam& value) {
  if (m_type != PARAM_LIST) {
    if (m_type == PARAM_EMPTY) {
      MakeList();
    } else {
      // A value that is not a list becomes the first element: adding 7 to 5 gives [5, 7]. It is
      // moved aside first because MakeList clears this node.
      CParam old(std::move(*this));
      MakeList();
      m_list->push_back(std::move(old));
    }
  }
  m_list->push_back(value);
  return *this;
}

CParam& CParam::AddParam(const std::string& key, const CParam& value) {
  MakeObject();
  (*m_obj)[key] = value;
  return *this;
}

bool CParam::RemoveKey(const std::string& key) {
  return m_type == PARAM_OBJECT && m_obj->erase(key) > 0;
}

std::string CParam::ToString(const std::string& def) const {
  switch (m_type) {
    case PARAM_STRING: return m_str;
    case PARAM_INT:
      return m_unsigned ? std::to_string(static_cast<uint64_t>(m_int)) : std::to_string(m_int);
    case PARAM_REAL: {
      if (!std::isfinite(m_real)) return def;
      // Whole numbers print without a fraction, so 3.0 gives "3" where the JSON library would give
      // "3.0". Below 1e15 a double holds whole numbers exactly and the cast to long long fits.
      if (m_real == std::floor(m_real) && std::fabs(m_real) < 1e15) {
        return std::to_string(static_cast<long long>(m_real));
      }
      return Json(m_real).dump();
    }
    case PARAM_BOOL: return m_bool ? "true" : "false";
    default: return def;
  }
}

int64_t CParam::ToInt64(int64_t def) const {
  long long v = 0;
  return CParamJson::AsSigned(*this, v) ? v : def;
}

int32_t CParam::ToInt32(int32_t def) const {
  long long v = 0;
  if (!CParamJson::AsSigned(*this, v)) return def;
  // Out of range yields the default rather than a truncated number: 3000000000 does not become
  // negative.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return def;
  return static_cast<int32_t>(v);
}

uint64_t CParam::ToUInt64(uint64_t def) const {
  if (m_type == PARAM_INT && m_unsigned) return static_cast<uint64_t>(m_int);
  // Texts take their own unsigned path, because AsSigned would refuse "18446744073709551615" as
  // too large.
  if (m_type == PARAM_STRING) {
    unsigned long long u = 0;
    return ParseUInt(m_str, u) ? u : def;
  }
  long long v = 0;
  if (!CParamJson::AsSigned(*this, v) || v < 0) return def;
  return static_cast<uint64_t>(v);
}

uint32_t CParam::ToUInt32(uint32_t def) const {
  long long v = 0;
  if (!CParamJson::AsSigned(*this, v) || v < 0 || v > std::numeric_limits<uint32_t>::max()) return def;
  return static_cast<uint32_t>(v);
}

// Flagged integers are cast to unsigned first; otherwise values above the signed maximum would
// come out negative.
double CParam::ToDouble(double def) const {
  switch (m_type) {
    case PARAM_REAL: return m_real;
    case PARAM_INT: return m_unsigned ? static_cast<double>(static_cast<uint64_t>(m_int)) : static_cast<double>(m_int);
    case PARAM_BOOL: return m_bool ? 1.0 : 0.0;
    case PARAM_STRING: {
      double d = 0;
      return ParseReal(m_str, d) ? d : def;
    }
    default: return def;
  }
}

// Texts count only as "true", "1", "false" or "0", in either case of letters; "yes" or "2" gives
// the default. Any nonzero number is true.
bool CParam::ToBool(bool def) const {
  switch (m_type) {
    case PARAM_BOOL: return m_bool;
    case PARAM_INT: return m_int != 0;
    case PARAM_REAL: return m_real != 0.0;
    case PARAM_STRING: {
      std::string s;
      for (char c : m_str) s += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (s == "true" || s == "1") return true;
      if (s == "false" || s == "0") return false;
      return def;
    }
    default: return def;
  }
}

std::string CParam::Serialize(bool pretty) const {
  // Invalid UTF-8 in a text is replaced rather than failing the whole document.
  return CParamJson::ToJson(*this).dump(pretty ? 4 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Deepest nesting accepted from text: our tree is built and destroyed recursively, so a
// hostile document of a million "[" must be refused before it is converted.
constexpr int kMaxDepth = 256;

// Counts open brackets in one pass without recursion. Brackets inside strings are skipped, so
// "[[[" as a text value costs no depth.
bool DepthWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and a double backslash does not hide the closing quote.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Incremented before the test: with a limit of 256, the 256th open level passes and the
      // 257th is refused.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool CParam::Deserialize(const std::string& json) {
  if (!DepthWithin(json, kMaxDepth)) return false;
  // The third argument turns exceptions off; a syntax error gives a discarded value, and the
  // current content is then left as it was.
  Json j = Json::parse(json, nullptr, false);
  if (j.is_discarded()) return false;
  *this = CParamJson::FromJson(j);
  return true;
}

bool CParam::DeserializeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  return Deserialize(ss.str());
}

// The mode is reduced by the process umask, as for any newly created file.
bool CParam::SerializeToFile(const std::string& path, bool pretty) const {
  return SerializeToFile(path, pretty, 0666, true);
}

namespace {

// Twelve characters from the kernel's random source (a counter mixed in should it fail).
std::string RandomSuffix() {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned long> s_serial{0};
  unsigned char bytes[12] = {};
  // A short read counts as failure too, since the rest of the buffer would still be zero.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    unsigned long mix = (static_cast<unsigned long>(::getpid()) << 20) ^ ++s_serial ^
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&mix));
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ul + 1442695040888963407ul;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string suffix;
  // sizeof counts the terminating zero, hence the minus one: 62 characters to pick from.
  for (unsigned char b : bytes) suffix += kDigits[b % (sizeof kDigits - 1)];
  return suffix;
}

}  // namespace

bool CParam::SerializeToFile(const std::string& path, bool pretty, unsigned mode, bool sync) const {
  // One temporary file per call, under a name nobody can guess: the directory may be
  // writable by others (/tmp), who must neither redirect the write through a planted link
  // nor block it by taking the name first. Created exclusively, never through a link.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path + ".tmp" + RandomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode & 07777));
    // Only a name already taken is worth another try. Other errors, such as a missing directory,
    // would fail the same way all 16 times.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const std::string text = Serialize(pretty);
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    // write may take only part of the data, so the loop continues from what was accepted; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ok = false;
    }
  }
  // With the sync, the data is on disk before the rename makes it the file: else a power
  // cut can leave an empty or partial file under the final name.
  if (ok && sync) ok = ::fsync(fd) == 0;
  // close can report a delayed write error, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  // The temporary name lies in the target's directory, so the rename stays on one filesystem and
  // replaces the old file in one step. Readers see the old or the new content, and any failure
  // removes the temporary file.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool CParam::operator==(const CParam& o) const {
  // Types must match: the integer 3, the real 3.0 and the text "3" all differ.
  if (m_type != o.m_type) return false;
  switch (m_type) {
    case PARAM_EMPTY: return true;
    case PARAM_STRING: return m_str == o.m_str;
    case PARAM_INT: return m_int == o.m_int && m_unsigned == o.m_unsigned;
    case PARAM_REAL: return m_real == o.m_real;
    case PARAM_BOOL: return m_bool == o.m_bool;
    case PARAM_OBJECT: return *m_obj == *o.m_obj;
    case PARAM_LIST: return *m_list == *o.m_list;
  }
  return false;
}

}  // namespace Talon
