// The kit's configuration, screen, timer, time and instance callbacks. The kit calls them
// on the document's worker or one of its kit threads, one at a time, so they take no lock.
#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

// The fontFlags bits.
enum : uint32_t {
  kSkipExtraSet = 0x1,
  kKorean = 0x2,
  kJapanese = 0x4,
  kSimplifiedChinese = 0x8,
  kTraditionalChinese = 0x10,
  kSkipStandardSet = 0x4000,
};

struct LanguageSet {
  uint32_t flag;
  void (*fonts)(KitInstance*);
  void (*characterMaps)(KitInstance*);
};

const LanguageSet kLanguageSets[] = {
    {kKorean, KitFonts_addKorean, KitFonts_addKoreanCMaps},
    {kJapanese, KitFonts_addJapanese, KitFonts_addJapaneseCMaps},
    {kSimplifiedChinese, KitFonts_addSimplifiedChinese, KitFonts_addSimplifiedChineseCMaps},
    {kTraditionalChinese, KitFonts_addTraditionalChinese, KitFonts_addTraditionalChineseCMaps},
};

}  // namespace

void AlienConfig_init(alienContext* ac) {
  THUMB_ASSERT(ac != NULL);
  KitInstance* kit = ac->kit;
  // The font flags describe the fonts directory; without one they count for nothing.
  uint32_t flags = 0;
  if (!ac->fontsDirectory.empty()) {
    KitConfig_setString(kit, KIT_SETTING_FONTS_DIRECTORY, ac->fontsDirectory.c_str());
    flags = ac->fontFlags;
  }
  for (const LanguageSet& set : kLanguageSets) {
    if (flags & set.flag) {
      set.fonts(kit);
      set.characterMaps(kit);
    }
  }
  if (!(flags & kSkipExtraSet)) KitFonts_addExtraSet(kit);
  if (!(flags & kSkipStandardSet)) KitFonts_addStandardSet(kit);

  KitConfig_setInt(kit, KIT_SETTING_THUMBNAILS_MAX_SCALED, 0);
  KitConfig_setInt(kit, KIT_SETTING_SHOW_BLANK_THUMBNAIL, 0);
  KitConfig_setInt(kit, KIT_SETTING_ENABLE_THUMBNAILS, 0);
  KitConfig_setInt(kit, KIT_SETTING_SUBSAMPLE_THRESHOLD, 1000);
  if (ac->singlePageLoad) KitConfig_setInt(kit, KIT_SETTING_SINGLE_PAGE_LOAD, 1);
}

int AlienConfig_registerFormats(KitFormatRegistry* registry) {
  return KitFormats_registerAll(registry) ? 1 : 0;
}

int AlienConfig_getStorageDirectory(alienContext* /*ac*/, char** directory) {
  if (directory) *directory = nullptr;
  return 1;
}

void AlienConfig_releaseStorageDirectory(alienContext* /*ac*/, char* /*directory*/) {}

void AlienDebug_print(const char* /*text*/) {}

void AlienScreen_getConfiguration(alienContext* /*ac*/, KitScreenConfig* screen) {
  THUMB_ASSERT(screen != NULL);
  screen->width = 240;
  screen->height = 320;
  screen->visibleWidth = 240;
  screen->visibleHeight = 320;
  screen->bytesPerPixel = 2;
}

void AlienScreen_update(alienContext* /*ac*/, uint32_t /*x*/, uint32_t /*y*/, uint32_t /*width*/,
                        uint32_t /*height*/) {}
void AlienRequest_started(alienContext* /*ac*/, uint32_t /*request*/) {}
void AlienRequest_finished(alienContext* /*ac*/, uint32_t /*request*/, int32_t /*status*/) {}
void AlienApp_stateChanged(alienContext* /*ac*/, uint32_t /*state*/) {}

void AlienContext_setKit(alienContext* ac, KitInstance* kit) {
  THUMB_ASSERT(ac != NULL);
  ac->kit = kit;
}

KitInstance* AlienContext_getKit() {
  alienContext* ac = contextOfCallingThread();
  THUMB_ASSERT(ac != NULL);
  return ac->kit;
}

// Every timer is due at once: the worker calls KitApp_timerExpired on its next pass.
void AlienTimer_request(alienContext* ac, uint32_t* timerId, uint32_t /*delayMs*/) {
  THUMB_ASSERT(ac != NULL);
  ac->wakePending = 1;
  if (timerId) *timerId = KitTimer_Id;
}

int AlienTimer_cancel(alienContext* ac, uint32_t /*timerId*/) {
  THUMB_ASSERT(ac != NULL);
  ac->wakePending = 0;
  return 1;
}

int AlienTime_precise(alienContext* /*ac*/, void* /*buffer*/, uint32_t /*size*/) { return 0; }

void AlienTime_localTime(alienContext* /*ac*/, int* seconds, int* minutes, int* hours, int* dayOfMonth,
                         int* month, int* yearsSince1900, int* weekday, int* dayOfYear) {
  PlatformTime_localTime(seconds, minutes, hours, dayOfMonth, month, yearsSince1900, weekday, dayOfYear);
}

uint32_t AlienTime_tickCount(alienContext* /*ac*/) { return PlatformTime_tickCount(); }

int32_t AlienTime_utcOffset(alienContext* /*ac*/, uint32_t /*time*/) { return 0; }
