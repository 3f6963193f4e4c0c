/* The imaging library: every public header of lumora. */
#ifndef LUMORA_LUMORA_H
#define LUMORA_LUMORA_H

#include "lumora/bitmap.h"
#include "lumora/color.h"
#include "lumora/colormode.h"
#include "lumora/colorspace.h"
#include "lumora/compose.h"
#include "lumora/draw.h"
#include "lumora/filter.h"
#include "lumora/font.h"
#include "lumora/format.h"
#include "lumora/linear.h"
#include "lumora/load.h"
#include "lumora/memory.h"
#include "lumora/metadata.h"
#include "lumora/options.h"
#include "lumora/palette.h"
#include "lumora/pixels.h"
#include "lumora/qrcode.h"
#include "lumora/rect.h"
#include "lumora/region.h"
#include "lumora/resample.h"
#include "lumora/scale.h"
#include "lumora/shader.h"
#include "lumora/tensor.h"
#include "lumora/transfer.h"
#include "lumora/transformer.h"

#endif
