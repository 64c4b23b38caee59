// The HDMI source on one input port of the simulated IT6801 receiver (It6801Model), for
// tests and the sim_hdmi_cable tool:
//
//   SimBoard::HdmiCable cable(0);  // the receiver fitted on bus 0 of the current root
//   cable.Plug();
//   cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
//   cable.SetAudio(48000);
//
// Every change acts on the chip's state file at once, so programs of one run see it.
// Nothing happens (Ok() is false) when no receiver is fitted.
#pragma once

#include "simboard/It6801Model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SimBoard {

class HdmiCable {
 public:
  struct Format {
    const char* name;      // "1920x1080p60"; interlaced rates are field rates ("1920x1080i50")
    uint16_t width, height;
    bool interlaced;
    uint32_t rateCentiHz;  // frame or field rate
    uint32_t pixelClockKHz;
    uint16_t totalWidth, totalHeight;  // frame totals
    uint8_t vic;           // CEA-861 video identification code
  };
  enum Colour_e { RGB = 0, YUV422 = 1, YUV444 = 2 };
  enum Colorimetry_e { COLORIMETRY_NONE = 0, BT601 = 1, BT709 = 2 };
  // What the source puts in its AVI InfoFrame and how it sends.
  struct Options {
    bool dvi = false;
    Colour_e colour = RGB;
    bool limited = false;  // quantization range signalled as limited (else left default)
    Colorimetry_e colorimetry = COLORIMETRY_NONE;
    unsigned depth = 24;
  };

  static const std::vector<Format>& Formats();
  static const Format* FindFormat(const std::string& name);
  // AVI InfoFrame data bytes 1-5 for a format and the options.
  static void AviBytes(const Format& format, const Options& options, uint8_t bytes[5]);

  explicit HdmiCable(int port);
  bool Ok() const { return m_chip != nullptr; }
  It6801Model* Chip() const { return m_chip; }

  void Plug();
  void Unplug();
  void Send(const Format& format);
  void Send(const Format& format, const Options& options);
  void NoSignal();
  // The clock stays but the receiver finds no signal in it.
  void LoseSync(bool lost);
  void SetHdmi(bool hdmi);
  void SetAvi(const uint8_t bytes[5]);
  // 32000 ... 192000, or 0 for none; false (nothing changed) for another rate.
  bool SetAudio(unsigned rateHz);
  void SetAudioRegisters(uint8_t aa, uint8_t ab, uint8_t ae);
  void HdcpStart();
  void HdcpDone(bool encrypted);
  void HdcpOff();
  void SetAvMute(bool on);
  void MutePacket(bool set);  // a "set AV mute" or "clear AV mute" packet
  void AudioFifoError();
  // The source's next count ECC or deskew interrupts, one per read of the interrupt
  // register (HdmiSource::kSteady: for good; 0: stop).
  void EccErrors(uint32_t count);
  void DeskewErrors(uint32_t count);
  void SetErrorRegisters(const uint8_t values[5], bool steady);
  void SetEqualisation(HdmiSource::EqOutcome_e outcome, uint8_t validBits, uint8_t b, uint8_t g, uint8_t r);
  void SetMhl(bool on);
  void IgnoreHotPlug(bool ignore);

  // The receiver as an operator sees it: hot-plug and EDID, output bus, conversion and
  // matrix, video and audio output.
  std::string ReceiverStatus() const;

 private:
  void Change(const std::function<void(HdmiSource&)>& change);

  int m_port;
  It6801Model* m_chip;
};

}  // namespace SimBoard
