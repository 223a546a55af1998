// SSL context, SSL objects of the channels, handshakes and the small SSL
// helpers.
#include "protocol/ssl_layer.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/chan_config.h"
#include "protocol/chan_util.h"
#include "protocol/channel.h"
#include "protocol/chanio.h"
#include "protocol/proto_times.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"

// Keeps one process-wide SSL context and makes from it the SSL objects that sit on the channels'
// descriptors. ChooseClientSsl or another caller settles channel.Use_ssl first, because init_ssl
// reads that switch to decide whether a certificate and key are needed. SslNewOnFd depends on the
// context init_ssl leaves behind, and SslHandshake then drives the non-blocking object to
// completion by polling until a deadline. Failures come back as -1 or NULL, with OpenSSL's error
// queue drained so that one connection's errors are not taken for another's.
SSL_CTX* Ssl_context = nullptr;

namespace {

// OpenSSL's text of the oldest pending error (the queue is emptied).
std::string PendingSslError() {
  // ERR_get_error removes only the oldest entry, and the clear below drops the rest. The text is
  // therefore available once: a second call straight after reports "no OpenSSL error".
  unsigned long code = ERR_get_error();
  char text[256] = "no OpenSSL error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

// Builds the context even when SSL is off, then leaves early for the cases that need no
// certificate. Callers must go by the return value: a missing setting also clears channel.Use_ssl,
// but a certificate or key that fails to load returns -1 with the switch still on.
int init_ssl(int direction) {
  // Both statics serve only the log line; a repeated call goes through the full setup again.
  static int calls = 0;
  static int last_direction = 0;
  ++calls;
  log_printf(4, "%s:%d: init_ssl() %d dir %d lastdir %d\n", HERE, calls, direction,
             last_direction);
  last_direction = direction;

  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // A new context for every session; objects made from the old one keep
  // their own reference.
  if (Ssl_context != nullptr) SSL_CTX_free(Ssl_context);
  Ssl_context = SSL_CTX_new(TLS_method());
  if (Ssl_context == nullptr) {
    log_printf(0, "%s:%d: Failed creating the SSL context: %s\n", HERE,
               PendingSslError().c_str());
    return -1;
  }
  // A peer that closes without a close alert ends the stream like one that
  // sends it; partial writes let the send loop keep its own time limit.
  SSL_CTX_set_options(Ssl_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(Ssl_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!channel.Use_ssl) return 0;
  if (direction == DIR_CLIENT) return 0;  // the connecting side presents no certificate

  char cert[128];
  char key[128];
  if (!ChanConfigText(ENV_SECTION, "certfile", cert, sizeof cert)) {
    log_printf(4, "%s:%d: Failed getting Certificate file (%s) from %s\n", HERE, cert,
               State.Master_ini_path);
    channel.Use_ssl = 0;
    return -1;
  }
  if (!ChanConfigText(ENV_SECTION, "keyfile", key, sizeof key)) {
    log_printf(4, "%s:%d: Failed getting Key file from master.ini\n", HERE);
    channel.Use_ssl = 0;
    return -1;
  }
  log_printf(4, "%s:%d: Loading Cert\n", HERE);
  if (SSL_CTX_use_certificate_file(Ssl_context, cert, SSL_FILETYPE_PEM) != 1) {
    log_printf(4, "%s:%d: Failed loading cert\n", HERE);
    ERR_clear_error();
    return -1;
  }
  log_printf(4, "%s:%d: Loading Key\n", HERE);
  if (SSL_CTX_use_PrivateKey_file(Ssl_context, key, SSL_FILETYPE_PEM) != 1) {
    log_printf(4, "%s:%d: Failed loading priv key!!!!\n%s\n", HERE,
               PendingSslError().c_str());
    return -1;
  }
  log_printf(4, "%s:%d: Checking Key\n", HERE);
  if (SSL_CTX_check_private_key(Ssl_context) != 1) {
    log_printf(4, "%s:%d: Failed checking priv key!!!!\n%s\n", HERE,
               PendingSslError().c_str());
    return -1;
  }
  log_printf(4, "%s:%d: Creating SSL context for cntrl\n", HERE);
  // Having no control descriptor yet is a success: the context is ready, and an object can be made
  // from it later.
  if (channel.Control_fd < 0) {
    log_printf(4, "%s:%d: No valid cntl fd %d\n", HERE, channel.Control_fd);
    return 0;
  }
  log_printf(4, "%s:%d: Setting cntl fd to %d\n", HERE, channel.Control_fd);
  // The old object goes first, while its descriptor may still carry a close alert. The assignment
  // that follows replaces the freed pointer even on failure, when it becomes NULL.
  SslFree(channel.Control_ssl);
  channel.Control_ssl = SslNewOnFd(channel.Control_fd, true);
  if (channel.Control_ssl == nullptr) {
    log_printf(4, "%s:%d: FAILED!!!!\n", HERE);
    return -1;
  }
  log_printf(4, "%s:%d: Accepting SSL cntrl\n", HERE);
  // This only sets the server role. No handshake bytes move here; the handshake runs when the
  // object is next driven, for example by SslHandshake.
  SSL_set_accept_state(channel.Control_ssl);
  BIO* rbio = SSL_get_rbio(channel.Control_ssl);
  log_printf(4, "%s:%d: state=%x\n", HERE,
             static_cast<unsigned>(SSL_get_state(channel.Control_ssl)));
  log_printf(4, "%s:%d: rwstate=%x\n", HERE,
             static_cast<unsigned>(SSL_want(channel.Control_ssl)));
  log_printf(4, "%s:%d: rbio=%p\n", HERE, static_cast<void*>(rbio));
  log_printf(4, "%s:%d: rbiometh=%x\n", HERE,
             static_cast<unsigned>(rbio != nullptr ? BIO_method_type(rbio) : 0));
  return 0;
}

SSL* SslNewOnFd(int fd, bool debug_callback) {
  if (Ssl_context == nullptr) {
    log_printf(0, "%s:%d: no SSL context for descriptor %d\n", HERE, fd);
    return nullptr;
  }
  SSL* ssl = SSL_new(Ssl_context);
  if (ssl == nullptr) {
    log_printf(0, "%s:%d: SSL_new failed: %s\n", HERE, PendingSslError().c_str());
    return nullptr;
  }
  // SSL_set_fd does not hand over ownership of the descriptor, so the SSL_free calls on the
  // failure paths leave it open for the caller to close.
  if (SSL_set_fd(ssl, fd) != 1) {
    log_printf(0, "%s:%d: SSL_set_fd(%d) failed: %s\n", HERE, fd,
               PendingSslError().c_str());
    SSL_free(ssl);
    return nullptr;
  }
  // The current flags are read first so that adding O_NONBLOCK keeps the others. SslHandshake
  // needs this mode: on a blocking descriptor SSL_accept or SSL_connect could wait past the
  // deadline.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    log_printf(0, "%s:%d: fcntl failed!!!! (%s)\n", HERE, strerror(errno));
    SSL_free(ssl);
    return nullptr;
  }
  // SSL_set_fd uses a single BIO for both directions, so a callback on the read BIO sees the
  // writes as well.
  if (debug_callback) {
    BIO* rbio = SSL_get_rbio(ssl);
    if (rbio != nullptr) BIO_set_callback_ex(rbio, dumpstuff);
  }
  return ssl;
}

void SslFree(SSL* ssl) {
  if (ssl == nullptr) return;
  {
    SigpipeGuard guard;
    // OpenSSL treats a shutdown during an unfinished handshake as an error, hence the test. The
    // result is ignored, since the object is freed either way.
    if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);  // the close alert, if it can go now
  }
  // SSL_get_error looks at the thread's error queue, so an entry left by the shutdown could make a
  // later call on another object look failed.
  ERR_clear_error();
  SSL_free(ssl);
}

int SslHandshake(SSL* ssl, bool accept, int64_t ms) {
  if (ssl == nullptr) return -1;
  // The deadline is fixed once, so retries share one budget. With ms 5000 and 1200 ms already
  // spent, the next poll gets at most 3800.
  int64_t deadline = ProtoNowMs() + ms;
  int fd = SSL_get_fd(ssl);
  for (;;) {
    int r;
    {
      SigpipeGuard guard;
      // Cleared so that, after SSL_ERROR_SYSCALL, a zero errno can be told from a real system
      // error and reported as a close by the peer.
      errno = 0;
      r = accept ? SSL_accept(ssl) : SSL_connect(ssl);
    }
    if (r == 1) return 0;
    int err = SSL_get_error(ssl, r);
    // Only the two WANT results can be retried, each by waiting for its own direction. Anything
    // else leaves events at 0 and ends the handshake.
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      std::string why = PendingSslError();
      if (err == SSL_ERROR_SYSCALL)
        why = errno != 0 ? strerror(errno) : "the peer closed the connection";
      log_printf(1, "%s:%d: SSL %s handshake failed on descriptor %d: %s\n", HERE,
                 accept ? "accept" : "connect", fd, why.c_str());
      return -1;
    }
    int64_t left = deadline - ProtoNowMs();
    // A poll that returns 0 counts as a timeout only once the deadline has passed; an earlier
    // return just leads to another attempt.
    if (left <= 0 || (ChanPoll(fd, events, left) == 0 && ProtoNowMs() >= deadline)) {
      log_printf(1, "%s:%d: SSL %s handshake on descriptor %d timed out\n", HERE,
                 accept ? "accept" : "connect", fd);
      ERR_clear_error();
      return -1;
    }
  }
}

