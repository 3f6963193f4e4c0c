/* Thin wrappers around file-descriptor calls: interrupted calls are retried, every failure is -1
   with errno from the failing call, and a line reader hands out pieces of the caller's buffer. */
#ifndef ZYNSAL_FD_H
#define ZYNSAL_FD_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Open flags of ZynFd_open (other bits are ignored). */
#define ZYN_FD_READ 0x00    /* low two bits 0 or 1: read only */
#define ZYN_FD_WRITE 0x02   /* write only */
#define ZYN_FD_RDWR 0x03    /* read and write */
#define ZYN_FD_CREATE 0x04  /* create; the third argument gives the permission bits */
#define ZYN_FD_EXCL 0x08    /* exclusive, only with ZYN_FD_CREATE */
#define ZYN_FD_TMPFILE 0x10 /* unnamed file in the directory the path names, only with CREATE */
#define ZYN_FD_APPEND 0x20
#define ZYN_FD_TRUNC 0x40

/* Permission bits of ZynFd_open (read only with ZYN_FD_CREATE). */
#define ZYN_FD_OWNER_READ 0x001
#define ZYN_FD_OWNER_WRITE 0x002
#define ZYN_FD_OWNER_EXEC 0x004
#define ZYN_FD_GROUP_READ 0x008
#define ZYN_FD_GROUP_WRITE 0x010
#define ZYN_FD_GROUP_EXEC 0x020
#define ZYN_FD_OTHER_READ 0x040
#define ZYN_FD_OTHER_WRITE 0x080
#define ZYN_FD_OTHER_EXEC 0x100

/* One piece of a line: (piece, piece length without the break, break or null, break length 0-2,
   bytes of this line handed over before, complete flag, bytes consumed before this piece,
   line number from 1, data). The piece points into the reader's buffer. */
typedef void (*ZynFdLineCallback)(const char *piece, int length, const char *lineBreak,
                                  int breakLength, int64_t offsetInLine, int complete,
                                  int64_t total, int64_t lineNumber, void *data);

/* 1 when fd is not negative and the kernel does not call it a bad descriptor, else 0. */
int ZynFd_isValid(int fd);
/* 1 when fd is a terminal (and not a FIFO), else 0. */
int ZynFd_isTerminal(int fd);
/* -1 for a negative fd, else 0. */
int ZynFd_check(int fd);
/* Opens path with the ZYN_FD_* flags; the permission bits (unsigned int) follow when
   ZYN_FD_CREATE is set. The new descriptor, or -1 (also, without a call, for a null or empty
   path). */
int ZynFd_open(const char *path, int flags, ...);
/* Bytes read by one read (0 at end of data) or -1; 0 for size <= 0; -1 for a negative fd. A null
   buffer reads at most 16 bytes and discards them. EINTR is retried; EAGAIN waits in poll. */
int ZynFd_read(int fd, void *buffer, int size);
/* Bytes written by one write, or -1. EINTR is retried; EAGAIN waits in poll. */
int ZynFd_write(int fd, const void *data, int length);
/* Reads until length bytes, end of data or a failure: the bytes read, or -1 when a failure came
   before any byte. A null buffer skips bytes. -1 for a negative fd. */
int ZynFd_readFully(int fd, void *buffer, int length);
/* Writes all bytes: the bytes written (fewer after a failure), -1 when a failure came before any
   byte, for a negative fd or null data; 0 for length <= 0. */
int ZynFd_writeFully(int fd, const void *data, int length);
/* The new offset, or -1. */
int64_t ZynFd_seek(int fd, int64_t offset, int whence);
/* fdatasync: 0 or -1 (also for a negative fd). */
int ZynFd_sync(int fd);
/* Closes once (EINTR is not retried: the descriptor is gone either way); 0 or -1. */
int ZynFd_close(int fd);
/* A non-blocking pipe; 0 with both ends stored, or -1 with both outputs -1 and nothing left open.
   Either output may be null (that end is then closed). */
int ZynFd_pipe(int *readEnd, int *writeEnd);
/* Reads fd to its end, handing every line (or piece of a line longer than the buffer) to the
   callback; CR, LF, CR LF and LF CR end a line. Every line ends with one complete piece (an
   empty one when the data ends right after an incomplete piece). A null buffer or a size below 2
   uses 2 bytes of its own. Returns the bytes consumed, as int. */
int ZynFd_readLines(int fd, char *buffer, uint64_t size, ZynFdLineCallback callback, void *data);
/* ZynFd_readLines with a 2048-byte buffer on the stack. */
int ZynFd_forEachLine(int fd, ZynFdLineCallback callback, void *data);
/* I/O start-up hook; nothing to do on Linux. Returns null. */
void *ZynFd_startup(void);

ZYN_END_DECLS

#endif
