/* Every public header of the system layer must stay plain C: this file only has to compile. */
#include "zynsal/zynsal.h"
