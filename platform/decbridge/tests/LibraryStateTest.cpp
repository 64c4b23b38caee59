// The library's calls out of order, with unknown codes and handles, and the state the
// outputs keep in the status file.
#include <cstring>

#include "LibraryFixture.h"

namespace {

// Static storage starts these four as zeros, so the init and open calls below get attributes of
// all zeros.
AV_INIT_ATTR_S avAttr;
VOUT_INIT_ATTR_S voutAttr;
VOUT_CHANNEL_ATTR_S channelAttr;
AOUT_INIT_ATTR_S aoutAttr;
const AV_CREATE_ATTR_S kCreate = {AV_SOURCE_NETWORK_TS, 0};

// Climbs from system to av module to player and back down, also making calls that are not yet, or
// no longer, allowed. The code tells why: DB_ERR_NOT_INIT for a module that is not up,
// DB_ERR_STATE for a repeated init or an early deinit, DB_ERR_INVALID_HANDLE for a player that
// does not exist.
TEST_F(LibraryTest, CallsOutOfOrderAnswerACode) {
  uint32_t player = 0;
  EXPECT_EQ(av_init(&avAttr), DB_ERR_NOT_INIT);  // before system_init
  EXPECT_EQ(system_deinit(), DB_ERR_NOT_INIT);
  ASSERT_EQ(system_init(), 0);
  EXPECT_EQ(system_init(), DB_ERR_STATE);
  EXPECT_EQ(av_create(&player, &kCreate), DB_ERR_NOT_INIT);
  // The handle names no player either, yet the answer is DB_ERR_NOT_INIT: the module is checked
  // before the handle.
  EXPECT_EQ(av_stop(0x10000001), DB_ERR_NOT_INIT);
  ASSERT_EQ(av_init(&avAttr), 0);
  EXPECT_EQ(av_init(&avAttr), DB_ERR_STATE);
  const AV_CREATE_ATTR_S wrong = {3, 0};
  EXPECT_EQ(av_create(&player, &wrong), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(av_create(nullptr, &kCreate), DB_ERR_INVALID_PARAM);
  ASSERT_EQ(av_create(&player, &kCreate), 0);
  EXPECT_NE(player, 0u);
  for (uint32_t bad : {0u, player + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(av_start_video(bad), DB_ERR_INVALID_HANDLE) << bad;
    EXPECT_EQ(av_destory(bad), DB_ERR_INVALID_HANDLE) << bad;
  }
  AV_STATUS_INFO_S status;
  EXPECT_EQ(av_get_status_info(player, nullptr), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(av_get_status_info(player, &status), 0);
  EXPECT_EQ(av_deinit(), DB_ERR_STATE);  // a player is still there
  // The search takes no player handle; with no datagram received yet it has no program to give.
  AV_SETTING_S search;
  EXPECT_EQ(av_search_progInfo(&search), DB_ERR_NO_DATA);
  EXPECT_EQ(av_destory(player), 0);
  EXPECT_EQ(av_destory(player), DB_ERR_INVALID_HANDLE);
  EXPECT_EQ(av_deinit(), 0);
  EXPECT_EQ(av_deinit(), DB_ERR_NOT_INIT);

  // Event configuration: only the frame event, and a callback when enabled.
  ASSERT_EQ(av_init(&avAttr), 0);
  ASSERT_EQ(av_create(&player, &kCreate), 0);
  AV_EVENT_CONFIG_S other = {1, nullptr, 1};
  EXPECT_EQ(av_set_event_config(player, &other), DB_ERR_INVALID_PARAM);
  AV_EVENT_CONFIG_S none = {AV_EVENT_NEW_VIDEO_FRAME, nullptr, 1};
  EXPECT_EQ(av_set_event_config(player, &none), DB_ERR_INVALID_PARAM);
  // The same null callback is accepted once the event is turned off.
  none.u32Enable = 0;
  EXPECT_EQ(av_set_event_config(player, &none), 0);
  for (int size : {0, -1})
    EXPECT_EQ(av_set_udp_buffer_size(player, size), DB_ERR_INVALID_PARAM);
  // Too small a size is refused, but too large a one is cut to the maximum. The call takes KiB and
  // the status gives bytes, hence the shift by 10; uncapped, 1 << 30 KiB would be 2^40 bytes, more
  // than the 32-bit field holds.
  EXPECT_EQ(av_set_audio_buffer_size(player, 1 << 30), 0);  // capped
  ASSERT_EQ(av_get_status_info(player, &status), 0);
  EXPECT_EQ(status.u32DecAudBufSize, static_cast<uint32_t>(DB_AUDIO_BUFFER_MAX_KIB) << 10);
  EXPECT_EQ(av_set_udp_buffer_size(player, 1000), 0);
  ASSERT_EQ(av_get_status_info(player, &status), 0);
  EXPECT_EQ(status.u32TsThresholdSize, static_cast<uint32_t>(DB_UDP_BUFFER_MAX_MIB) << 20);
}

TEST_F(LibraryTest, TheIpInputMustBeATerminatedDottedAddressAndAPort) {
  ASSERT_EQ(system_init(), 0);
  AV_IP_INPUT_S input;
  // Fills the address with bytes other than zero; the port is then set to a good value, so only
  // the missing terminator can cause the refusal.
  std::memset(&input, 'x', sizeof input);
  input.u16Port = 1234;
  ASSERT_EQ(av_prepare(&input), DB_ERR_INVALID_PARAM);  // no terminator in 256 bytes
  // In turn: empty, three parts, a part above 255, a name, a trailing space, an IPv6 address. The
  // port stays good throughout, so the address alone decides.
  for (const char* text : {"", "227.11.22", "227.11.22.333", "host", "227.11.22.33 ", "::1"}) {
    std::memset(&input, 0, sizeof input);
    std::strcpy(input.szIpAddress, text);
    input.u16Port = 1234;
    EXPECT_EQ(av_prepare(&input), DB_ERR_INVALID_PARAM) << text;
  }
  std::strcpy(input.szIpAddress, "227.11.22.33");
  input.u16Port = 0;
  EXPECT_EQ(av_prepare(&input), DB_ERR_INVALID_PARAM);
  input.u16Port = 1234;
  // The input is judged before the module's state: av_init was not called in this test, yet the
  // bad inputs above got DB_ERR_INVALID_PARAM.
  EXPECT_EQ(av_prepare(&input), DB_ERR_NOT_INIT);  // a good input, but no player module
  EXPECT_EQ(av_prepare(nullptr), DB_ERR_INVALID_PARAM);
}

// Refused settings must leave the stored ones alone, so the status file is read after a mix of
// accepted and refused calls and has to show the last accepted values.
TEST_F(LibraryTest, OutputsKeepTheirStateAndRefuseUnknownCodes) {
  uint32_t display = 0, window = 0, output = 0, track = 0, player = 0;
  ASSERT_EQ(system_init(), 0);
  EXPECT_EQ(vout_open_channel(&display, &channelAttr), DB_ERR_NOT_INIT);
  ASSERT_EQ(vout_init(&voutAttr), 0);
  ASSERT_EQ(vout_open_channel(&display, &channelAttr), 0);
  VOUT_DISPLAY_SETTING_S d;
  ASSERT_EQ(vout_display_get(display, &d), 0);
  // Each pair has one wrong half: formats 0 and 13 with a good rate, then format 9, which is
  // VOUT_FORMAT_1080I, with three bad rate flags.
  const uint32_t refused[][2] = {{0, VOUT_RATE_50}, {13, VOUT_RATE_50}, {9, 0}, {9, 3}, {9, 0x200}};
  for (const auto& r : refused) {
    d.u32Format = r[0];
    d.u32RateFlags = r[1];
    EXPECT_EQ(vout_display_set(display, &d), DB_ERR_INVALID_PARAM) << r[0] << " " << r[1];
  }
  d.u32Format = VOUT_FORMAT_1080I;
  d.u32RateFlags = VOUT_RATE_50;
  ASSERT_EQ(vout_display_set(display, &d), 0);
  EXPECT_EQ(vout_display_set(display + 1, &d), DB_ERR_INVALID_HANDLE);
  ASSERT_EQ(vout_window_create(display, &window, nullptr), 0);
  VOUT_WINDOW_SETTING_S w;
  ASSERT_EQ(vout_window_get(window, &w), 0);
  w.u32Aspect = 3;
  EXPECT_EQ(vout_window_set(window, &w), DB_ERR_INVALID_PARAM);
  w.u32Aspect = VOUT_ASPECT_4_3;
  w.u32Mode = 4;
  EXPECT_EQ(vout_window_set(window, &w), DB_ERR_INVALID_PARAM);
  w.u32Mode = VOUT_WINDOW_MODE_FIT;
  ASSERT_EQ(vout_window_set(window, &w), 0);
  EXPECT_EQ(vout_window_close(window), DB_ERR_STATE);  // not open
  EXPECT_EQ(vout_window_open(window), 0);
  EXPECT_EQ(vout_window_open(window), 0);  // a new picture size opens it again
  // No av module is up here, but a window asked to take an unknown player answers about the
  // handle, unlike av_stop in the first test.
  EXPECT_EQ(vout_window_attach_input(window, 0, 0x10000001), DB_ERR_INVALID_HANDLE);
  EXPECT_EQ(vout_close_channel(display, 0), DB_ERR_STATE);  // its window is there

  std::map<std::string, std::string> status = Status();
  // This key holds the whole handle in hex, while the window and audio keys hold the decimal
  // number left after clearing the handle's top four bits: 0x10000001 would give 1. An absent key
  // reads as an empty string and fails the comparison.
  EXPECT_EQ(status["display." + [&] { std::ostringstream s; s << std::hex << display; return s.str(); }() + ".format"], "9");
  EXPECT_EQ(status["window." + std::to_string(window & 0x0FFFFFFF) + ".open"], "1");
  EXPECT_EQ(status["window." + std::to_string(window & 0x0FFFFFFF) + ".aspect"], "2");

  ASSERT_EQ(aout_init(&aoutAttr), 0);
  const AOUT_OPEN_ATTR_S badOpen = {1, 3};
  EXPECT_EQ(aout_open(&output, &badOpen), DB_ERR_INVALID_PARAM);
  const AOUT_OPEN_ATTR_S open = {1, -1};
  ASSERT_EQ(aout_open(&output, &open), 0);
  struct Volume {
    int device, linear, level, rc;
  };
  // With linear 0 the level is in decibels: -70 is accepted, -71 and 1 are not. Device 3 is
  // refused although 50 is a good level. The row order matters: -70 is the last level accepted for
  // device 1, so the status must still show it after the refusals that follow.
  const Volume volumes[] = {{-1, 1, 100, 0},  {1, 1, 101, DB_ERR_INVALID_PARAM}, {1, 0, -70, 0},
                            {1, 0, -71, DB_ERR_INVALID_PARAM}, {1, 0, 1, DB_ERR_INVALID_PARAM},
                            {3, 1, 50, DB_ERR_INVALID_PARAM},  {4, 1, 40, 0}};
  for (const Volume& v : volumes)
    EXPECT_EQ(aout_set_volume(output, static_cast<AOUT_DEVICE_TYPE_E>(v.device), v.linear, v.level), v.rc)
        << v.device << " " << v.level;
  EXPECT_EQ(aout_set_mute(output, AOUT_DEVICE_ANALOG, 2), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(aout_set_mute(output, AOUT_DEVICE_ANALOG, 1), 0);
  EXPECT_EQ(aout_set_digital_mode(output, AOUT_DEVICE_ANALOG, AOUT_DIGITAL_MODE_PCM), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(aout_set_digital_mode(output, AOUT_DEVICE_HDMI, static_cast<AOUT_DIGITAL_OUTPUT_MODE_E>(3)),
            DB_ERR_INVALID_PARAM);
  EXPECT_EQ(aout_set_digital_mode(output, AOUT_DEVICE_SPDIF, AOUT_DIGITAL_MODE_PASSTHROUGH), 0);
  EXPECT_EQ(aout_set_volume(0, AOUT_DEVICE_ANALOG, 1, 5), DB_ERR_INVALID_HANDLE);
  status = Status();
  std::string out = "audio." + std::to_string(output & 0x0FFFFFFF);
  EXPECT_EQ(status[out + ".device1.volume"], "-70dB");
  EXPECT_EQ(status[out + ".device1.mute"], "1");
  EXPECT_EQ(status[out + ".device4.volume"], "40");
  EXPECT_EQ(status[out + ".device2.digital"], "1");

  // Inputs attach to windows and tracks; the teardown in its order succeeds.
  ASSERT_EQ(av_init(&avAttr), 0);
  ASSERT_EQ(av_create(&player, &kCreate), 0);
  ASSERT_EQ(aout_track_create(output, &track, nullptr), 0);
  EXPECT_EQ(aout_track_attach_input(track, 0, player), 0);
  EXPECT_EQ(aout_track_attach_input(track, 0, player), DB_ERR_STATE);
  EXPECT_EQ(vout_window_attach_input(window, 0, player), 0);
  EXPECT_EQ(aout_track_destroy(track), DB_ERR_STATE);  // still attached
  EXPECT_EQ(av_stop(player), 0);
  // The order matters from here: a track must lose its input before it can be destroyed, and the
  // window must go before its channel, which vout_close_channel refused to close above while the
  // window was there.
  EXPECT_EQ(aout_track_detach_input(track, 0, player), 0);
  EXPECT_EQ(aout_track_destroy(track), 0);
  EXPECT_EQ(vout_window_close(window), 0);
  EXPECT_EQ(vout_window_detach_input(window, 0, player), 0);
  EXPECT_EQ(av_destory(player), 0);
  EXPECT_EQ(av_deinit(), 0);
  EXPECT_EQ(vout_window_destroy(display, window, 0), 0);
  EXPECT_EQ(vout_close_channel(display, 0), 0);
  EXPECT_EQ(vout_deinit(), 0);
  EXPECT_EQ(aout_close(output, 0), 0);
  EXPECT_EQ(aout_deinit(0), 0);
  EXPECT_EQ(system_deinit(), 0);
  EXPECT_EQ(Status()["vout"], "0");
}

TEST_F(LibraryTest, CaptionsFollowTheDecoderLifeCycle) {
  const CC_INIT_ATTR_S init = {2};
  const CC_CREATE_ATTR_S dtv = {CC_SOURCE_DTV}, ntsc = {CC_SOURCE_NTSC}, bad = {2};
  EXPECT_EQ(cc_init(&init), DB_ERR_NOT_INIT);  // before system_init
  ASSERT_EQ(system_init(), 0);
  EXPECT_EQ(cc_creat(&dtv), DB_ERR_NOT_INIT);
  ASSERT_EQ(cc_init(&init), 0);
  EXPECT_EQ(cc_init(&init), DB_ERR_STATE);
  EXPECT_EQ(cc_start(), DB_ERR_STATE);  // no decoder
  EXPECT_EQ(cc_creat(&bad), DB_ERR_INVALID_PARAM);
  ASSERT_EQ(cc_creat(&dtv), 0);
  EXPECT_EQ(cc_creat(&dtv), DB_ERR_STATE);
  EXPECT_EQ(cc_set_window(0, 0, 1280, 720), 0);
  // The same size fits at x 0 but not at x 1000, where its right edge is 2280: position and size
  // are judged together.
  EXPECT_EQ(cc_set_window(1000, 0, 1280, 720), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(cc_start(), 0);
  EXPECT_EQ(cc_start(), DB_ERR_STATE);
  CC_ATTR_S attr;
  ASSERT_EQ(cc_getAttr(&attr), 0);
  EXPECT_EQ(attr.u32Source, static_cast<uint32_t>(CC_SOURCE_DTV));
  attr.u32DataType = 7;  // DTV services are 1 to 6
  EXPECT_EQ(cc_setAttr(&attr), DB_ERR_INVALID_PARAM);
  attr.u32DataType = 6;
  attr.u32DtvMode = 3;
  EXPECT_EQ(cc_setAttr(&attr), 0);
  attr.u32Source = CC_SOURCE_NTSC;
  attr.u32DataType = 0;
  EXPECT_EQ(cc_setAttr(&attr), DB_ERR_INVALID_PARAM);  // the decoder is DTV's
  EXPECT_EQ(cc_destroy(), DB_ERR_STATE);              // still started
  EXPECT_EQ(cc_show_subtitle_enable(2), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(cc_show_subtitle_enable(1), 0);
  EXPECT_EQ(cc_send_VBI_enable(1), 0);
  std::map<std::string, std::string> status = Status();
  EXPECT_EQ(status["cc.decoder"], "dtv");
  EXPECT_EQ(status["cc.dataType"], "6");
  EXPECT_EQ(status["cc.overlay"], "1");

  // A mode change: stop, destroy, create for NTSC.
  EXPECT_EQ(cc_stop(), 0);
  EXPECT_EQ(cc_destroy(), 0);
  ASSERT_EQ(cc_creat(&ntsc), 0);
  EXPECT_EQ(cc_start(), 0);
  EXPECT_EQ(Status()["cc.decoder"], "ntsc");

  // The teardown's order: deinit first, then the decoder's stop and destroy.
  EXPECT_EQ(cc_deinit(), 0);
  EXPECT_EQ(cc_creat(&dtv), DB_ERR_NOT_INIT);
  EXPECT_EQ(cc_stop(), 0);
  EXPECT_EQ(cc_destroy(), 0);
  EXPECT_EQ(cc_deinit(), DB_ERR_NOT_INIT);
  EXPECT_EQ(Status()["cc.initialized"], "0");
  EXPECT_EQ(cc_init(&init), 0);
}

TEST_F(LibraryTest, PropertiesComeFromThePropertyFile) {
  char value[DB_PROPERTY_VALUE_MAX + 8];
  // The filler shows how far a call writes, and the 8 spare bytes keep the check past the maximum
  // inside the array.
  std::memset(value, 'z', sizeof value);
  ASSERT_EQ(system_get_property("sys.boot_completed", value, "0"), 0);
  EXPECT_STREQ(value, "0");  // no file yet
  Write("/data/decbridge.properties", "sys.boot_completed=1\ndecbridge.interface=10.1.2.3\nlong=" +
                                          std::string(200, 'L') + "\n");
  ASSERT_EQ(system_get_property("sys.boot_completed", value, "0"), 0);
  EXPECT_STREQ(value, "1");
  ASSERT_EQ(system_get_property("missing", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  std::memset(value, 'z', sizeof value);
  ASSERT_EQ(system_get_property("long", value, ""), 0);
  // The 200 characters are cut to the maximum less one, leaving room for the terminator.
  EXPECT_EQ(std::strlen(value), static_cast<size_t>(DB_PROPERTY_VALUE_MAX - 1));
  EXPECT_EQ(value[DB_PROPERTY_VALUE_MAX], 'z');  // nothing written past the maximum
  EXPECT_EQ(system_get_property(nullptr, value, "x"), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(system_get_property("x", nullptr, "x"), DB_ERR_INVALID_PARAM);
}

TEST_F(LibraryTest, UpgradeTakesOnlyAVersionTextAndReplacesTheVersionFileWhole) {
  const std::string installed = "version=1.0.0\nbuild=old\n";
  struct Row {
    const char* what;
    std::string content;  // "" : no file
    int rc;
  };
  // The binary row gives its length, 20, because the text holds a zero byte: 14 bytes of version
  // line and 6 more. The too large row is 14 bytes over the maximum although its version line is
  // good.
  const Row rows[] = {
      {"missing file", "", DB_ERR_IO},
      {"no version key", "build=7\nname=plover\n", DB_ERR_PACKAGE},
      {"empty version", "version=\n", DB_ERR_PACKAGE},
      {"binary bytes", std::string("version=2.0.0\n\x7f\x45\x4c\x46\x00\x01", 20), DB_ERR_PACKAGE},
      {"too large", "version=2.0.0\n" + std::string(DB_UPGRADE_PACKAGE_MAX, '#'), DB_ERR_PACKAGE},
      {"a version text", "version=2.1.0\r\nbuild=42\n", DB_SUCCESS},
  };
  unsigned requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write("/system/vendor/etc/version", installed);
    // Without this the previous row's package would still be there for a row that wants no file.
    std::filesystem::remove(root + "/cache/update.zip");
    if (!row.content.empty())
      Write("/cache/update.zip", row.content);
    EXPECT_EQ(system_upgrade("/cache/update.zip"), row.rc);
    EXPECT_EQ(Read("/system/vendor/etc/version"), row.rc == DB_SUCCESS ? row.content : installed);
    std::map<std::string, std::string> status = Status();
    // Refused requests count too, so the number is 1 for the first row and 6 for the last.
    EXPECT_EQ(status["upgrade.requests"], std::to_string(++requests));
    // Searching back from position 0 can match only at the start, so this tests a prefix. A
    // missing file is recorded with 0 bytes.
    EXPECT_EQ(status["upgrade.last"].rfind("/cache/update.zip " + std::to_string(row.content.size()) + " bytes", 0), 0u)
        << status["upgrade.last"];
  }
  EXPECT_EQ(system_upgrade("cache/update.zip"), DB_ERR_INVALID_PARAM);
  EXPECT_EQ(system_upgrade(nullptr), DB_ERR_INVALID_PARAM);
}

}  // namespace
