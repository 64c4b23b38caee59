// The simulated splitter's file, <root>/sim/board/it6663: what is plugged into the chip's
// ports, written by the board's tools (sim_board_setup --splitter, sim_hdmi_splitter) and
// read by the PC library at every status poll. Text, one port a line:
//   rx 1920x1080p60    a source on RX (it drives +5 V); "rx none": nothing plugged
//   tx1 0              a sink on TX1 that takes any raster; "tx1 1080": at most 1080 lines
//   tx2 none           no sink on TX2
// A missing file means no splitter is fitted; a missing line, nothing on that port.
// Header-only so that the tools and the library share one reader and one writer.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace It6663Sim {

struct Source {
  bool present = false;
  unsigned width = 0, height = 0, rate = 0;
  bool interlaced = false;
};

struct Sink {
  bool plugged = false;
  unsigned maxLines = 0;  // 0: any raster
};

struct Ports {
  Source rx;
  Sink tx[2];
};

constexpr const char* kSystemPath = "/sim/board/it6663";

// "3840x2160p60" or "1920x1080i50"; false for anything else.
inline bool ParseRaster(const std::string& text, Source& source) {
  unsigned w = 0, h = 0, r = 0;
  char scan = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%5ux%5u%c%3u%n", &w, &h, &scan, &r, &used) != 4 ||
      used != static_cast<int>(text.size()) || (scan != 'p' && scan != 'i') || w == 0 || h == 0 || w > 65535 ||
      h > 65535 || r == 0 || r > 255)
    return false;
  source.present = true;
  source.width = w;
  source.height = h;
  source.rate = r;
  source.interlaced = scan == 'i';
  return true;
}

inline std::string RasterText(const Source& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.interlaced ? "i" : "p") +
         std::to_string(s.rate);
}

// False when the file does not exist (no splitter); unknown lines are skipped.
inline bool Read(const std::string& path, Ports& ports) {
  std::ifstream in(path);
  if (!in) return false;
  ports = Ports();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string port, value;
    if (!(words >> port >> value)) continue;
    if (port == "rx") {
      Source s;
      if (value != "none" && ParseRaster(value, s)) ports.rx = s;
    } else if (port == "tx1" || port == "tx2") {
      Sink& sink = ports.tx[port == "tx1" ? 0 : 1];
      sink = Sink();
      if (value != "none" && value.find_first_not_of("0123456789") == std::string::npos && value.size() <= 5) {
        sink.plugged = true;
        sink.maxLines = static_cast<unsigned>(std::stoul(value));
      }
    }
  }
  return true;
}

inline std::string Text(const Ports& ports) {
  std::string out = "rx " + (ports.rx.present ? RasterText(ports.rx) : std::string("none")) + "\n";
  for (int i = 0; i < 2; ++i)
    out += "tx" + std::to_string(i + 1) + " " +
           (ports.tx[i].plugged ? std::to_string(ports.tx[i].maxLines) : std::string("none")) + "\n";
  return out;
}

// Replaces the file whole (a reader never sees half of it).
inline bool Write(const std::string& path, const Ports& ports) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << Text(ports);
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace It6663Sim
