/* Included by each flavour source after it names its flavour: the GL headers, whose prototypes
   the binder's forwarders define, and the kit's GL back end for that flavour. */
#include <GL/gl.h>
#include <GL/glext.h>

#include "flavour.h"
#include "nanovg.h"
#include "nanovg_gl.h"
