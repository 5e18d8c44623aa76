// The document layer under the server, where a test can see into the request queue.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/tests/scratch_dir.h"
#include "thumbnailer/alien-context.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/document.h"
#include "thumbnailer/request-queue.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"

namespace thumbtest {
namespace {

// Each test starts with the fake kit's journal and start action reset and a processed context key;
// teardown checks that no kit instance outlives the test.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakekit::reset();
    // The key has to be processed before open() runs, because createDocument receives settings_
    // with this key in it.
    ASSERT_EQ(processContextKey(&settings_.contextKey), 0);
  }
  void TearDown() override {
    // The document is destroyed before the live-instance check, which expects every kit instance
    // the test started to be shut down by then.
    if (document_) destroyDocument(document_.get());
    document_.reset();
    EXPECT_EQ(fakekit::liveInstances(), 0);
  }

  // Writes the script as the document file, creates the document with onLoad reporting into
  // loaded_, and blocks until the load result arrives; document_ owns the returned pointer.
  alienContext* open(const std::string& script) {
    scratch_.writeFile("doc.fake", script);
    std::string path = scratch_.path() + "/doc.fake";
    EXPECT_EQ(createDocument(settings_, path.c_str(), 0, Completions::onLoad, &loaded_, &document_), Thumb_Ok);
    EXPECT_EQ(loaded_.waitLoad(), Thumb_Ok);
    return document_.get();
  }

  // Waits until a request of that type waits in the document's queue.
  static void waitUntilQueued(alienContext* ac, uint32_t type) {
    while (!hasQueuedRequestOfType(ac, type)) std::this_thread::yield();
  }

  DocumentSettings settings_;
  platform::testing_support::ScratchDir scratch_;
  Completions loaded_;
  std::shared_ptr<alienContext> document_;
};

TEST_F(DocumentTest, APageSizeQueuedWhenTheKitFailsIsClosed) {
  alienContext* ac = open("pages 3\nrender 0 hold fail");
  Completions page;
  ThumbConversion c;
  std::string out = scratch_.path() + "/out";
  c.destination = out.c_str();
  c.dpi = 72;
  c.completion = Completions::onPage;
  c.completionData = &page;
  ASSERT_EQ(documentConvert(ac, c), Thumb_Ok);
  // Waiting for the kit to receive render 0 ensures the size request is made while the render is
  // in the kit, so it queues behind it.
  fakekit::waitForEntry("render 0");
  // documentPageDimension blocks until its request finishes, so it runs on another thread while
  // this one drives the kit.
  auto size = std::async(std::launch::async, [ac] {
    uint32_t width = 0, height = 0;
    return documentPageDimension(ac, 1, 72, &width, &height);
  });
  // The release comes only once the size request sits in the queue, so the kit's failure happens
  // while the size request is still waiting.
  waitUntilQueued(ac, REQUEST_PAGE_SIZE);
  fakekit::release();
  EXPECT_EQ(page.waitFinals()[0].result, Thumb_Failed);
  EXPECT_EQ(size.get(), Thumb_Closed);
  // No "size" entry in the journal shows that the queued request was closed without ever reaching
  // the kit.
  EXPECT_TRUE(fakekit::journalOf("size").empty());
}

TEST_F(DocumentTest, DestroyingWithoutAServerEndsTheWorker) {
  alienContext* ac = open("pages 2");
  // document_ still holds the context, so ac stays a valid pointer for the calls after the
  // destroy.
  EXPECT_EQ(destroyDocument(ac), Thumb_Ok);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(documentPageDimension(ac, 0, 72, &width, &height), Thumb_Closed);
  EXPECT_EQ(destroyDocument(nullptr), Thumb_BadHandle);
}

}  // namespace
}  // namespace thumbtest