void ssl_check_status(SSL* ssl, int result) {
  if (ssl == nullptr) return;
  // Logging may change errno, so the value is put back for a caller that examines it after this
  // check.
  int saved = errno;
  const char* what = nullptr;
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_NONE:
      break;
    case SSL_ERROR_SSL:
      what = "SSL_ERROR_SSL";
      break;
    case SSL_ERROR_WANT_READ:
      what = "SSL_ERROR_WANT_READ";
      break;
    case SSL_ERROR_WANT_WRITE:
      what = "SSL_ERROR_WANT_WRITE";
      break;
    case SSL_ERROR_SYSCALL:
      what = "SSL_ERROR_SYSCALL";
      break;
    case SSL_ERROR_ZERO_RETURN:
      what = "SSL_ERROR_ZERO_RETURN";
      break;
    case SSL_ERROR_WANT_CONNECT:
      what = "SSL_ERROR_WANT_CONNECT";
      break;
    case SSL_ERROR_WANT_ACCEPT:
      what = "SSL_ERROR_WANT_ACCEPT";
      break;
    default:
      what = "unknow result";
      break;
  }
  if (what != nullptr) log_printf(4, "%s:%d: ssl_check_status(): %s\n", HERE, what);
  errno = saved;
}

long dumpstuff(BIO* /*bio*/, int operation, const char* data, size_t length, int /*argi*/,
               long /*argl*/, int result, size_t* processed) {
  // OpenSSL calls this before and after each operation, and only the second call is logged. The
  // first must return its result unchanged too, because a value of zero or less would cancel the
  // operation.
  if (operation & BIO_CB_RETURN) {
    int saved = errno;
    // On success result is only a status and the byte count is in *processed: a 5-byte read
    // arrives as result 1 with *processed 5 and is logged as 5. Failures, and calls without a
    // count, show result itself.
    long shown = (result > 0 && processed != nullptr) ? static_cast<long>(*processed) : result;
    log_printf(4, "%s:%d: %s(%p,%d)=%ld\n", HERE,
               (operation & ~BIO_CB_RETURN) == BIO_CB_WRITE ? "write" : " read",
               static_cast<const void*>(data), static_cast<int>(length), shown);
    errno = saved;
  }
  return result;
}

