// The fake kit's operations (fake-kit.h). An instance's work waits in its list until the
// host's timer is due; then KitApp_timerExpired hands control to the instance's kit
// thread, which does all of it and hands control back.
#include "thumbnailer/tests/fake-kit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/tests/fake-kit-script.h"

namespace fakekit {
namespace {

// One mutex guards the journal and the start action, and it also backs the waits on journalGrew
// and releasedChanged so that a notify cannot slip between a check and a wait.
std::mutex stateMutex;
std::condition_variable journalGrew;
std::condition_variable releasedChanged;
std::vector<std::string> theJournal;    // REQUIRES: stateMutex held
std::string theStartAction = "answer";  // REQUIRES: stateMutex held
// Read without the lock by liveInstances; KitApp_shutdown decrements it under stateMutex so that
// waitForLiveInstances cannot miss the change.
std::atomic<int> live{0};
// Atomic so the kit thread can test it without the mutex; release() still sets it under the mutex
// so that a waiter in waitForRelease sees the notify.
std::atomic<bool> released{false};

// Every journal append wakes all waiters on journalGrew, both waitForEntry and
// waitForLiveInstances, and each rechecks its own condition.
void note(const std::string& entry) {
  std::lock_guard<std::mutex> lock(stateMutex);
  theJournal.push_back(entry);
  journalGrew.notify_all();
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A kit stuck inside a call: it doesn't come back until the test lets it.
void waitForRelease() {
  // The note is made before the lock is taken, since note() locks the same mutex; a test can wait
  // for the "stuck" entry to know the kit is blocked.
  note("stuck");
  std::unique_lock<std::mutex> lock(stateMutex);
  releasedChanged.wait(lock, [] { return released.load(); });
}

// The text is parsed again at each start, so setStartAction only affects instances started after
// it; the text was already checked when it was set.
Action startAction() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return parseAction(theStartAction);
}

enum class WorkKind { Start, Load, Render, Size };

struct Work {
  WorkKind kind;
  Action action;
  uint32_t page = 0;
  uint32_t dpi = 0;
  uint32_t formatIndex = 0;
};

// Serves as both the app and thread-model initialiser; KitApp_start only checks that they are not
// null.
int initialiser(KitInstance*) { return 1; }

}  // namespace
}  // namespace fakekit

// One per started kit: pending is the queue that the kit thread drains, and script holds its
// default values until a load parses the document.
struct KitInstance {
  alienContext* ac = nullptr;
  AlienThread* thread = nullptr;
  std::deque<fakekit::Work> pending;
  fakekit::Script script;
  std::string path;
};

