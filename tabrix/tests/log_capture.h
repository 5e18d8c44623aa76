// LogCapture: points the server log at a temporary file for as long as it lives and reads
// back what was written. For tests on one thread.
#pragma once

#include <cstdio>
#include <string>

#include "tabrix/settings.h"

class LogCapture {
 public:
  LogCapture() : file_(tmpfile()), saved_(logFile), savedThreshold_(logThreshold) {
    logFile = file_;
    logThreshold = 1;
  }
  ~LogCapture() {
    logFile = saved_;
    logThreshold = savedThreshold_;
    fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    fflush(file_);
    rewind(file_);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }
  bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

 private:
  FILE* file_;
  FILE* saved_;
  int32_t savedThreshold_;
};
