// SSL on both channels of a session (OpenSSL 3).
//
// The switch is "UseSSL" of the section "Configuration Options" of
// master.ini, copied by the caller into channel.Use_ssl. A listening side
// presents the certificate and key named by "certfile" and "keyfile"; the
// connecting side presents none. The method is TLS_method (every version the
// library allows under the system's policy). Neither side verifies the
// other's certificate.
//
// SSL sockets are switched to non-blocking mode when their SSL object is
// made, so that no SSL read, write or handshake can block past its budget:
// the channel code waits with poll and retries.
//
// Process-wide state, single-threaded.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdint>

// The process's SSL context (NULL until init_ssl made one).
extern SSL_CTX* Ssl_context;

// Sets up SSL for a session in the direction (1 server, 2 client): makes a
// fresh context (the previous one is released). With channel.Use_ssl 0 that
// is all. A listening side loads "certfile" and "keyfile" (a setting that
// cannot be read turns Use_ssl off and fails) and checks that they match;
// when the control channel already has a descriptor, its SSL object is made
// in accept state. 0, or -1 on failure.
int init_ssl(int direction);

// Logs the error class of the result of an SSL read or write at level 4.
void ssl_check_status(SSL* ssl, int result);

// BIO callback installed on the read BIO of every control-channel SSL object:
// after each operation logs "write" or " read" with the data pointer, the
// length and the result at level 4. Returns the result unchanged.
long dumpstuff(BIO* bio, int operation, const char* data, size_t length, int argi, long argl,
               int result, size_t* processed);

// Reads "UseSSL" (boolean, default false) into *answer (1 on, 0 off).
// 0, or -1 when the name is NULL (nothing stored).
int isSSLEnabled(const char* name, int* answer);

// The SSL decision of a program about to connect to the host as a client:
// asks isSSLEnabled and, when that answers, sets State.Info_watch to 1 and
// channel.Use_ssl to the answer. The log lines carry proc (the caller's
// procedure name). 0, or -1 when it could not be determined (logged at
// level 0; nothing changed).
int ChooseClientSsl(const char* host, const char* proc);

// 1 when the client name is the local host or one of its aliases (prefix
// comparisons as described in the source), else 0.
int isClientLocalHostAlias(const char* client, const char* local_host);

// -1 when the version text (up to its first '-') compares lower than "5.0.1"
// as text, else 0.
int check_version(const char* version);

// Makes an SSL object on the descriptor from Ssl_context, switches the
// descriptor to non-blocking mode and, with debug_callback, installs
// dumpstuff on its read BIO. NULL on failure (logged).
SSL* SslNewOnFd(int fd, bool debug_callback);
// Frees the object after an SSL shutdown that waits for nothing. NULL is
// ignored.
void SslFree(SSL* ssl);
// Runs the accept (accept true) or connect handshake within ms milliseconds.
// 0 done, -1 failed or timed out (logged at level 1 with OpenSSL's text).
int SslHandshake(SSL* ssl, bool accept, int64_t ms);