namespace fakekit {
namespace {

// Queues the step and asks the host for a zero-delay timer, so the host later calls
// KitApp_timerExpired, which switches into the kit thread; the timer id is not kept.
void schedule(KitInstance* kit, Work work) {
  kit->pending.push_back(work);
  uint32_t timer = 0;
  AlienTimer_request(kit->ac, &timer, 0);
}

// Reads the whole document through the host's file callbacks; false when it can't.
bool readDocument(KitInstance* kit, std::string* text) {
  int fd = AlienFile_open(kit->ac, kit->path.c_str(), KitOpen_ReadOnly);
  if (fd < 0) return false;
  const uint32_t chunk = 4096;
  // One 4096-byte buffer from the host's allocator is reused for every read, until a read returns
  // 0 at the end of the file or a negative value on failure.
  void* buffer = AlienMemory_malloc(&chunk);
  bool read = buffer != nullptr;
  for (int32_t got; read && (got = AlienFile_read(kit->ac, fd, buffer, chunk)) != 0;) {
    if (got < 0) read = false;
    else text->append(static_cast<const char*>(buffer), static_cast<size_t>(got));
  }
  AlienMemory_free(buffer);
  // The close is attempted even after a failed read, and the result is true only when both the
  // reads and the close succeed.
  return AlienFile_close(kit->ac, fd) == 0 && read;
}

void reportLoad(KitInstance* kit) {
  alienContext* ac = kit->ac;
  // Reports go out in script.order: a name listed twice is sent twice, a name left out is never
  // sent, and an unknown name is skipped.
  for (const std::string& report : kit->script.order) {
    if (report == "loaded") {
      AlienEvent_notify(ac, KitEvent_DocumentLoaded, nullptr);
    } else if (report == "info") {
      KitDocumentInfo info = {};
      // With "mime none" the information carries a null MIME type; info lives on the stack only
      // for the notify call.
      info.mimeType = kit->script.hasMime ? kit->script.mime.c_str() : nullptr;
      AlienEvent_notify(ac, KitEvent_DocumentInfo, &info);
    } else if (report == "count") {
      AlienDocument_setPageCount(ac, 0, kit->script.pages);
    }
  }
}

void sendPage(KitInstance* kit, const Work& work) {
  std::string image = pageImage(work.page, work.dpi);
  // "bytes N" overrides the length and the page text is repeated to fill it: page 0 at 72 dpi is
  // the 22-character "fake page 0 at 72 dpi\n", so bytes 50 gives it twice plus its first 6
  // characters.
  uint32_t length = work.action.act == Act::Bytes ? work.action.value : static_cast<uint32_t>(image.size());
  void* bytes = AlienMemory_malloc(&length);
  // A refused allocation is reported as KitError_NoMemory instead of sending a thumbnail.
  if (!bytes) {
    AlienError_report(kit->ac, KitError_NoMemory, nullptr);
    return;
  }
  for (uint32_t i = 0; i < length; ++i) static_cast<char*>(bytes)[i] = image[i % image.size()];
  KitThumbnailResult result = {};
  result.formatIndex = work.formatIndex;
  result.image = bytes;
  result.width = pageWidth(work.page, work.dpi);
  result.height = pageHeight(work.page, work.dpi);
  result.page = work.page;
  result.length = length;
  AlienEvent_notify(kit->ac, KitEvent_ThumbnailReady, &result);
  // The image is freed as soon as the notify returns, so the host has the bytes only during the
  // event.
  AlienMemory_free(bytes);
}

void sendSize(KitInstance* kit, const Work& work) {
  KitPageSizeInfo info = {};
  // An unmeasurable page still carries its width and height; only the status differs from a
  // success.
  info.status = work.action.act == Act::Unmeasurable ? 0 : KitStatus_Success;
  info.page = work.page;
  info.dpi = work.dpi;
  info.width = pageWidth(work.page, work.dpi);
  info.height = pageHeight(work.page, work.dpi);
  AlienEvent_notify(kit->ac, KitEvent_PageSizeReady, &info);
}

void answer(KitInstance* kit, const Work& work) {
  switch (work.kind) {
    case WorkKind::Start:
      AlienEvent_notify(kit->ac, KitEvent_Ready, nullptr);
      break;
    case WorkKind::Load:
      reportLoad(kit);
      break;
    case WorkKind::Render:
      sendPage(kit, work);
      break;
    case WorkKind::Size:
      sendSize(kit, work);
      break;
  }
}

// Stall and Refuse do nothing here: a refused step is never queued (see request), and a stalled
// one simply never answers.
void perform(KitInstance* kit, const Work& work) {
  alienContext* ac = kit->ac;
  switch (work.action.act) {
    case Act::Stall:
    case Act::Refuse:
      break;
    case Act::Error:
      AlienError_report(ac, work.action.value, nullptr);
      break;
    case Act::Fatal:
      AlienEvent_fatal(ac);
      break;
    case Act::Fail:
      AlienEvent_notify(ac, KitEvent_Failed, nullptr);
      break;
    case Act::Shutdown:
      AlienEvent_notify(ac, KitEvent_ShutDown, nullptr);
      break;
    case Act::Oom: {
      // Asks for far more memory than the host should grant; if the host grants it anyway, the
      // block is freed and the step answers normally.
      const uint32_t tooMuch = 0xFFFFFFF0u;
      void* block = AlienMemory_malloc(&tooMuch);
      if (!block) {
        AlienError_report(ac, KitError_NoMemory, nullptr);
        break;
      }
      AlienMemory_free(block);
      answer(kit, work);
      break;
    }
    case Act::Answer:
    case Act::Unmeasurable:
    case Act::Bytes:
      answer(kit, work);
      break;
  }
}

// The kit thread: whenever it has control, it does the pending work and hands control
// back to the worker. It ends only when the instance's threads are destroyed.
// A held step stays pending, and the kit asks for the timer again to look once more.
void kitThread(void* argument) {
  KitInstance* kit = static_cast<KitInstance*>(argument);
  for (;;) {
    // Held steps are collected during a pass and rescheduled only after it, so a single pass
    // cannot loop on them; each reschedule asks for another timer, and a held step is looked at
    // once per timer expiry until release().
    std::deque<Work> held;
    while (!kit->pending.empty()) {
      Work work = kit->pending.front();
      kit->pending.pop_front();
      if (work.action.hold && !released) {
        held.push_back(work);
        continue;
      }
      // A stuck step blocks the kit thread, and so the host's timer call that switched into it,
      // until release().
      if (work.action.stuck) waitForRelease();
      // The time a slow renderer takes; the host's worker waits in its timer call meanwhile.
      if (work.action.busyMs) std::this_thread::sleep_for(std::chrono::milliseconds(work.action.busyMs));
      perform(kit, work);
    }
    for (const Work& work : held) schedule(kit, work);
    // Gives control back to the host; the next KitApp_timerExpired resumes here and starts a new
    // pass with an empty held list.
    AlienThread_switchTo(kit->ac, nullptr);
  }
}

// Queues a step unless its action refuses it: the operation's answer.
int request(KitInstance* kit, Work work) {
  // A refused step answers 0 and queues nothing; any other step answers 1 once it is scheduled.
  if (work.action.act == Act::Refuse) return 0;
  schedule(kit, work);
  return 1;
}

}  // namespace

// Clearing released means steps marked hold or stuck will wait again in the next test.
void reset() {
  released = false;
  std::lock_guard<std::mutex> lock(stateMutex);
  theJournal.clear();
  theStartAction = "answer";
}

void release() {
  std::lock_guard<std::mutex> lock(stateMutex);
  released = true;
  releasedChanged.notify_all();
}

void setStartAction(const std::string& action) {
  // Parsing first means a bad action ends the program here, in the test's thread.
  parseAction(action);  // a bad action stops here, not in some worker
  std::lock_guard<std::mutex> lock(stateMutex);
  theStartAction = action;
}

std::vector<std::string> journal() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return theJournal;
}

