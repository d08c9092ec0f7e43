#pragma once
// The region folder gathered: Region.h tells its story (one segmented region
// as a value record), RegionP.h adds a phagocyte's fungal interactions,
// Calcs.h the statistics helpers and PixelSet.h constant-time membership of
// pixel positions. Region.h, RegionP.h and Calcs.h are installed headers that
// must compile with the installed set alone, so none of them includes the
// folder; this header does.

#include "region/Calcs.h"
#include "region/PixelSet.h"
#include "region/Region.h"
#include "region/RegionP.h"
