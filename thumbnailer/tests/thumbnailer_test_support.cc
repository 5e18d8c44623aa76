/*
 * Records thumbnailer completions and gives each test a fresh server. The static onLoad and onPage
 * callbacks get their Completions object through the completion data pointer. They append under
 * its mutex and notify changed_, so a test thread blocked in waitLoad or waitFinals wakes once the
 * worker has reported. The fixture resets the fake kit and starts a server in SetUp. TearDown
 * shuts the server down before deleting the recorders that load handed out. Documents are script
 * text written into the scratch folder, and open and convert wrap the C entry points with a
 * recorder as completion data.
 */
#include "thumbnailer/tests/thumbnailer_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "thumbnailer/tests/fake-kit.h"

namespace thumbtest {

void Completions::onLoad(alienContext*, void* data, int32_t result, const char* mime) {
  // data is the recorder that open or convert passed as completionData; the callback may run on a
  // worker or kit thread, hence the lock.
  Completions* self = static_cast<Completions*>(data);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->loads_.push_back(result);
  // mime is null on failure, so a failed load keeps whatever MIME string was stored before.
  if (mime) self->mime_ = mime;
  self->changed_.notify_all();
}

void Completions::onPage(alienContext*, void* data, int32_t result, uint32_t page, const char* fileName, int final) {
  Completions* self = static_cast<Completions*>(data);
  std::lock_guard<std::mutex> lock(self->mutex_);
  // A null fileName is kept as an empty string, as PageDone documents.
  self->pages_.push_back(PageDone{result, page, fileName ? fileName : "", final});
  // finals_ counts ended conversions, so a recorder shared by two conversions can wait with
  // waitFinals(2).
  if (final) ++self->finals_;
  self->changed_.notify_all();
}

int32_t Completions::waitLoad() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !loads_.empty(); });
  // Answers the first load result; any later ones stay visible through loads() for a test to
  // count.
  return loads_.front();
}

std::vector<PageDone> Completions::waitFinals(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, count] { return finals_ >= count; });
  // The copy is taken while still locked, so a completion racing the wake-up is either wholly in
  // it or absent.
  return pages_;
}

std::vector<PageDone> Completions::pages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_;
}

std::vector<int32_t> Completions::loads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

std::string Completions::mime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mime_;
}

void ThumbnailerTest::SetUp() {
  fakekit::reset();
  ASSERT_EQ(Thumbnailer_initialise(kSlots), Thumb_Ok);
}

void ThumbnailerTest::TearDown() {
  // Shutdown comes before the deletes so that the workers it waits for have finished reporting
  // into these recorders.
  Thumbnailer_shutdown();
  for (Completions* done : loadsInFlight_) delete done;
  EXPECT_EQ(fakekit::liveInstances(), 0) << "a kit instance was never shut down";
}

std::string ThumbnailerTest::document(const std::string& name, const std::string& script) {
  scratch_.writeFile(name, script);
  return path(name);
}

std::string ThumbnailerTest::path(const std::string& name) const { return scratch_.path() + "/" + name; }

ThumbHandle ThumbnailerTest::load(const std::string& script, const std::string& name) {
  // Kept until the end: the document's completion may name it until the load ends.
  Completions* done = new Completions;
  loadsInFlight_.push_back(done);
  ThumbHandle handle = open(document(name, script), done);
  // EXPECT rather than ASSERT because the method returns a value; a failed load still answers its
  // handle.
  EXPECT_EQ(done->waitLoad(), Thumb_Ok);
  return handle;
}

ThumbHandle ThumbnailerTest::open(const std::string& path, Completions* done, uint64_t loadTimeoutMs) {
  ThumbHandle handle = 0;
  EXPECT_EQ(Thumbnailer_openDocument(path.c_str(), loadTimeoutMs, Completions::onLoad, done, &handle), Thumb_Ok);
  return handle;
}

int32_t ThumbnailerTest::convert(ThumbHandle handle, uint32_t start, uint32_t end, const std::string& destination,
                                 Completions* done, uint64_t pageTimeoutMs, uint64_t totalTimeoutMs, uint32_t dpi) {
  ThumbConversion c;
  // Bounds and PNG format are the same for every test conversion; only range, destination,
  // time-outs and dpi vary.
  c.maxWidth = 5000;
  c.maxHeight = 5000;
  c.dpi = dpi;
  c.formatIndex = KitFormat_Png;
  c.start = start;
  c.end = end;
  // The string's buffer is borrowed; destination outlives the Thumbnailer_convert call below.
  c.destination = destination.c_str();
  c.pageTimeoutMs = pageTimeoutMs;
  c.totalTimeoutMs = totalTimeoutMs;
  c.completion = Completions::onPage;
  c.completionData = done;
  return Thumbnailer_convert(handle, c);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A missing file leaves the stream unopened; inserting its empty buffer writes nothing, so the
  // answer is empty.
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  struct stat entry;
  // lstat, so a dangling symbolic link still counts as present.
  return lstat(path.c_str(), &entry) == 0;
}

}  // namespace thumbtest
