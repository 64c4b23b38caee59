/* libit6663: our layer in place of the IT6663 HDMI splitter's driver library (one receiver
 * port RX, two transmitter ports TX1 and TX2). Six calls with C linkage; results are 0 on
 * success, -1 when the call could not be carried out (the server does not use them).
 *
 *   it6663I2cInterfaceInit("/dev/i2c-0");  it6663_InitParameter(hpd, edid);  it6663_Init();
 *   every second: IT6663_CheckChange(&status);
 *
 * RX hot-plug control: 0 off, any other value automatic. EDID modes: 0 EDID2K, 1 EDID4K,
 * 2 EDIDCopy, 3 EDIDCompose. Splitter modes of a TX port: 0 BYPASS_MODE,
 * 1 YUV_RGB_CONVERT_MODE, 2 YUV_YUV_CONVERT_MODE, 3 CALING_DOWN_MODE.
 *
 * On a PC the library simulates the chip from the file it6663/It6663SimFile.h describes.
 * Threads: any; the library serialises its calls. */
#ifndef IT6663_IT6663_H
#define IT6663_IT6663_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 14 bytes, multi-byte fields in the processor's byte order. */
typedef struct {
  uint8_t rx5v;          /* 0: non-zero while the source drives +5 V */
  uint8_t rxHpd;         /* 1: non-zero while RX hot-plug is high */
  uint16_t rxWidth;      /* 2: pixels */
  uint16_t rxHeight;     /* 4: lines */
  uint8_t rxRate;        /* 6: the number shown after the scan letter */
  uint8_t rxInterlaced;  /* 7: non-zero: interlaced */
  uint8_t tx1Hpd;        /* 8 */
  uint8_t tx1Mode;       /* 9: splitter mode */
  uint8_t tx2Hpd;        /* 10 */
  uint8_t tx2Mode;       /* 11 */
  uint8_t edidMode;      /* 12: the EDID mode applied */
  uint8_t padding;       /* 13: not interpreted */
} It6663Status_t;

int it6663I2cInterfaceInit(char* device);
int it6663_InitParameter(uint8_t hpd, uint8_t edidMode);
int it6663_Init(void);
int IT6663_SetRxHpd(uint8_t hpd);
int IT6663_ChangeEdidMode(uint8_t edidMode);
/* Services the chip and fills all 14 bytes with its current state. */
int IT6663_CheckChange(It6663Status_t* status);

#ifdef __cplusplus
}
static_assert(sizeof(It6663Status_t) == 14, "the status record is 14 bytes");
#endif

#endif
