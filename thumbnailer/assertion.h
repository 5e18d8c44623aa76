// THUMB_ASSERT: the thumbnailer's assertions. A failed one writes the source stem, the
// line and the expression to standard error and aborts the process, in every build: the
// checks guard against writing through a bad descriptor or a broken thread list, which
// must never go on quietly in a release build.
#pragma once

#define THUMB_ASSERT(expression) \
  ((expression) ? (void)0 : thumbAssertFailed(__FILE__, __LINE__, #expression))

// Writes "<stem>(<line>): assertion failed: <expression>" and aborts.
[[noreturn]] void thumbAssertFailed(const char* file, int line, const char* expression);
