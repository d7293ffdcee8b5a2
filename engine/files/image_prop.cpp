#include "engine/files/image_prop.h"

#include "engine/files/local_time.h"

ImageProp::ImageProp() : dateTime(UnknownObservationTime()) {}
