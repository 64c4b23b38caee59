// The caption calls: the one caption decoder's life cycle and attributes.
#include <cstring>

#include "player/LibraryState.h"

using namespace DecBridge;

namespace {

// The overlay and VBI switches: 0 or 1, once the module is up.
int SetSwitch(bool Captions::*which, int on) {
  if (on != 0 && on != 1)
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.initialized || l.cc.closing)
      return DB_ERR_NOT_INIT;
    // The member pointer picks the overlay or VBI flag, so both calls share these checks. No
    // decoder needs to exist.
    l.cc.*which = on != 0;
    return DB_SUCCESS;
  });
}

}  // namespace

extern "C" {

// Needs system_init first. A module that is still closing refuses a new init until its decoder is
// destroyed.
int cc_init(const CC_INIT_ATTR_S* attr) {
  if (attr == nullptr || attr->u32Sources == 0 || attr->u32Sources > 2)
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    if (!l.system)
      return DB_ERR_NOT_INIT;
    if (l.cc.initialized || l.cc.closing)
      return DB_ERR_STATE;
    // Starts from defaults, so no window, switch or attribute survives from an earlier session.
    l.cc = Captions();
    l.cc.initialized = true;
    return DB_SUCCESS;
  });
}

// While closing, initialized stays true and the closing flag makes a second deinit answer
// DB_ERR_NOT_INIT.
int cc_deinit(void) {
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.initialized || l.cc.closing)
      return DB_ERR_NOT_INIT;
    // With a decoder still there, the module closes once the decoder is destroyed.
    if (l.cc.created)
      l.cc.closing = true;
    else
      l.cc = Captions();
    return DB_SUCCESS;
  });
}

// Allows one decoder at a time, created stopped; its source stays fixed until it is destroyed.
int cc_creat(const CC_CREATE_ATTR_S* attr) {
  if (attr == nullptr || attr->u32Source > CC_SOURCE_DTV)
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.initialized || l.cc.closing)
      return DB_ERR_NOT_INIT;
    if (l.cc.created)
      return DB_ERR_STATE;
    l.cc.created = true;
    l.cc.started = false;
    std::memset(&l.cc.attr, 0, sizeof l.cc.attr);
    l.cc.attr.u32Source = attr->u32Source;
    // The first data type cc_setAttr accepts for each source: 1 for DTV, 0 for NTSC.
    l.cc.attr.u32DataType = attr->u32Source == CC_SOURCE_DTV ? 1 : 0;
    return DB_SUCCESS;
  });
}

// Refuses a running decoder, so cc_stop comes first. Closing is not a reason to refuse, because
// this call is what completes a pending cc_deinit.
int cc_destroy(void) {
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.created)
      return DB_ERR_STATE;
    if (l.cc.started)
      return DB_ERR_STATE;
    l.cc.created = false;
    // Carries out the postponed deinit: the whole state returns to defaults, initialized included.
    if (l.cc.closing)
      l.cc = Captions();
    return DB_SUCCESS;
  });
}

int cc_start(void) {
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.created || l.cc.closing || l.cc.started)
      return DB_ERR_STATE;
    l.cc.started = true;
    return DB_SUCCESS;
  });
}

// Works while closing too; otherwise a decoder running at cc_deinit could be neither stopped nor
// destroyed.
int cc_stop(void) {
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.started)
      return DB_ERR_STATE;
    l.cc.started = false;
    return DB_SUCCESS;
  });
}

int cc_set_window(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || x + width > 1920 || y + height > 1080)
    return DB_ERR_INVALID_PARAM;
  // The window is stored with the decoder's state and may be set before or after cc_start.
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.created || l.cc.closing)
      return DB_ERR_STATE;
    l.cc.x = x;
    l.cc.y = y;
    l.cc.width = width;
    l.cc.height = height;
    return DB_SUCCESS;
  });
}

// Still answers while closing, and as a read leaves the status file alone.
int cc_getAttr(CC_ATTR_S* attr) {
  if (attr == nullptr)
    return DB_ERR_INVALID_PARAM;
  return LockedCall(
      [&](Library& l) -> int {
        if (!l.cc.created)
          return DB_ERR_STATE;
        *attr = l.cc.attr;
        return DB_SUCCESS;
      },
      kReadOnly);
}

int cc_setAttr(const CC_ATTR_S* attr) {
  if (attr == nullptr || attr->u32Source > CC_SOURCE_DTV || attr->u32NtscMode > 3 || attr->u32DtvMode > 3)
    return DB_ERR_INVALID_PARAM;
  // NTSC takes data types 0 to 3, DTV 1 to 6: type 0 is refused for DTV and type 5 for NTSC.
  bool typeOk = attr->u32Source == CC_SOURCE_NTSC ? attr->u32DataType <= 3
                                                  : attr->u32DataType >= 1 && attr->u32DataType <= 6;
  if (!typeOk)
    return DB_ERR_INVALID_PARAM;
  return LockedCall([&](Library& l) -> int {
    if (!l.cc.created || l.cc.closing)
      return DB_ERR_STATE;
    if (attr->u32Source != l.cc.attr.u32Source)
      return DB_ERR_INVALID_PARAM;  // the decoder was created for the other source
    // Replaces all attributes at once; a refused call has changed none of them.
    l.cc.attr = *attr;
    return DB_SUCCESS;
  });
}

int cc_show_subtitle_enable(int on) { return SetSwitch(&Captions::overlay, on); }

int cc_send_VBI_enable(int on) { return SetSwitch(&Captions::vbi, on); }

}  // extern "C"
