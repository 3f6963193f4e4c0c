// The local address look-up: a UDP socket "connected" to a private address lets the kernel pick
// the route and the local address without sending anything.
#include "zynsal/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zynsal/lock.h"

// Finds the local IPv4 address the host would use for outgoing traffic, and prints the addresses
// of its interfaces to standard output. The look-up runs the one-time startup, then builds the
// text locally and copies it to the caller's buffer at the end. The object holds nothing the
// look-ups read, so the shared instance and a fresh one give the same answers.
struct ZynsalNet {
  int32_t reserved;
};

namespace {

void *netInit(void *object, int32_t) {
  static_cast<ZynsalNet *>(object)->reserved = 0;
  return object;
}

ZynOnce gSharedOnce = ZYN_ONCE_INIT;
ZynOnce gStartupOnce = ZYN_ONCE_INIT;
ZynsalNet *gShared = nullptr;

void makeShared() { gShared = static_cast<ZynsalNet *>(ZynsalNet_alloc()); }
void startupHook() {}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynsalNet, "ZynsalNet", sizeof(ZynsalNet), netInit, nullptr, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynsalNet)

ZynsalNet *ZynsalNet_shared(void) {
  // Runs makeShared once for the process; if that allocation fails, later calls return null as
  // well, without another try.
  ZynThread_once(&gSharedOnce, makeShared);
  return gShared;
}

int ZynsalNet_startup(void) {
  ZynThread_once(&gStartupOnce, startupHook);
  return 0;
}

int ZynsalNet_localIPv4(ZynsalNet *net, char *buffer, int32_t size) {
  if (net == nullptr) return -1;
  ZynsalNet_startup();
  // Stays empty when a step below fails. The function still returns 0 then, so callers must test
  // the text, not the result.
  char text[64] = "";
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fputs("failed to create DGRAM socket\n", stderr);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(256);
    if (inet_pton(AF_INET, "10.254.254.254", &target.sin_addr) != 1) {
      fputs("inet_pton failed\n", stderr);
    } else {
      int rc = connect(fd, reinterpret_cast<struct sockaddr *>(&target), sizeof target);
      if (rc != 0) {
        fprintf(stderr, "connect failed (code %d)\n", rc);
      } else {
        struct sockaddr_in local = {};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
          fputs("getsockname failed\n", stderr);
        else if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr)
          text[0] = '\0';
      }
    }
    close(fd);
  }
  if (buffer != nullptr && size > 0) {
    size_t n = strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return 0;
}

int ZynsalNet_printInterfaces(ZynsalNet *) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    printf("getifaddrs call failed\n");
    return -1;
  }
  for (struct ifaddrs *at = list; at != nullptr; at = at->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null pointer here.
    if (at->ifa_addr == nullptr) continue;
    int family = at->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char host[NI_MAXHOST] = "";
    socklen_t length = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    // The numeric flag gives the address itself, with no name look-up.
    if (getnameinfo(at->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      host[0] = '\0';
    printf("%s\t", at->ifa_name);
    printf("%s\t", family == AF_INET ? "IPv4" : "IPv6");
    printf("\t%s\n", host);
  }
  freeifaddrs(list);
  return 0;
}

}  // extern "C"
