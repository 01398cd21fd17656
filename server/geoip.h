// The GeoIP reader: the country, region and city databases of the "config"
// folder under the working folder.
#pragma once

// Opens the first GeoIP database found; none is read yet, so no page shows
// GeoIP reports.
void GeoIPLoad();
