// Caption decoder set-up and mode changes.
#include "HisiClosedCaption.h"

#include <cstring>

#include "decbridge/decbridge.h"

namespace {

// Drives the library's single caption decoder through its life: set up for DTV at start, rebuilt
// on each change of caption type or service, and torn down at the end. The cc_ calls take no
// handle, so the decoder's state lives in the library and this class keeps only a flag for the
// teardown. An overlay request goes through SetOverlay to Reinitialize, which runs stop, destroy,
// create, window, start and attributes in that order.
const char* const kCategory = "hisiav.hisiclosedcaption";
const uint32_t kInitSources = 2;
const uint32_t kModeWord = CC_MODE_DECODE | CC_MODE_FORWARD;  // 3
const uint32_t kWindowWidth = 1280;
const uint32_t kWindowHeight = 720;

}  // namespace

HisiClosedCaption::HisiClosedCaption() : m_Log(log4cpp::Category::getInstance(kCategory)), m_Deinitialized(false) {}

HisiClosedCaption::~HisiClosedCaption() { Deinitialize(); }

// Stops at the first failing step and returns the library's code without undoing the earlier ones;
// Deinitialize does the clean-up.
int HisiClosedCaption::Initialize()
{
    // Arms the teardown again, so that an Initialize after a Deinitialize gets its own.
    m_Deinitialized = false;
    _CC_INIT_ATTR_S init = {kInitSources};
    int rc = cc_init(&init);
    if (rc != 0) {
        m_Log.error("call cc_init failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_init successfully!");
    _CC_CREATE_ATTR_S create = {CC_SOURCE_DTV};
    if ((rc = cc_creat(&create)) != 0) {
        m_Log.error("call cc_creat failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_creat successfully!");
    if ((rc = cc_set_window(0, 0, kWindowWidth, kWindowHeight)) != 0) {
        m_Log.error("call cc_set_window failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_set_window successfully!");
    if ((rc = cc_start()) != 0) {
        m_Log.error("call cc_start failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_start successfully!");
    _CC_ATTR_S attr;
    std::memset(&attr, 0, sizeof attr);
    // The attributes are read first, so the fields not set below keep the library's values when
    // the whole record is written back.
    if ((rc = cc_getAttr(&attr)) != 0) {
        m_Log.error("call cc_getAttr failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_getAttr successfully!");
    attr.u32Source = CC_SOURCE_DTV;
    // DTV data types are service numbers, as in Reinitialize, so captions start on DTVCC service
    // 1.
    attr.u32DataType = 1;
    attr.u32DtvMode = kModeWord;
    if ((rc = cc_setAttr(&attr)) != 0) {
        m_Log.error("call cc_setAttr failed %#x", rc);
        return rc;
    }
    m_Log.debug("call cc_setAttr successfully!");
    return rc;
}

int HisiClosedCaption::Deinitialize()
{
    // The chip's teardown and this adapter's destructor both call here; the library's
    // decoder is deinitialised once.
    if (m_Deinitialized)
        return 0;
    // Set before the library calls, so a second caller returns 0 at once whatever the steps below
    // answer.
    m_Deinitialized = true;
    int rc = cc_deinit();
    if (rc != 0) {
        m_Log.error("call cc_deinit failed %#x", rc);
        return rc;
    }
    if ((rc = cc_stop()) != 0) {
        m_Log.error("call cc_stop failed %#x", rc);
        return rc;
    }
    if ((rc = cc_destroy()) != 0) {
        m_Log.error("call cc_destroy failed %#x", rc);
        return rc;
    }
    m_Log.debug("Finish deinitializing ClosedCaption");
    return rc;
}

// Note the sense of the result: true is failure, and SetOverlay turns it round for its callers. A
// failing step returns at once, leaving the decoder at the stage it had reached.
bool HisiClosedCaption::Reinitialize(OverlayCcType_e type, uint8_t dataType)
{
    int rc = cc_stop();
    if (rc != 0) {
        m_Log.error("call cc_stop failed %#x", rc);
        return true;
    }
    if ((rc = cc_destroy()) != 0) {
        m_Log.error("call cc_destroy failed %#x", rc);
        return true;
    }
    // The source is given when the decoder is created, which is why a change needs a new decoder.
    // Any type other than OVERLAY_CC_NTSC is treated as DTV.
    const bool ntsc = type == OVERLAY_CC_NTSC;
    _CC_CREATE_ATTR_S create = {ntsc ? static_cast<uint32_t>(CC_SOURCE_NTSC) : static_cast<uint32_t>(CC_SOURCE_DTV)};
    if ((rc = cc_creat(&create)) != 0) {
        m_Log.error("call cc_creat failed %#x", rc);
        return true;
    }
    if ((rc = cc_set_window(0, 0, kWindowWidth, kWindowHeight)) != 0) {
        m_Log.error("call cc_set_window failed %#x", rc);
        return true;
    }
    if ((rc = cc_start()) != 0) {
        m_Log.error("call cc_start failed %#x", rc);
        return true;
    }
    _CC_ATTR_S attr;
    std::memset(&attr, 0, sizeof attr);
    if ((rc = cc_getAttr(&attr)) != 0) {
        m_Log.error("call cc_getAttr failed %#x", rc);
        return true;
    }
    if (ntsc) {
        // The link's NTSC data types 1 to 4 (CC1 to CC4) are the library's 0 to 3.
        attr.u32NtscMode = kModeWord;
        // CC3, for example, arrives as 3 and is passed as 2.
        attr.u32DataType = static_cast<uint32_t>(dataType) - 1;
    } else {
        attr.u32DtvMode = kModeWord;
        // DTV services keep their number: service 3 is passed as 3.
        attr.u32DataType = dataType;
    }
    attr.u32Source = create.u32Source;
    if ((rc = cc_setAttr(&attr)) != 0) {
        m_Log.error("call cc_setAttr failed %#x", rc);
        return true;
    }
    m_Log.debug("Finish Reinitializing ClosedCaption");
    return false;
}

bool HisiClosedCaption::SetOverlay(OverlayCcType_e type, uint8_t dataType)
{
    if (Reinitialize(type, dataType)) {
        // Reinitialize returns only a bool, so this prints a fixed 1; the library's code is in the
        // line logged just before.
        m_Log.error("call Reinitialize failed %#x", 1);
        return false;
    }
    m_Log.debug("closed caption type = %d, data type = %d", type, dataType);
    return true;
}

// The overload fixes only the type of the data value; the type argument alone chooses between NTSC
// and DTV. The two must agree: OVERLAY_CC_DTV with CC3 would select DTV service 3.
bool HisiClosedCaption::SetOverlayCc(OverlayCcType_e type, OverlayNtscCcType_e dataType)
{
    return SetOverlay(type, static_cast<uint8_t>(dataType));
}

bool HisiClosedCaption::SetOverlayCc(OverlayCcType_e type, OverlayDtvCcType_e dataType)
{
    return SetOverlay(type, static_cast<uint8_t>(dataType));
}

bool HisiClosedCaption::SetOverlayCcState(bool on)
{
    int rc = cc_show_subtitle_enable(on ? 1 : 0);
    if (rc != 0) {
        m_Log.error("Enable Closed Caption Overlay failed: %#x.", rc);
        return false;
    }
    return true;
}

bool HisiClosedCaption::SetVbiLine21CcState(bool on)
{
    int rc = cc_send_VBI_enable(on ? 1 : 0);
    if (rc != 0) {
        m_Log.error("Enable VBI line 21 Closed Caption failed: %#x.", rc);
        return false;
    }
    return true;
}
