#include "engine/files/image_meta.h"

// Recomputed on each call, so it follows the zone currently set in TZ.
int64_t UnknownObservationTime() { return LocalCalendarTime(1971, 1, 1, 0, 0, 1); }
