// Audio output levels and modes.
#include "HisiAudioOutput.h"

namespace {

// Checks a requested level, converts it to the library's scale and passes it to the audio output
// whose handle was bonded before. Mute and digital modes go straight through, with failures
// logged. SetVolume and SetDigitalMode hand back the code, while the analogue volume and mute
// calls reduce it to a bool.
const char* const kCategory = "hisiav.hisiaudiooutput";
const int kLinearMax = 100;
const int kDbvMin = -60;
const int kDbvMax = 10;
// The library's 0 dB is +10 dBv at the analogue output.
const int kDbvOffset = 10;

}  // namespace

HisiAudioOutput::HisiAudioOutput() : m_Log(log4cpp::Category::getInstance(kCategory)), m_Output(0) {}

HisiAudioOutput::~HisiAudioOutput() {}

void HisiAudioOutput::BondOutHandle(uint32_t output) { m_Output = output; }

int HisiAudioOutput::SetVolume(_AOUT_DEVICE_TYPE_E device, bool linear, int level)
{
    int value = level;
    if (linear) {
        if (level < 0 || level > kLinearMax) {
            m_Log.error("Set analog audio volume with invalid value: %d.", level);
            return -1;
        }
    } else {
        if (level < kDbvMin || level > kDbvMax) {
            m_Log.error("Set analog audio volume with invalid value: %d dBv.", level);
            return -1;
        }
        // The accepted range -60 to +10 dBv thus becomes -70 to 0 dB; a request for 0 dBv is
        // passed as -10.
        value = level - kDbvOffset;
    }
    int rc = aout_set_volume(m_Output, device, linear ? 1 : 0, value);
    if (rc != 0)
        m_Log.error("call aout_set_volume failed: %#x.", rc);
    return rc;
}

bool HisiAudioOutput::SetAnalogVolume(int dBv)
{
    int rc = SetVolume(AOUT_DEVICE_ANALOG, false, dBv);
    // A level out of range is logged twice, first by SetVolume and then here, where its -1 prints
    // as 0xffffffff.
    if (rc != 0) {
        m_Log.error("set analog audio volume failed: %#x.", rc);
        return false;
    }
    return true;
}

bool HisiAudioOutput::SetMute(bool mute)
{
    int rc = aout_set_mute(m_Output, AOUT_DEVICE_ANALOG, mute ? 1 : 0);
    if (rc != 0) {
        m_Log.error("set analog audio mute failed: %#x.", rc);
        return false;
    }
    return true;
}

int HisiAudioOutput::SetDigitalMode(uint8_t index, _AOUT_DEVICE_TYPE_E device, _AOUT_DIGITAL_OUTPUT_MODE_E mode)
{
    int rc = aout_set_digital_mode(m_Output, device, mode);
    if (rc != 0)
        m_Log.error("call aout_set_digital_mode failed: %#x. index[%d]", rc, index);
    return rc;
}

uint8_t HisiAudioOutput::GetHdmiAvplayIndex() { return 0; }
uint8_t HisiAudioOutput::GetSpdifAvplayIndex() { return 0; }
