// boardprobe's run (see BoardProbe.h).
#include "BoardProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <log4cpp/Category.hh>

#include "sysenv/SysPath.h"
#include "talon/SystemConfigKeys.h"
#include "talon/TalonPaths.h"

namespace BoardProbe {

namespace {

const size_t kSourceLimit = 1024;  // the update source's text must be shorter

log4cpp::Category& Log() { return log4cpp::Category::getInstance("kestrel.boardprobe"); }

// Repeated reads until count bytes or the end; the bytes read, or -1 on an error.
ssize_t ReadFully(int fd, uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, data + done, count - done);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // The end of the file gives a short count rather than an error, so callers compare the result
    // with the size they need.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

void Tool::Usage() {
  const std::string stars(79, '*');
  m_Out << " \n" << stars << "\n"
        << " boardprobe usage\n"
        << " -u file Update given systemconfig file to EEPROM \n"
        << " -w file Read systemconfig file from EEPROM & write to given file \n"
        << "            Defaults to " << SYSTEM_CONFIG_FILE.Str() << "\n"
        << " -d Display detected cards \n"
        << " -g Dump read/write hex values \n"
        << " -h Print this menu \n"
        << " " << stars << "\n \n";
  m_Out.flush();
}

// On true, status is left as it was and args holds what was asked. Order matters: -w ends the
// scan, so in "-w out.json -g" the dump flag is not seen, while "-g -w out.json" sets it.
bool Tool::ParseArgs(int argc, const char* const* argv, CmdArgs& args, int& status) {
  if (argc < 2) {
    m_Err << "Must pass in some arguments" << std::endl;
    Usage();
    status = STATUS_USAGE;
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h") {
      // Help does not end the scan: the arguments after it still count, and -h alone leaves Run
      // with nothing to do and status 0.
      Usage();
    } else if (arg == "-u") {
      if (i + 1 >= argc) {
        m_Err << "Source file missing for updating EEPROM" << std::endl;
        status = STATUS_USAGE;
        return false;
      }
      // The next argument is taken as the path whatever it looks like, so "-u -d" names a file
      // called "-d".
      args.updatePath = argv[++i];
    } else if (arg == "-w") {
      // Whatever follows is the file; nothing after it is read.
      args.writePath = i + 1 < argc ? std::string(argv[i + 1]) : SYSTEM_CONFIG_FILE.Str();
      break;
    } else if (arg == "-d") {
      args.display = true;
    } else if (arg == "-g") {
      args.dump = true;
    } else {
      m_Err << "Command Not Recognized " << arg << " by " << kProgramName << std::endl;
      status = STATUS_USAGE;
      return false;
    }
  }
  return true;
}

// Checks the source in full, its length, its JSON and the finished image, before the EEPROM is
// opened, so a refused source leaves the chip untouched. Only then does it write the image and
// compare it with what reads back.
int Tool::UpdateEeprom(CmdArgs& args) {
  const int src = ::open(SysEnv::Path(args.updatePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    m_Err << "Error opening " << args.updatePath << " File " << std::endl;
    return STATUS_NO_SOURCE;
  }
  // One byte more than the limit shows a text that would have been cut.
  uint8_t buffer[kSourceLimit + 1];
  // Stays 0 when the seek fails; a failed read is also taken as empty text below, and the parser
  // then decides.
  ssize_t got = 0;
  if (::lseek(src, 0, SEEK_SET) < 0)
    m_Err << "lseek ()Error " << std::endl;
  else
    got = ReadFully(src, buffer, sizeof buffer);
  ::close(src);
  std::string text(reinterpret_cast<const char*>(buffer), got > 0 ? static_cast<size_t>(got) : 0);
  // The text ends at the first 0xFF byte, which valid UTF-8 cannot contain. The length check comes
  // after this cut, so a longer file passes if the mark stands early enough: with 0xFF at offset
  // 500, 500 bytes remain.
  const size_t end = text.find('\xFF');
  if (end != std::string::npos) text.resize(end);
  // 1023 bytes pass and 1024 are refused. The buffer holds 1025, so a longer text still reaches
  // the limit here instead of being shortened unnoticed.
  if (text.size() >= kSourceLimit) {
    m_Err << "The update source " << args.updatePath << " is " << kSourceLimit
          << " bytes or longer; the EEPROM is left as it is." << std::endl;
    return STATUS_BAD_SOURCE;
  }
  Talon::CParam config;
  if (!config.Deserialize(text)) {
    m_Err << "The update source " << args.updatePath << " is not valid JSON; the EEPROM is left as it is." << std::endl;
    return STATUS_BAD_SOURCE;
  }
  args.config = config;
  BoardEeprom::Image_t image;
  const int built = BoardEeprom::CompressJson(config, image, args.dump, m_Out, m_Err);
  // The codec's status is returned unchanged and becomes the exit status unless a later display
  // fails.
  if (built != BoardEeprom::STATUS_OK) return built;
  // Kept for a display in the same run, which falls back on this image if the EEPROM cannot be
  // opened.
  args.image = image;

  const int fd = ::open(SysEnv::Path(kEepromPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    m_Err << "Error opening  EEPROM " << kEepromPath << std::endl;
    return STATUS_EEPROM;
  }
  int status = STATUS_OK;
  size_t done = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    m_Err << "lseek() Error " << std::endl;
    status = STATUS_EEPROM;
  }
  // One write may take only part of the image, so the loop goes on from done until all of it is
  // out.
  while (status == STATUS_OK && done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; otherwise a device that takes no bytes would keep this loop
    // running forever.
    if (n <= 0) {
      m_Err << "eeprom write Error " << std::endl;
      status = STATUS_EEPROM;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // What the chip holds is what counts: read it back.
  if (status == STATUS_OK) {
    BoardEeprom::Image_t back{};
    // The writes left the offset at the end, so the check must seek back first. A short read fails
    // it just as a differing byte does.
    if (::lseek(fd, 0, SEEK_SET) < 0 || ReadFully(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size()) ||
        back != image) {
      m_Err << "EEPROM verify Error: the bytes read back differ from the bytes written" << std::endl;
      status = STATUS_EEPROM;
    }
  }
  ::close(fd);
  if (status == STATUS_OK)
    Log().info("EEPROM written from %s", args.updatePath.c_str());
  else
    Log().error("EEPROM update from %s failed", args.updatePath.c_str());
  return status;
}

// Returns no status: a failure is reported on the error stream, and callers judge the result by
// what args.config holds.
void Tool::DetectController(CmdArgs& args) {
  m_Out << "Reading EEPROM" << std::endl;
  // Starts as the full image size, so when the open or the seek fails the image already held is
  // still decoded.
  size_t size = args.image.size();
  const int fd = ::open(SysEnv::Path(kEepromPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // The image keeps what it held: zeros, or the image an update just built.
    m_Err << "Error opening  EEPROM " << kEepromPath << std::endl;
  } else if (::lseek(fd, 0, SEEK_SET) < 0) {
    m_Err << "lseek() Error " << std::endl;
  } else {
    // One byte more than the image shows a file of another size.
    uint8_t buffer[BoardEeprom::kImageSize + 1];
    const ssize_t got = ReadFully(fd, buffer, sizeof buffer);
    size = got > 0 ? static_cast<size_t>(got) : 0;
    // Cleared first, so a short read cannot leave the tail of an earlier image behind the new
    // bytes.
    args.image.fill(0);
    // The buffer is one byte larger than the image, so the copy is capped. For an oversized file,
    // size stays at kImageSize + 1, which is how the decoder learns of it.
    std::memcpy(args.image.data(), buffer, std::min(size, args.image.size()));
  }
  if (fd >= 0) ::close(fd);
  m_Out << "Reading EEPROM Done" << std::endl;
  if (args.dump) BoardEeprom::PrintBuffer("From EEPROM", args.image.data(), args.image.size(), m_Out);
  // A file of another size is refused before a byte of it is looked at.
  BoardEeprom::UncompressJson(args.image.data(), size, args.config, m_Err);
}

// The listing goes to the error stream, not to the output stream. A missing boards node fails the
// call, while a board without an info node is reported and skipped.
int Tool::DisplayBoards(const CmdArgs& args) {
  if (!args.config.KeyExists(BOARDS_NODE)) {
    m_Err << "No '" << BOARDS_NODE << "' node found." << std::endl;
    return STATUS_USAGE;
  }
  const Talon::CParam& boards = args.config[BOARDS_NODE];
  m_Err << "Boards found " << boards.Length() << std::endl;
  for (size_t i = 0; i < boards.Length(); ++i) {
    const Talon::CParam& board = boards.At(i);
    if (!board.KeyExists(BOARD_INFO)) {
      m_Err << "Info key not found for board" << i << std::endl;
      continue;
    }
    const Talon::CParam& info = board[BOARD_INFO];
    std::string line;
    // Only the keys present are printed, in this fixed order and without labels, so a missing one
    // shifts the rest to the left.
    for (const char* key : {BOARD_NAME, REVISION, ASSEMBLY, BOARD_SERIAL})
      if (info.KeyExists(key)) line += info[key].ToString() + " ";
    if (board[CONFIGURATION].KeyExists(MAC)) line += board[CONFIGURATION][MAC].ToString() + " ";
    if (!line.empty()) m_Err << line << std::endl;
  }
  return STATUS_OK;
}

// An update takes precedence over a write: with both -u and -w only the update runs. The display
// is independent and follows either of them, or runs alone.
int Tool::Run(int argc, const char* const* argv) {
  CmdArgs args;
  int status = STATUS_OK;
  if (!ParseArgs(argc, argv, args, status)) return status;
  if (!args.updatePath.empty()) {
    m_Out << "Updating EEPROM..." << std::endl;
    status = UpdateEeprom(args);
    m_Out << "EEPROM Update Status: " << status << std::endl;
  } else if (!args.writePath.empty()) {
    m_Out << "Read EEPROM & extract board info..." << std::endl;
    DetectController(args);
    // An unreadable image leaves no configuration: readers still expect an object.
    if (!args.config.IsObject()) args.config.Clear(Talon::PARAM_OBJECT);
    const bool written = args.config.SerializeToFile(SysEnv::Path(args.writePath));
    m_Out << "Create /tmp/systemconfig.json file..." << (written ? "Success" : "Failed!") << std::endl;
    if (written)
      Log().info("system configuration written to %s", args.writePath.c_str());
    else
      Log().error("cannot write the system configuration to %s", args.writePath.c_str());
    // A failed write of the JSON file shares status 5 with a refused update source.
    status = written ? STATUS_OK : STATUS_BAD_SOURCE;
  }
  if (args.display) {
    // Reads the EEPROM again even after an update or a write, so the listing comes from the chip
    // whenever it can be read.
    DetectController(args);
    const int shown = DisplayBoards(args);
    // Only a failed display replaces the status. If an update ended with 6 and the listing
    // succeeds, the exit status stays 6; without a boards node it becomes 1.
    if (shown != STATUS_OK) status = shown;
  }
  return status;
}

}  // namespace BoardProbe
