#include "server/geoip.h"

void GeoIPLoad() {}
