// Test helpers for the thumbnailer's core: a recorder of completions that tests wait on,
// and a fixture with a running server, the fake kit reset and a scratch folder for
// documents and page files.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tests/scratch_dir.h"
#include "thumbnailer/thumbnailer-main.h"

namespace thumbtest {

struct PageDone {
  int32_t result;
  uint32_t page;
  std::string fileName;  // empty: none given
  int final;
};

// Records the completions of one load and one or more conversions; its callbacks may run
// on any thread, and a test waits for what it expects.
class Completions {
 public:
  static void onLoad(alienContext* ac, void* data, int32_t result, const char* mime);
  static void onPage(alienContext* ac, void* data, int32_t result, uint32_t page, const char* fileName, int final);

  // Waits for the load's completion and answers its result.
  int32_t waitLoad();
  // Waits until count conversions have had their final completion; answers every page
  // completion so far.
  std::vector<PageDone> waitFinals(size_t count = 1);
  // The completions so far.
  std::vector<PageDone> pages();
  std::vector<int32_t> loads();
  std::string mime();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> loads_;
  std::string mime_;
  std::vector<PageDone> pages_;
  size_t finals_ = 0;
};

// A server with 4 slots and the fake kit reset; closes everything at the end and checks
// that no kit instance was left running.
class ThumbnailerTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSlots = 4;

  void SetUp() override;
  void TearDown() override;

  // Writes a document (a fake kit script) into the scratch folder; answers its path.
  std::string document(const std::string& name, const std::string& script);
  // The path of a name in the scratch folder.
  std::string path(const std::string& name) const;

  // Opens the document at path, its load completing into done; fails the test unless
  // the open succeeded.
  ThumbHandle open(const std::string& path, Completions* done, uint64_t loadTimeoutMs = 0);
  // Opens a document and waits for its load; fails the test unless it loaded.
  ThumbHandle load(const std::string& script, const std::string& name = "doc.fake");
  // Starts a conversion whose completions go to done; answers Thumbnailer_convert's result.
  int32_t convert(ThumbHandle handle, uint32_t start, uint32_t end, const std::string& destination,
                  Completions* done, uint64_t pageTimeoutMs = 0, uint64_t totalTimeoutMs = 0,
                  uint32_t dpi = 96);

  platform::testing_support::ScratchDir scratch_;
  std::vector<Completions*> loadsInFlight_;
};

// The contents of a file; empty when it is missing.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace thumbtest
