// CParam: the framework's JSON-like variant value.
//
// A value is empty (type 0), a text, an integer, a real, a bool, an object of keyed
// members (type 5) or a list (type 6). Object members always iterate in ascending key
// order, compared byte by byte, so ".1.10" comes before ".1.2": that order is the
// "table order" of every answer keyed by instance text, and GetKey(0) is the first row.
//
// Reading is forgiving: a missing member read through a const CParam is the empty node,
// and the conversions (ToString, ToInt32, ...) answer their default for anything they
// cannot read. Writing through the non-const operator[] creates the member (like
// std::map), turning an empty or scalar node into an object (or, by index, a list).
//
// File and text forms are JSON (nlohmann-json behind the scenes). File paths are used
// exactly as given: resolve system paths with SysEnv::Path() first.
//
// Threads: a plain value; one instance must not be written by two threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Talon {

class COid;
class COp;

enum ParamType_e {
  PARAM_EMPTY = 0,   // nothing (also what JSON null reads as)
  PARAM_STRING = 1,
  PARAM_INT = 2,     // signed 64-bit (unsigned values above INT64_MAX are kept as such)
  PARAM_REAL = 3,
  PARAM_BOOL = 4,
  PARAM_OBJECT = 5,  // keyed members in byte-wise key order
  PARAM_LIST = 6,
};

class CParam {
 public:
  using Members_t = std::map<std::string, CParam>;
  using List_t = std::vector<CParam>;

  CParam() = default;
  // An empty value of the given type: CParam(PARAM_OBJECT) is "{}", CParam(PARAM_LIST) "[]".
  explicit CParam(ParamType_e type);
  CParam(const char* text);
  CParam(const std::string& text);
  // deserialize false: the text as a plain text value; true: the text parsed as JSON
  // (a text that does not parse leaves the value empty).
  CParam(const std::string& text, bool deserialize);
  CParam(int v);
  CParam(unsigned int v);
  CParam(long v);
  CParam(unsigned long v);
  CParam(long long v);
  CParam(unsigned long long v);
  CParam(double v);
  CParam(bool v);
  CParam(const COid& oid);  // its text form (".1.7")
  CParam(const COp& op);    // {"label": ..., "inst": ..., "value": ...}
  // Enumerations and other small integer types are stored as an integer.
  template <class E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
  CParam(E e) : CParam(static_cast<long long>(e)) {}

  CParam(const CParam& other);
  CParam(CParam&& other) noexcept;
  CParam& operator=(const CParam& other);
  CParam& operator=(CParam&& other) noexcept;
  ~CParam();

  // Assignment from any value the constructors take (text, numbers, bool, enums, COid, COp).
  template <class T, typename std::enable_if<!std::is_base_of<CParam, typename std::decay<T>::type>::value, int>::type = 0>
  CParam& operator=(T&& v) {
    return *this = CParam(std::forward<T>(v));
  }

  // --- type ---
  ParamType_e GetType() const { return m_type; }
  bool IsNull() const { return m_type == PARAM_EMPTY; }
  bool IsEmpty() const;  // empty node, or an object/list/text without content
  bool IsObject() const { return m_type == PARAM_OBJECT; }
  bool IsList() const { return m_type == PARAM_LIST; }
  bool IsString() const { return m_type == PARAM_STRING; }
  bool IsNumber() const { return m_type == PARAM_INT || m_type == PARAM_REAL; }
  bool IsBool() const { return m_type == PARAM_BOOL; }
  // Makes the value an empty node of the given type.
  void Clear(ParamType_e type = PARAM_EMPTY);

  // --- members ---
  // Number of members or elements; 0 for an empty or scalar node.
  size_t Length() const;
  bool KeyExists(const std::string& key) const;
  // Key of the member at position i ("" when out of range or not an object).
  std::string GetKey(size_t i) const;
  const CParam& operator[](const std::string& key) const;
  const CParam& operator[](const char* key) const { return (*this)[std::string(key)]; }
  CParam& operator[](const std::string& key);
  CParam& operator[](const char* key) { return (*this)[std::string(key)]; }
  // By position: the i-th element of a list or the i-th member of an object.
  template <class I, typename std::enable_if<std::is_integral<I>::value, int>::type = 0>
  const CParam& operator[](I i) const {
    return At(static_cast<size_t>(i));
  }
  template <class I, typename std::enable_if<std::is_integral<I>::value, int>::type = 0>
  CParam& operator[](I i) {
    return AtMutable(static_cast<size_t>(i));
  }
  const CParam& At(size_t i) const;
  // Mutable by position: a list grows to i+1; an object member at i; otherwise the node
  // becomes a list.
  CParam& AtMutable(size_t i);
  // Appends to a list (an empty node becomes a list; a scalar becomes a list holding it).
  CParam& AddParam(const CParam& value);
  // Sets one member (the node becomes an object).
  CParam& AddParam(const std::string& key, const CParam& value);
  // Removes one member; true when it existed.
  bool RemoveKey(const std::string& key);
  // Direct access to the containers (nullptr when the node is not of that type).
  const Members_t* Members() const { return m_type == PARAM_OBJECT ? m_obj.get() : nullptr; }
  const List_t* Elements() const { return m_type == PARAM_LIST ? m_list.get() : nullptr; }

  // --- conversions (default when the value cannot be read as asked) ---
  // Text as is, numbers in decimal, bool as "true"/"false"; objects and lists give def.
  std::string ToString(const std::string& def = std::string()) const;
  // Numbers from integers, from reals without fraction loss checks (truncated), from
  // canonical decimal text ("12", "-3"), and from bool (1/0); out of range gives def.
  int32_t ToInt32(int32_t def = 0) const;
  uint32_t ToUInt32(uint32_t def = 0) const;
  int64_t ToInt64(int64_t def = 0) const;
  uint64_t ToUInt64(uint64_t def = 0) const;
  double ToDouble(double def = 0.0) const;
  // bool, numbers (non-zero), texts "true"/"false"/"1"/"0" in any case.
  bool ToBool(bool def = false) const;

  // --- text and files ---
  // JSON text; an empty node serializes as "null".
  std::string Serialize(bool pretty = false) const;
  // Parses JSON text; on failure (including nesting deeper than 256) the value is left
  // unchanged and false is returned.
  bool Deserialize(const std::string& json);
  bool DeserializeFile(const std::string& path);
  // Writes the JSON text to path through a temporary file and a rename, so a reader never
  // sees a half-written file; the data is synced before the rename.
  bool SerializeToFile(const std::string& path, bool pretty = true) const;
  // The same with the permission bits of the new file (the temporary file is made with
  // them, so the file is never more open; the umask still applies) and a choice of the
  // sync: without it the replace stays atomic for readers, but a power cut may leave the
  // old contents or an empty file (for data that may be lost, written often).
  bool SerializeToFile(const std::string& path, bool pretty, unsigned mode, bool sync) const;

  bool operator==(const CParam& other) const;
  bool operator!=(const CParam& other) const { return !(*this == other); }

 private:
  static const CParam& EmptyNode();
  void CopyScalar(const CParam& other);
  void MakeObject();
  void MakeList();

  ParamType_e m_type = PARAM_EMPTY;
  bool m_unsigned = false;  // PARAM_INT holding a uint64 above INT64_MAX
  union {
    int64_t m_int = 0;
    double m_real;
    bool m_bool;
  };
  std::string m_str;
  std::unique_ptr<Members_t> m_obj;
  std::unique_ptr<List_t> m_list;

  friend class CParamJson;
};

}  // namespace Talon