// The journal is copied under the lock and filtered after it, so no lock is held while matching.
std::vector<std::string> journalOf(const std::string& prefix) {
  std::vector<std::string> entries;
  for (const std::string& entry : journal()) {
    if (startsWith(entry, prefix)) entries.push_back(entry);
  }
  return entries;
}

void waitForEntry(const std::string& prefix, size_t count) {
  std::unique_lock<std::mutex> lock(stateMutex);
  journalGrew.wait(lock, [&prefix, count] {
    size_t found = 0;
    // Counts entries by prefix, each match adding 1, so "render 1" also matches "render 10 ..."
    // entries.
    for (const std::string& entry : theJournal) found += startsWith(entry, prefix);
    return found >= count;
  });
}

int liveInstances() { return live; }

void waitForLiveInstances(int count) {
  std::unique_lock<std::mutex> lock(stateMutex);
  // Woken by the notify in KitApp_shutdown after it decrements live.
  journalGrew.wait(lock, [count] { return live <= count; });
}

std::string pageImage(uint32_t page, uint32_t dpi) {
  return "fake page " + std::to_string(page) + " at " + std::to_string(dpi) + " dpi\n";
}

// The page widens the page by 10 units per page index, and dpi 0 counts as 72: page 1 at 72 dpi is
// (850 + 10) * 72 / 100 = 619 in integer division, and its height is 11 * 72 = 792.
uint32_t pageWidth(uint32_t page, uint32_t dpi) { return (850 + 10 * page) * (dpi ? dpi : 72) / 100; }
uint32_t pageHeight(uint32_t /*page*/, uint32_t dpi) { return 11 * (dpi ? dpi : 72); }

}  // namespace fakekit

using fakekit::Act;
using fakekit::Work;
using fakekit::WorkKind;

KitAppInitialiser KitApp_getInitialiser() { return fakekit::initialiser; }
KitThreadModelInitialiser KitThread_getModelInitialiser() { return fakekit::initialiser; }

// "start" is noted before any check, so rejected starts also appear in the journal; it answers 0
// unless both initialisers are set and flags is exactly 1.
int KitApp_start(alienContext* ac, void* /*reserved*/, KitAppInitialiser app, KitThreadModelInitialiser threadModel,
                 int flags) {
  fakekit::note("start");
  if (!app || !threadModel || flags != 1) return 0;
  KitInstance* kit = new KitInstance;
  kit->ac = ac;
  ++fakekit::live;
  AlienContext_setKit(ac, kit);
  AlienConfig_init(ac);
  AlienFile_initialise(ac);
  KitScreenConfig screen = {};
  AlienScreen_getConfiguration(ac, &screen);
  kit->thread = AlienThread_create(ac, fakekit::kitThread, kit, AlienThread_stackSize(ac));
  if (!kit->thread) return 0;
  // A stuck start blocks the caller inside KitApp_start; a stall returns 1 with no Ready queued,
  // so the instance never becomes ready; a refuse returns 0 after the instance has already been
  // handed to the host.
  Work start{WorkKind::Start, fakekit::startAction()};
  if (start.action.stuck) fakekit::waitForRelease();
  if (start.action.act == Act::Stall) return 1;  // never ready
  return fakekit::request(kit, start);
}

