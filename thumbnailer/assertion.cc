#include "thumbnailer/assertion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void thumbAssertFailed(const char* file, int line, const char* expression) {
  // The stem: the file name without its folders and its extension.
  const char* name = strrchr(file, '/');
  name = name ? name + 1 : file;
  const char* dot = strchr(name, '.');
  int stemLength = dot ? static_cast<int>(dot - name) : static_cast<int>(strlen(name));
  fprintf(stderr, "%.*s(%d): assertion failed: %s\n", stemLength, name, line, expression);
  fflush(stderr);
  abort();
}