int isSSLEnabled(const char* name, int* answer) {
  static const char* kProc = "isSSLEnabled";
  if (name == nullptr) {
    log_printf(0, "%s:%d: %s: Client name cannot be null", HERE, kProc);
    return -1;
  }
  log_printf(3, "%s:%d: %s: Connection to/from %s", HERE, kProc, name);
  log_printf(3, "%s:%d: %s: Checking if SSL is enabled in master.ini", HERE, kProc);
  ChanBool value = ChanConfigBool(ENV_SECTION, "UseSSL");
  if (value == CHAN_BOOL_MISSING)
    log_printf(0, "%s:%d: %s: Failed to read the value of UseSSL from master.ini", HERE, kProc);
  // A missing setting is logged but counts as off, and the function still returns 0.
  int on = value == CHAN_BOOL_TRUE ? 1 : 0;
  if (on)
    log_printf(4, "%s:%d: %s: UseSSL is set in master.ini", HERE, kProc);
  else
    log_printf(4, "%s:%d: %s: UseSSL is not set in master.ini", HERE, kProc);
  if (answer != nullptr) *answer = on;
  return 0;
}

int ChooseClientSsl(const char* host, const char* proc) {
  int ssl = 0;
  // The host is only logged and checked for NULL; the answer comes from master.ini and is the same
  // for every host.
  if (isSSLEnabled(host, &ssl) != 0) {
    log_printf(0, "%s:%d: %s: Error determining if SSL is enabled.", HERE, proc);
    return -1;
  }
  log_printf(5, "%s:%d: %s: Determined if SSL is enabled. SSL is now set to %u", HERE, proc,
             static_cast<unsigned>(ssl));
  State.Info_watch = 1;
  channel.Use_ssl = ssl;
  return 0;
}

