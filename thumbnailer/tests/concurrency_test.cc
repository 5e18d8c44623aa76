// Several documents at once, each driven from its own thread, for the sanitizers to judge.
#include <gtest/gtest.h>

#include <future>

#include "platform/tests/scratch_dir.h"
#include "thumbnailer/folioshot-calls.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"

namespace thumbtest {
namespace {

constexpr int kDocuments = 4;
constexpr int kPages = 12;

class ManyDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    fakekit::reset();
    ASSERT_EQ(folioshot_init(kDocuments, nullptr), Thumb_Ok);
    for (int i = 0; i < kDocuments; ++i) {
      // Every fake document has twelve pages. The test below expects page 5's file to read as an
      // empty string and every other page to match pageImage.
      scratch_.writeFile(name(i), "pages " + std::to_string(kPages) + "\nrender 5 error 0x10004");
    }
  }
  void TearDown() override {
    folioshot_shutdown();
    // After shutdown, every fake kit instance must have been released.
    EXPECT_EQ(fakekit::liveInstances(), 0);
  }

  static std::string name(int i) { return "doc" + std::to_string(i) + ".fake"; }
  std::string path(const std::string& name) const { return scratch_.path() + "/" + name; }

  platform::testing_support::ScratchDir scratch_;
};

TEST_F(ManyDocuments, ConvertAtOnce) {
  std::vector<std::future<void>> runs;
  for (int i = 0; i < kDocuments; ++i) {
    // Each document runs on its own thread. A failing ASSERT inside the lambda returns from that
    // lambda only.
    runs.push_back(std::async(std::launch::async, [this, i] {
      ThumbHandle handle = 0;
      ASSERT_EQ(folioshot_load(path(name(i)).c_str(), &handle, 0), Thumb_Ok);
      int32_t width = 0, height = 0;
      // Document i asks for page i, so pages 0 to 3 are queried, all within the twelve.
      EXPECT_EQ(folioshot_pageDimension(handle, i, 100, &width, &height), Thumb_Ok);
      std::string out = path("out" + std::to_string(i));
      // The files are read right after this call returns, so the test relies on convert returning
      // only once every page is written.
      EXPECT_EQ(folioshot_convert(handle, 100, 0, -1, out.c_str(), 0, 0), Thumb_Ok);
      for (int page = 0; page < kPages; ++page) {
        char file[32];
        // This spells the same name pageFileName builds for the png format.
        snprintf(file, sizeof file, "/page-%04d.png", page);
        EXPECT_EQ(readFile(out + file), page == 5 ? "" : fakekit::pageImage(page, 100)) << out << file;
      }
      EXPECT_EQ(folioshot_close(handle), Thumb_Ok);
    }));
  }
  // get() waits for every thread and rethrows anything a thread threw, before TearDown shuts the
  // library down.
  for (auto& run : runs) run.get();
}

TEST_F(ManyDocuments, CloseWhileOthersConvert) {
  std::vector<ThumbHandle> handles(kDocuments);
  // The loads run one after another on this thread, and only the conversions run in parallel.
  for (int i = 0; i < kDocuments; ++i) ASSERT_EQ(folioshot_load(path(name(i)).c_str(), &handles[i], 0), Thumb_Ok);
  std::vector<std::future<int32_t>> conversions;
  for (int i = 0; i < kDocuments; ++i) {
    // handles is never resized after this, so the captured reference stays valid until every get()
    // below returns.
    conversions.push_back(std::async(std::launch::async, [this, &handles, i] {
      return folioshot_convert(handles[i], 50, 0, -1, path("out" + std::to_string(i)).c_str(), 0, 0);
    }));
  }
  // Half the documents close while their conversions may still run.
  std::vector<std::future<int32_t>> closes;
  // Documents 0 and 2 are closed while 1 and 3 run undisturbed.
  for (int i = 0; i < kDocuments; i += 2) {
    closes.push_back(std::async(std::launch::async, [&handles, i] { return folioshot_close(handles[i]); }));
  }
  for (auto& close : closes) EXPECT_EQ(close.get(), Thumb_Ok);
  for (int i = 0; i < kDocuments; ++i) {
    int32_t result = conversions[i].get();
    // Odd documents are never closed, so their conversions must finish normally.
    if (i % 2) {
      EXPECT_EQ(result, Thumb_Ok);
    } else {
      // The conversion may finish before the close, be ended by it, or start after the handle is
      // gone.
      EXPECT_TRUE(result == Thumb_Ok || result == Thumb_Closed || result == Thumb_BadHandle) << result;
    }
  }
}

}  // namespace
}  // namespace thumbtest
