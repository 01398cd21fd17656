// The robot name prefixes.
#pragma once

extern const char* const robots[];
extern const int kRobotCount;

// Host names of two crawlers whose agents name them after a version and a
// '.'; such a browser name becomes the host name.
extern const char* const kCrawlerHosts[2];