int isClientLocalHostAlias(const char* client, const char* local_host) {
  static const char* kProc = "isClientLocalHostAlias";
  if (client == nullptr || local_host == nullptr) return 0;
  log_printf(0, "%s:%d: %s: client name is %s and localhost is %s", HERE, kProc,
             client, local_host);
  bool same;
  const char* dot = strchr(client, '.');
  // With a dot, the client's short name sets the compared length: "db1.example.com" against
  // "db1.lan" compares the three characters "db1" and matches. Without one, the length of
  // local_host sets it.
  if (dot != nullptr) {
    std::string alias(client, static_cast<size_t>(dot - client));
    log_printf(5, "%s:%d: %s length is %d", HERE, client, static_cast<int>(alias.size()));
    log_printf(5, "%s:%d: aliasName = %s", HERE, alias.c_str());
    same = strncmp(alias.c_str(), local_host, alias.size()) == 0;
  } else {
    same = strncmp(client, local_host, strlen(local_host)) == 0;
  }
  if (same) {
    log_printf(5, "%s:%d: %s: client name and localhost are same", HERE, kProc);
    return 1;
  }
  // The result lies in storage owned by the resolver, so it is not freed. A failed lookup gives
  // NULL and the answer 0. Aliases are compared with the full client name, not the shortened one.
  hostent* host = gethostbyname(local_host);
  if (host != nullptr && host->h_aliases != nullptr) {
    for (char** alias = host->h_aliases; *alias != nullptr; ++alias) {
      log_printf(4, "%s:%d: %s: alias is %s", HERE, kProc, *alias);
      if (strncmp(client, *alias, strlen(*alias)) == 0) {
        log_printf(5, "%s:%d: %s: alias matches", HERE, kProc);
        return 1;
      }
    }
  }
  return 0;
}

// For "5.0.1-7" the head is "5.0.1", which compares equal and gives 0; "5.0" is a shorter prefix,
// sorts lower and gives -1. NULL also gives -1.
int check_version(const char* version) {
  if (version == nullptr) return -1;
  const char* dash = strchr(version, '-');
  std::string head = dash != nullptr ? std::string(version, static_cast<size_t>(dash - version))
                                     : std::string(version);
  return head.compare("5.0.1") < 0 ? -1 : 0;
}