// The kit threads are destroyed and the instance is detached from the host before it is deleted;
// live then drops under the lock and the waiters are woken.
void KitApp_shutdown(KitInstance* kit) {
  fakekit::note("shutdown");
  alienContext* ac = kit->ac;
  AlienFile_finalise(ac);
  AlienThread_destroyAll(ac);
  AlienContext_setKit(ac, nullptr);
  delete kit;
  std::lock_guard<std::mutex> lock(fakekit::stateMutex);
  --fakekit::live;
  fakekit::journalGrew.notify_all();
}

// Runs the kit thread until it switches back, so all pending work is done inside this call.
void KitApp_timerExpired(KitInstance* kit, uint32_t /*timerId*/) { AlienThread_switchTo(kit->ac, kit->thread); }

int KitApp_loadDocument(KitInstance* kit, const KitLoadRecord* document, uint32_t /*flags*/, void* /*reserved*/) {
  // The path is copied because the record belongs to the host only for this call.
  kit->path = document->path;  // the record is the host's only for this call
  fakekit::note("load " + kit->path);
  std::string text;
  // An unreadable document answers 0 without a script; a readable but bad script ends the program
  // inside parseScript.
  if (!fakekit::readDocument(kit, &text)) return 0;
  kit->script = fakekit::parseScript(text);
  return fakekit::request(kit, Work{WorkKind::Load, kit->script.load});
}

int KitThumb_render(KitInstance* kit, uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi,
                    uint32_t formatIndex, uint32_t flags) {
  fakekit::note("render " + std::to_string(page) + " " + std::to_string(maxWidth) + " " + std::to_string(maxHeight) +
                " " + std::to_string(dpi) + " " + std::to_string(formatIndex) + " " + std::to_string(flags));
  // The page's action is looked up when the render is requested, and the step carries its own
  // copy.
  return fakekit::request(kit, Work{WorkKind::Render, kit->script.renderAction(page), page, dpi, formatIndex});
}

int KitThumb_pageSize(KitInstance* kit, uint32_t page, uint32_t dpi) {
  fakekit::note("size " + std::to_string(page) + " " + std::to_string(dpi));
  return fakekit::request(kit, Work{WorkKind::Size, kit->script.sizeAction(page), page, dpi});
}

// Only queued render steps are removed, held ones included, since those sit in pending between
// passes; start, load and size steps stay.
void KitThumb_cancel(KitInstance* kit) {
  fakekit::note("cancel");
  std::deque<Work>& pending = kit->pending;
  for (auto it = pending.begin(); it != pending.end();) {
    it = it->kind == WorkKind::Render ? pending.erase(it) : it + 1;
  }
}

// The configuration and font calls do nothing but add their entry to the journal.
void KitConfig_setInt(KitInstance*, const char* key, int32_t value) {
  fakekit::note(std::string("setInt ") + key + " " + std::to_string(value));
}

void KitConfig_setString(KitInstance*, const char* key, const char* value) {
  fakekit::note(std::string("setString ") + key + " " + value);
}

void KitFonts_addStandardSet(KitInstance*) { fakekit::note("fonts standard"); }
void KitFonts_addExtraSet(KitInstance*) { fakekit::note("fonts extra"); }
void KitFonts_addKorean(KitInstance*) { fakekit::note("fonts korean"); }
void KitFonts_addKoreanCMaps(KitInstance*) { fakekit::note("fonts korean-cmaps"); }
void KitFonts_addJapanese(KitInstance*) { fakekit::note("fonts japanese"); }
void KitFonts_addJapaneseCMaps(KitInstance*) { fakekit::note("fonts japanese-cmaps"); }
void KitFonts_addSimplifiedChinese(KitInstance*) { fakekit::note("fonts simplified-chinese"); }
void KitFonts_addSimplifiedChineseCMaps(KitInstance*) { fakekit::note("fonts simplified-chinese-cmaps"); }
void KitFonts_addTraditionalChinese(KitInstance*) { fakekit::note("fonts traditional-chinese"); }
void KitFonts_addTraditionalChineseCMaps(KitInstance*) { fakekit::note("fonts traditional-chinese-cmaps"); }

// Answers success without registering anything.
int KitFormats_registerAll(KitFormatRegistry*) { return 1; }

void KitFile_setup(KitInstance*, uint32_t flags, uint32_t limit) {
  fakekit::note("fileSetup " + std::to_string(flags) + " " + std::to_string(limit));
}
