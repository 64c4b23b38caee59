// The transport streams made once per build by ffmpeg (make-test-streams.sh) and ffprobe's
// account of them, for the tests of the library layer.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestStreams {

// The directory comes from the build as a string literal macro.
inline std::string Dir() { return DECBRIDGE_TEST_STREAMS; }
inline std::string Path(const std::string& name) { return Dir() + "/" + name + ".ts"; }

// A file that cannot be opened gives an empty vector, not an error; REQUIRE_STREAM has to come
// first to tell the two apart.
inline std::vector<uint8_t> Load(const std::string& name) {
  std::ifstream in(Path(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With exceptions turned off, a missing or malformed file gives a discarded value instead of
// throwing here.
inline nlohmann::json Probe(const std::string& name) {
  std::ifstream in(Dir() + "/" + name + ".json");
  return nlohmann::json::parse(in, nullptr, false);
}

inline bool Available(const std::string& name) { return std::ifstream(Path(name)).good(); }

// The id is hexadecimal text: "0x100" gives 256. A stream without an id throws.
inline uint16_t PidOf(const nlohmann::json& stream) {
  return static_cast<uint16_t>(std::stoul(stream.at("id").get<std::string>(), nullptr, 16));
}

inline std::string Text(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// ffprobe writes some numbers as text ("384000") and others as plain numbers; both are taken. A
// missing key gives -1, which callers can tell from a real count or rate.
inline long Number(const nlohmann::json& j, const char* key) {
  if (!j.contains(key))
    return -1;
  return j[key].is_string() ? std::stol(j[key].get<std::string>()) : j[key].get<long>();
}

// The packets of a stream without those of one PID.
inline std::vector<uint8_t> WithoutPid(const std::vector<uint8_t>& ts, uint16_t pid) {
  std::vector<uint8_t> out;
  // An incomplete packet at the end is dropped.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188)
    if ((((ts[i + 1] & 0x1F) << 8) | ts[i + 2]) != pid)
      out.insert(out.end(), ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 188));
  return out;
}

// The PID is 13 bits across two bytes; the mask removes the flags above it: 0x41 0x00 gives 0x100.
inline uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

}  // namespace TestStreams

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body
// itself.
#define REQUIRE_STREAM(name)                                                          \
  do {                                                                                \
    if (!TestStreams::Available(name))                                                \
      GTEST_SKIP() << "no test stream " << name << " (ffmpeg missing when building)"; \
  } while (0)
