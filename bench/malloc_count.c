/* Counts heap allocations for bench/request_costs.sh. Preloaded into a server
 * (LD_PRELOAD), it counts every malloc, calloc, realloc and aligned allocation of the
 * process (operator new allocates through malloc) and, on the real-time signal
 * SIGRTMIN+7, appends "pid count" to the file named by MALLOC_COUNT_FILE. The difference of
 * two such lines around a measured load, divided by the requests served, is the count per
 * request. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *pointer, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static atomic_ulong allocations;
/* Copied at load: getenv is not async-signal-safe, and a server may overwrite its
 * environment (nginx writes its process titles there). */
static char count_file[4096];

void *malloc(size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **result, size_t alignment, size_t size) {
  void *pointer = memalign(alignment, size);
  if (pointer == NULL) {
    return 12; /* ENOMEM */
  }
  *result = pointer;
  return 0;
}

/* Formats an unsigned number into `out` backwards from its end; returns the first digit. */
static char *digits(unsigned long value, char *end) {
  do {
    *--end = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

/* Only async-signal-safe calls: open, write, close. */
static void report(int signal_number) {
  (void)signal_number;
  const char *path = count_file;
  if (path[0] == '\0') {
    return;
  }
  char line[64];
  char *end = line + sizeof line;
  *--end = '\n';
  char *start = digits(atomic_load(&allocations), end);
  *--start = ' ';
  start = digits((unsigned long)getpid(), start);
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, start, (size_t)(line + sizeof line - start));
    close(fd);
  }
}

__attribute__((constructor)) static void install(void) {
  const char *path = getenv("MALLOC_COUNT_FILE");
  if (path != NULL && strlen(path) < sizeof count_file) {
    strcpy(count_file, path);
  }
  struct sigaction action = {0};
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGRTMIN + 7, &action, NULL);
}
