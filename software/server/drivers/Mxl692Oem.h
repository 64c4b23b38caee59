// The integration layer the MxL692 host driver (libmxlware) calls: its MxL_EAGLE_Oem_*
// functions are declared in MxLWare_EAGLE.h; here the mutex helpers and, for tests, the
// layer's I2C descriptor.
#pragma once

#include "mxlware/MxLWare_EAGLE.h"

#include <pthread.h>

// A recursive POSIX mutex; null on failure (nothing kept).
pthread_mutex_t* linuxMutexCreate();
void linuxMutexDelete(pthread_mutex_t* mutex);

// The layer's descriptor of "/dev/i2c-0", -1 while closed; tests set it to see a failing bus.
int MxlOemI2cDescriptor();
void MxlOemSetI2cDescriptor(int fd);
