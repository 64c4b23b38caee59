// Display format and window aspect.
#include "HisiVideoOutput.h"

#include <cstring>

namespace {

// Turns a raster, scan and frame rate into the display library's format code and rate flag, and
// sets the window's aspect. SetFormat reads the display's current settings, overwrites the parts
// the two tables know and writes them back, then does the same read, change and write for the
// window. What was accepted is kept in members, and GetFormat answers from those without asking
// the library. Both handles must be bonded before SetFormat, as they are 0 until then.
const char* const kCategory = "hisiav.hisivideooutput";
const uint32_t kWindowMode = VOUT_WINDOW_MODE_FIT;  // 3

// The display's format code for a raster; 0 keeps the current one.
uint32_t FormatCode(unsigned width, unsigned height, bool interlaced, _VOUT_FORMAT_E compositeStd)
{
    // Height counts just for progressive 720, where 480 gives 480P and any other height 576P.
    // Interlaced 720 takes the caller's composite standard, since the width cannot tell PAL from
    // NTSC.
    switch (width) {
    case 1920: return interlaced ? VOUT_FORMAT_1080I : VOUT_FORMAT_1080P;
    case 720:
        if (interlaced)
            return compositeStd;
        return height == 480 ? VOUT_FORMAT_480P : VOUT_FORMAT_576P;
    case 1280: return VOUT_FORMAT_720P;
    case 3840: return VOUT_FORMAT_3840X2160;
    case 4096: return VOUT_FORMAT_4096X2160;
    default: return 0;
    }
}

// The display's rate flag for a frame rate; 0 keeps the current one.
uint32_t RateFlag(VideoFrameRate_e rate, bool interlaced)
{
    // The interlaced flags count fields, two to a frame, so 25, 29.97 and 30 double: 25 interlaced
    // gives VOUT_RATE_50.
    switch (rate) {
    case VIDEO_FRAME_RATE_23_98: return VOUT_RATE_23_976;
    case VIDEO_FRAME_RATE_24: return VOUT_RATE_24;
    case VIDEO_FRAME_RATE_25: return interlaced ? VOUT_RATE_50 : VOUT_RATE_25;
    case VIDEO_FRAME_RATE_29_97: return interlaced ? VOUT_RATE_59_94 : VOUT_RATE_29_97;
    case VIDEO_FRAME_RATE_30: return interlaced ? VOUT_RATE_60 : VOUT_RATE_30;
    case VIDEO_FRAME_RATE_50: return VOUT_RATE_50;
    case VIDEO_FRAME_RATE_59_94: return VOUT_RATE_59_94;
    case VIDEO_FRAME_RATE_60: return VOUT_RATE_60;
    default: return 0;
    }
}

}  // namespace

HisiVideoOutput::HisiVideoOutput()
    : m_Log(log4cpp::Category::getInstance(kCategory)),
      m_Width(0),
      m_Height(0),
      m_Scan(0),
      m_Rate(0),
      m_Aspect(0),
      m_Display(0),
      m_Window(0)
{
}

HisiVideoOutput::~HisiVideoOutput() {}

void HisiVideoOutput::BondOutHandle(uint32_t display) { m_Display = display; }
void HisiVideoOutput::BondWindowHandle(uint32_t window) { m_Window = window; }

bool HisiVideoOutput::SetFormat(unsigned width, unsigned height, VideoScanType_e scan, VideoFrameRate_e rate,
                                VideoAspectRatio_e aspect, _VOUT_FORMAT_E compositeStd)
{
    _VOUT_DISPLAY_SETTING_S settings;
    std::memset(&settings, 0, sizeof settings);
    // Read first, so that fields the tables do not set go back as the display had them.
    vout_display_get(m_Display, &settings);
    m_Log.debug("SetFormat width: %d, height: %d, scanType: %d, frameRate: %d, aspectRatio: %d, compositeStdFormat: %d",
                width, height, scan, rate, aspect, compositeStd);

    const bool interlaced = scan == VIDEO_SCAN_INTERLACED;
    // A width outside the table, say 1440, gives 0 and leaves the format just read.
    if (uint32_t format = FormatCode(width, height, interlaced, compositeStd))
        settings.u32Format = format;
    if (uint32_t flag = RateFlag(rate, interlaced))
        settings.u32RateFlags = flag;
    // Must follow the rate flag, which it overrides: 720x576 progressive at 25 first gets
    // VOUT_RATE_25, then VOUT_RATE_50 here. It tests the format in the settings, so a kept format
    // gets its fixed rate too.
    switch (settings.u32Format) {
    case VOUT_FORMAT_576P: settings.u32RateFlags = VOUT_RATE_50; break;
    case VOUT_FORMAT_480P: settings.u32RateFlags = VOUT_RATE_60; break;
    case VOUT_FORMAT_PAL:
    case VOUT_FORMAT_NTSC:
    case VOUT_FORMAT_PAL_N:
    case VOUT_FORMAT_NTSC_J: settings.u32RateFlags = VOUT_RATE_STANDARD; break;
    default: break;
    }

    bool accepted = vout_display_set(m_Display, &settings) == 0;
    // Stored only on acceptance: after a refusal GetFormat still gives the previous raster, scan
    // and rate.
    if (accepted) {
        m_Width = width;
        m_Height = height;
        m_Scan = scan;
        m_Rate = rate;
        m_Aspect = aspect;
    } else {
        m_Log.error("set vout format failed\n");
    }

    // The window is set even when the display refused the format; the return value tells of the
    // display alone.
    _VOUT_WINDOW_SETTING_S window;
    std::memset(&window, 0, sizeof window);
    vout_window_get(m_Window, &window);
    // Any aspect other than 4:3 is shown as 16:9.
    window.u32Aspect = aspect == VIDEO_ASPECT_4_3 ? VOUT_ASPECT_4_3 : VOUT_ASPECT_16_9;
    window.u32Mode = kWindowMode;
    if (vout_window_set(m_Window, &window) == 0)
        m_Aspect = aspect;
    else
        m_Log.error("set vout window failed\n");
    return accepted;
}

bool HisiVideoOutput::GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                                VideoAspectRatio_e& aspect) const
{
    // All zero until a first SetFormat has been accepted, yet the answer is true even then.
    width = m_Width;
    height = m_Height;
    scan = static_cast<VideoScanType_e>(m_Scan);
    rate = static_cast<VideoFrameRate_e>(m_Rate);
    aspect = static_cast<VideoAspectRatio_e>(m_Aspect);
    return true;
}

bool HisiVideoOutput::SetLatency(int latency)
{
    m_Log.debug("%s: ST set latency %d", __PRETTY_FUNCTION__, latency);
    return true;
}

// These answer true without touching the library; a subscribed handler is not stored, so it is not
// called from here.
bool HisiVideoOutput::SetRasterColor(RasterColor_e) { return true; }
bool HisiVideoOutput::SetRasterMode(RasterMode_e) { return true; }
bool HisiVideoOutput::SetColourSpace(ColourSpace) { return true; }
bool HisiVideoOutput::SetAspectRatio(VideoAspectRatio_e) { return true; }
bool HisiVideoOutput::SetDisplayMode(SdDisplayMode_e) { return true; }
bool HisiVideoOutput::SetDisplayMode(HdDisplayMode_e) { return true; }
bool HisiVideoOutput::SetCvbsState(bool) { return true; }
bool HisiVideoOutput::Subscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }
bool HisiVideoOutput::Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }
bool HisiVideoOutput::Start() { return true; }
bool HisiVideoOutput::Stop() { return true; }
