// The keyboard output reaching up into the settings file for its keys.
#include "settings/settings.h"
