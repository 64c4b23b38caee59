// Library start-up, playback start, upgrade and teardown.
#include "HisiDecoderChip.h"

#include <cstdio>
#include <cstring>

namespace {

// Brings the library up, starts playback, hands the resulting handles to the adapters and takes
// everything down again. HisiControlInit opens the audio and video outputs, creates the player and
// attaches it to a window and a track. Initialize then sets the network input, starts decoding and
// bonds the handles, so it must come second. Service settings pass through m_ProgSettings, filled
// by a search or by reading back the player's configuration. HisiControlDeinit undoes it all and
// also runs from the destructor.
const char* const kCategory = "hisiav.decoderchip";
// The first octet sits in the top byte, the order in which SetIpInputParam takes it apart. It lies
// in the IPv4 multicast range, 224 to 239.
const uint32_t kInternalGroup = (227u << 24) | (11u << 16) | (22u << 8) | 33u;  // 227.11.22.33
const uint16_t kInternalPort = 1234;
const char* const kUpgradePackage = "/cache/update.zip";

}  // namespace

// Makes no library call. The adapters are held by reference and used again in the destructor's
// teardown, so they must outlive the chip.
HisiDecoderChip::HisiDecoderChip(HisiDemux& demux, std::vector<XP::CSharedPtr<HisiAudioDecoder> >& audioDecoders,
                                 size_t audioDecoderCount, HisiVideoDecoder& videoDecoder,
                                 HisiVideoOutput& videoOutput, HisiAudioOutput& audioOutput,
                                 HisiClosedCaption& closedCaption, FfAvProbe& probe)
    : m_Log(log4cpp::Category::getInstance(kCategory)),
      m_Demux(demux),
      m_AudioDecoders(audioDecoders),
      m_AudioDecoderCount(audioDecoderCount),
      m_VideoDecoder(videoDecoder),
      m_VideoOutput(videoOutput),
      m_AudioOutput(audioOutput),
      m_ClosedCaption(closedCaption),
      m_Probe(probe),
      m_Player(0),
      m_Display(0),
      m_Window(0),
      m_AudioOut(0),
      m_Track(0)
{
    // Zeroing matters because several of these records, such as m_AoutInitAttr and m_ChannelAttr,
    // go to the library with no field set.
    std::memset(&m_IpInput, 0, sizeof m_IpInput);
    std::memset(&m_AoutInitAttr, 0, sizeof m_AoutInitAttr);
    std::memset(&m_VoutInitAttr, 0, sizeof m_VoutInitAttr);
    std::memset(&m_ChannelAttr, 0, sizeof m_ChannelAttr);
    std::memset(&m_AvInitAttr, 0, sizeof m_AvInitAttr);
    std::memset(&m_AoutOpenAttr, 0, sizeof m_AoutOpenAttr);
    std::memset(&m_DisplaySettings, 0, sizeof m_DisplaySettings);
    std::memset(&m_CreateAttr, 0, sizeof m_CreateAttr);
    std::memset(&m_ProgSettings, 0, sizeof m_ProgSettings);
}

HisiDecoderChip::~HisiDecoderChip() { HisiControlDeinit(); }

