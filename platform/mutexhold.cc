// mutexhold NAME: creates the named mutex NAME, takes it and holds it. It prints "held"
// once it owns the mutex; a line on its standard input releases it (it prints "released"
// and keeps its handle, so the name stays, until the input ends); the end of its input
// releases it and exits. Killed, it leaves the mutex abandoned, as a crashed starter would.
#include <cstdio>
#include <cstring>

#include "platform/last_error.h"
#include "platform/named_mutex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mutexhold NAME\n");
    return 2;
  }
  auto mutex = platform::NamedMutex::create(argv[1]);
  if (!mutex) {
    fprintf(stderr, "mutexhold: cannot create %s: error %u\n", argv[1], platform::lastError());
    return 1;
  }
  auto result = mutex->wait(platform::NamedMutex::kInfinite);
  if (result == platform::NamedMutex::WaitResult::kFailed) {
    fprintf(stderr, "mutexhold: cannot take %s: error %u\n", argv[1], platform::lastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);

  char line[256];
  bool gotLine = fgets(line, sizeof line, stdin) != nullptr;
  mutex->release();
  printf("released\n");
  fflush(stdout);
  while (gotLine && fgets(line, sizeof line, stdin) != nullptr) {
  }
  return 0;
}
