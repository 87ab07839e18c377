/* A stand-in for a bundled program. `--update-probe` follows the file
 * "probe-mode" beside it (ok, wrong, fail, hang, break); a normal run appends
 * its arguments, parent and start time to "launch.log" beside it. The
 * version it reports is the text of "fake-version" beside it. */
#define _GNU_SOURCE
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void beside(char* out, const char* name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n < 0 ? 0 : n] = '\0';
  snprintf(out, PATH_MAX, "%s/%s", dirname(self), name);
}

static void read_text(const char* name, char* out, size_t size, const char* fallback) {
  char path[PATH_MAX];
  beside(path, name);
  FILE* f = fopen(path, "r");
  snprintf(out, size, "%s", fallback);
  if (!f) return;
  if (fgets(out, (int)size, f)) out[strcspn(out, "\r\n")] = '\0';
  fclose(f);
}

int main(int argc, char** argv) {
  char version[64], mode[32];
  read_text("fake-version", version, sizeof version, "0.0.0");
  if (argc == 2 && strcmp(argv[1], "--update-probe") == 0) {
    read_text("probe-mode", mode, sizeof mode, "ok");
    if (strcmp(mode, "hang") == 0) sleep(60);
    if (strcmp(mode, "fail") == 0) return 1;
    printf("{\"name\":\"brindlemoor-capture\",\"version\":\"%s\"}\n",
           strcmp(mode, "wrong") == 0 ? "0.1.9" : version);
    if (strcmp(mode, "break") == 0) {
      /* Passes the probe, then can no longer be started. */
      char self[PATH_MAX];
      beside(self, "brindlemoor-capture");
      chmod(self, 0644);
    }
    return 0;
  }
  char log[PATH_MAX];
  beside(log, "launch.log");
  FILE* f = fopen(log, "a");
  if (!f) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  fprintf(f, "{\"version\":\"%s\",\"ppid\":%d,\"ms\":%lld,\"args\":[", version, (int)getppid(),
          (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
  for (int i = 1; i < argc; ++i) fprintf(f, "%s\"%s\"", i > 1 ? "," : "", argv[i]);
  fprintf(f, "]}\n");
  fclose(f);
  return 0;
}
