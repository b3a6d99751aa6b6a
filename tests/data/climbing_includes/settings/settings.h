// Allowed: the settings file holds measure's types.
#include "measure/test_setup.h"
