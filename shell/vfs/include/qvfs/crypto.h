/* The "crypto" channel transform (AES-256 applied block by block) that reads and writes the
 * encrypted archives of the qvfs file system, and the qorn::crypto Tcl package. */
#ifndef QVFS_CRYPTO_H
#define QVFS_CRYPTO_H

#include <tcl.h>

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Round keys of the largest key size: 4 * (14 + 1) words. */
typedef struct QornAesSchedule {
  uint32_t words[60];
} QornAesSchedule;

/* Expand a key of 128, 192 or 256 bits; returns the rounds (10, 12, 14), or 0 for other sizes. */
int QornAes_setupEncrypt(QornAesSchedule *schedule, const unsigned char *key, int keyBits);
/* The same for the inverse cipher. */
int QornAes_setupDecrypt(QornAesSchedule *schedule, const unsigned char *key, int keyBits);
void QornAes_encryptBlock(const QornAesSchedule *schedule, int rounds, const unsigned char in[16],
                          unsigned char out[16]);
void QornAes_decryptBlock(const QornAesSchedule *schedule, int rounds, const unsigned char in[16],
                          unsigned char out[16]);

/* Stacks the transform on a channel: directions TCL_READABLE (decrypt), TCL_WRITABLE (encrypt)
 * or both; plainSize < 0 means no limit. The key is the password zero-padded or cut to 32 bytes.
 * Returns the transform channel or null. */
Tcl_Channel QornCrypto_stackChannel(Tcl_Interp *interp, Tcl_Channel channel, int directions,
                                    int32_t plainSize, const unsigned char *password,
                                    int passwordLength);

/* Package init (and safe init) of "qorn::crypto" 2.2: the ::qorn::crypto command. */
int QornCrypto_packageInit(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
