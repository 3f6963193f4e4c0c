/* The local network address: the IPv4 address the default route would use, and a list of the
   machine's interfaces. */
#ifndef ZYNSAL_NET_H
#define ZYNSAL_NET_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynsalNet ZynsalNet;

/* Class "ZynsalNet": registerClass, class, alloc, retain, recycle, release, isInstance,
   isShared, new. */
ZYN_CLASS_DECLARE(ZynsalNet)
ZYN_CLASS_DECLARE_NEW(ZynsalNet)
/* The process-wide object (borrowed, lives until exit), or null. */
ZynsalNet *ZynsalNet_shared(void);
/* The network start-up, once (nothing to do on Linux); 0. */
int ZynsalNet_startup(void);
/* Writes the local IPv4 address in dotted form into buffer (cut to size - 1 bytes and
   terminated), or an empty text when it cannot be found (the reason goes to standard error);
   0, -1 for a null object. */
int ZynsalNet_localIPv4(ZynsalNet *net, char *buffer, int32_t size);
/* Prints each IPv4 and IPv6 interface address to standard output; 0, or -1 when the interface
   list cannot be read. */
int ZynsalNet_printInterfaces(ZynsalNet *net);

ZYN_END_DECLS

#endif
