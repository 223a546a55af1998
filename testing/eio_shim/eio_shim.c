/* LD_PRELOAD shim: read() on the file named by ZQ_EIO_PATH fails with EIO
 * when the bytes asked for cover one of the 512-byte sectors listed in
 * ZQ_EIO_SECTORS (comma-separated sector numbers, at most 64). Every other
 * read goes to the C library. For tests only. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static ssize_t (*real_read)(int, void*, size_t);
static int loaded;
static dev_t bad_dev;
static ino_t bad_ino;
static long long sectors[64];
static int nsectors;

static void load(void) {
  loaded = 1;
  real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* path = getenv("ZQ_EIO_PATH");
  const char* list = getenv("ZQ_EIO_SECTORS");
  struct stat st;
  if (path == NULL || list == NULL || stat(path, &st) != 0) return;
  bad_dev = st.st_dev;
  bad_ino = st.st_ino;
  while (*list && nsectors < 64) {
    char* end;
    sectors[nsectors++] = strtoll(list, &end, 10);
    if (*end != ',') break;
    list = end + 1;
  }
}

ssize_t read(int fd, void* buf, size_t count) {
  if (!loaded) load();
  struct stat st;
  if (nsectors > 0 && count > 0 && fstat(fd, &st) == 0 && st.st_dev == bad_dev &&
      st.st_ino == bad_ino) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0) {
      for (int i = 0; i < nsectors; i++) {
        long long s = sectors[i] * 512;
        if (s < at + (off_t)count && s + 512 > at) {
          errno = EIO;
          return -1;
        }
      }
    }
  }
  return real_read(fd, buf, count);
}
