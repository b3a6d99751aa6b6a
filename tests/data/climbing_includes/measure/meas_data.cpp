// The store reaching up into the device link that fills it.
#include "device/readout.h"
#include "measure/meas_data.h"
