#pragma once
// Image processing toolbox: free functions on OpenCV matrices in the namespace
// ImageProcessingToolbox. Structuring elements and type names, binary
// morphology and region cleanup, 3 x 3 lookup-table morphology, intensity
// operations, an adaptive Wiener filter, mask overlays and per-object pixel
// lists. Only type2str is used by the state classifier itself; the rest serves
// other programs that link this library. Where a function differs from its
// namesake in the common image-processing toolboxes, its header says so in a
// line beginning "Unlike".
//
// The namespace name ImageProcessingToolbox is fixed by the programs that link
// this library; keep it. This header includes the whole folder.

#include "toolbox/intensity.h"
#include "toolbox/lookup_morphology.h"
#include "toolbox/morphology.h"
#include "toolbox/overlay.h"
#include "toolbox/structuring_elements.h"
#include "toolbox/type2str.h"
#include "toolbox/wiener.h"