// Each step needs handles or state from the ones before it, so the first failure ends the sequence
// with -1. Nothing is undone here; that is left to HisiControlDeinit, which goes through all its
// steps.
int HisiDecoderChip::HisiControlInit()
{
    m_Log.debug("%s: Hisi control init", __PRETTY_FUNCTION__);
    int rc = system_init();
    if (rc != 0) {
        m_Log.error("system_init failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish initializing system resources");

    if ((rc = aout_init(&m_AoutInitAttr)) != 0) {
        m_Log.error("call aout_init failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish initializing audio output");

    m_AoutOpenAttr.u32Port = 1;
    m_AoutOpenAttr.s32Device = AOUT_DEVICE_ALL;
    if ((rc = aout_open(&m_AudioOut, &m_AoutOpenAttr)) != 0) {
        m_Log.error("call aout_open failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish opening audio output");

    // The default volume goes to the output just opened: the adapter gets its handle here
    // rather than only when playback starts, when a volume call on handle 0 would fail.
    m_AudioOutput.BondOutHandle(m_AudioOut);
    // On the linear scale 100 is the top of the range and is passed on unchanged, here for all
    // devices at once.
    if ((rc = m_AudioOutput.SetVolume(static_cast<_AOUT_DEVICE_TYPE_E>(m_AoutOpenAttr.s32Device), true, 100)) != 0) {
        m_Log.error("call SetVolume failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish setting the audio default volume");

    if ((rc = vout_init(&m_VoutInitAttr)) != 0) {
        m_Log.error("call vout_init failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish initializing video output");

    if ((rc = vout_open_channel(&m_Display, &m_ChannelAttr)) != 0) {
        m_Log.error("call vout_open_channel failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish opening video output");

    // The current settings are read first, so changing the format and rate leaves the other fields
    // as the library had them.
    if ((rc = vout_display_get(m_Display, &m_DisplaySettings)) != 0) {
        m_Log.error("call vout_display_get failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish getting video output dispaly");

    m_DisplaySettings.u32Format = VOUT_FORMAT_1080I;
    m_DisplaySettings.u32RateFlags = VOUT_RATE_50;
    if ((rc = vout_display_set(m_Display, &m_DisplaySettings)) != 0) {
        m_Log.error("call vout_display_set failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish setting video output dispaly");

    if ((rc = vout_window_create(m_Display, &m_Window, 0)) != 0) {
        m_Log.error("call vout_window_create failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish creating video output window");

    if ((rc = av_init(&m_AvInitAttr)) != 0) {
        m_Log.error("call av_init failed %#x", rc);
        return -1;
    }
    m_Log.debug("Finish initializing audio/video output parameters");

    m_CreateAttr.u32Source = AV_SOURCE_NETWORK_TS;
    m_CreateAttr.u32Flags = 0;
    if ((rc = av_create(&m_Player, &m_CreateAttr)) != 0) {
        m_Log.error("av_create failed %#x", rc);
        return -1;
    }
    m_Log.debug("Finish creating audio/video output window");

    // Both handles must exist by now: this joins the player's video to the window before the
    // window is opened.
    if ((rc = vout_window_attach_input(m_Window, 0, m_Player)) != 0) {
        m_Log.error("call vout_window_attach_input failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish attaching video output window to input");

    if ((rc = vout_window_open(m_Window)) != 0) {
        m_Log.error("call vout_window_open failed: %#x.", rc);
        return -1;
    }
    m_Log.debug("Finish opening video output window");

    // The audio side mirrors the video: a track on the opened output, then the same player
    // attached to it.
    if ((rc = aout_track_create(m_AudioOut, &m_Track, 0)) != 0) {
        m_Log.error("call aout_track_create failed %#x", rc);
        return -1;
    }
    m_Log.debug("Finish creating audio output track");

    if ((rc = aout_track_attach_input(m_Track, 0, m_Player)) != 0) {
        m_Log.error("call aout_track_attach_input failed %#x", rc);
        return -1;
    }
    m_Log.debug("Finish attaching audio output track to input");

    // Drops an input left by an earlier SetIpInputParam if the start-up is run again; Initialize
    // sets the real one.
    std::memset(m_IpInput.input.szIpAddress, 0, sizeof m_IpInput.input.szIpAddress);
    m_IpInput.input.u16Port = 0;

    if ((rc = m_ClosedCaption.Initialize()) != 0) {
        m_Log.error("call Initialize failed %#x", rc);
        return -1;
    }
    m_Log.debug("Finish initializing ClosedCaption");
    m_Log.debug("%s: Finish Hisi control init", __PRETTY_FUNCTION__);
    return 0;
}

// Turns the address into dotted text, keeps both forms and returns the code of av_prepare.
int HisiDecoderChip::SetIpInputParam(uint32_t address, uint16_t port)
{
    // The longest text, four octets of 255, has 15 characters, so 16 bytes hold it with its
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF));
    m_IpInput.address = address;
    m_IpInput.port = port;
    std::memset(m_IpInput.input.szIpAddress, 0, sizeof m_IpInput.input.szIpAddress);
    // The copy leaves out the terminator; the memset before it provides the zero and also removes
    // the tail of a longer earlier address.
    std::memcpy(m_IpInput.input.szIpAddress, text, std::strlen(text));
    m_IpInput.input.u16Port = port;
    return av_prepare(&m_IpInput.input);
}

// The frame callback is registered before decoding starts, so the first pictures can already be
// reported. A failed registration is logged and playback still starts.
void HisiDecoderChip::DisplayStart()
{
    _AV_EVENT_CONFIG_S config;
    std::memset(&config, 0, sizeof config);
    config.u32Event = AV_EVENT_NEW_VIDEO_FRAME;
    config.pfnCallback = &HisiVideoDecoder::AvEventCallback;
    config.u32Enable = 1;
    int rc = av_set_event_config(m_Player, &config);
    if (rc != 0)
        m_Log.error("av_set_event_config failed 0x%x", rc);
    // Audio is started even if video failed, so one bad stream does not silence the other; one
    // warning covers both.
    int video = av_start_video(m_Player);
    int audio = av_start_audio(m_Player);
    if (video != 0 || audio != 0)
        m_Log.warn("%s av_start failed", __PRETTY_FUNCTION__);
}

// Needs the handles made by HisiControlInit. Failures of the steps are not passed on: the result
// is true in every case.
bool HisiDecoderChip::Initialize()
{
    SetIpInputParam(kInternalGroup, kInternalPort);
    DisplayStart();

    m_Demux.BondAvHandle(m_Player);
    HisiVideoDecoder::BondAvHandle(m_Player);
    m_Probe.BondAvHandle(m_Player);
    // Stops at the smaller of the two sizes: with a count of 4 and two decoders in the vector, two
    // are bonded.
    for (size_t i = 0; i < m_AudioDecoderCount && i < m_AudioDecoders.size(); ++i)
        m_AudioDecoders[i]->BondAvHandle(m_Player);
    // Called on the class, not on m_VideoDecoder: the window and player handles of the video
    // decoder are set through static methods.
    HisiVideoDecoder::BondWindowHandle(m_Window);
    m_VideoOutput.BondWindowHandle(m_Window);
    m_VideoOutput.BondOutHandle(m_Display);
    // The same handle as the one bonded in HisiControlInit, so this changes nothing after a normal
    // start-up.
    m_AudioOutput.BondOutHandle(m_AudioOut);

    // Must follow the probe's bond above, or the first query would run on handle 0.
    m_Probe.StartProbe();
    m_VideoDecoder.Initialize();
    // Both digital outputs start in PCM. A failure is only logged by the adapter, and the index 0
    // serves only that log line.
    m_AudioOutput.SetDigitalMode(0, AOUT_DEVICE_SPDIF, AOUT_DIGITAL_MODE_PCM);
    m_AudioOutput.SetDigitalMode(0, AOUT_DEVICE_HDMI, AOUT_DIGITAL_MODE_PCM);
    return true;
}

bool HisiDecoderChip::Reset() { return true; }
bool HisiDecoderChip::CommitConfig() { return true; }

bool HisiDecoderChip::Upgrade()
{
    system_upgrade(kUpgradePackage);
    // The library's answer is not passed on; true tells only that the call was made.
    return true;
}

// Leaves its result in m_ProgSettings, which SetServiceConfig without arguments then applies, so
// the search has to come first. The record is cleared beforehand so that no field of an earlier
// service survives.
void HisiDecoderChip::SearchProgInfo()
{
    std::memset(&m_ProgSettings, 0, sizeof m_ProgSettings);
    if (av_search_progInfo(&m_ProgSettings) == 0)
        m_Log.info("%s video pid: %u, video_type: %d, serviceId: %u", __PRETTY_FUNCTION__, m_ProgSettings.u16VideoPid,
                   static_cast<int>(m_ProgSettings.u32VideoCodec), m_ProgSettings.u16ServiceNumber);
    else
        m_Log.warn("%s av_search_progInfo failed", __PRETTY_FUNCTION__);
}

void HisiDecoderChip::SetServiceConfig()
{
    if (av_set_config(m_Player, &m_ProgSettings) != 0)
        m_Log.warn("%s av_set_config failed", __PRETTY_FUNCTION__);
}

// A null pointer is ignored, and the player and m_ProgSettings stay as they were.
void HisiDecoderChip::SetServiceConfig(_AV_SETTING_S* settings)
{
    if (settings == nullptr)
        return;
    if (av_set_config(m_Player, settings) != 0)
        m_Log.warn("%s av_set_config failed", __PRETTY_FUNCTION__);
    // Reads back what the player now holds, also after a failed set, so the overload without
    // arguments applies the player's own configuration rather than the caller's request.
    av_get_config(m_Player, &m_ProgSettings);
}

int HisiDecoderChip::HisiControlDeinit()
{
    // Every step runs whatever the one before it answered.
    // The probe's thread outlives the player: release it first.
    m_Probe.ReleaseAvHandle();
    int rc;
    // Decoding stops before its consumers are detached. The handles are not reset afterwards, so a
    // second run repeats these calls with the old values.
    if ((rc = av_stop(m_Player)) != 0)
        m_Log.error("av_stop failed 0x%x", rc);
    if ((rc = aout_track_detach_input(m_Track, 0, m_Player)) != 0)
        m_Log.error("aout_track_detach_input failed 0x%x", rc);
    if ((rc = aout_track_destroy(m_Track)) != 0)
        m_Log.error("aout_track_destroy failed 0x%x", rc);
    if ((rc = vout_window_close(m_Window)) != 0)
        m_Log.error("vout_window_close failed 0x%x", rc);
    if ((rc = vout_window_detach_input(m_Window, 0, m_Player)) != 0)
        m_Log.error("vout_window_detach_input failed 0x%x", rc);
    // The player goes only after both the track and the window have let go of it.
    if ((rc = av_destory(m_Player)) != 0)
        m_Log.error("av_destory failed 0x%x", rc);
    if ((rc = av_deinit()) != 0)
        m_Log.error("av_deinit failed 0x%x", rc);
    // Destroying the window takes the display handle, so it must come before the channel is
    // closed.
    if ((rc = vout_window_destroy(m_Display, m_Window, 0)) != 0)
        m_Log.error("vout_window_destroy failed 0x%x", rc);
    if ((rc = vout_close_channel(m_Display, 0)) != 0)
        m_Log.error("vout_close_channel failed 0x%x", rc);
    if ((rc = vout_deinit()) != 0)
        m_Log.error("vout_deinit failed 0x%x", rc);
    if ((rc = aout_close(m_AudioOut, 0)) != 0)
        m_Log.error("aout_close failed 0x%x", rc);
    if ((rc = aout_deinit(0)) != 0)
        m_Log.error("aout_deinit failed 0x%x", rc);
    if ((rc = system_deinit()) != 0)
        m_Log.error("system_deinit failed 0x%x", rc);
    // Only this step decides the result: the earlier failures are logged, and 0 is still returned
    // if the captions end well. If the caption adapter was already deinitialised, it answers 0.
    if ((rc = m_ClosedCaption.Deinitialize()) != 0) {
        m_Log.error("call Deinitialize failed %#x", rc);
        return -1;
    }
    m_Log.debug("Deinit oK 0x%x", rc);
    return 0;
}
