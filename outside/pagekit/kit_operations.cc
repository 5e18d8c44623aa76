// The kit operations the host calls, each handed to the instance's PageKit. An operation on
// no instance does nothing (and answers 0 where it answers).
#include <new>

#include "page_kit.h"

struct KitInstance {
  explicit KitInstance(alienContext* context) : kit(context) {}
  pagekit::PageKit kit;
};

namespace {

int initialiseApp(KitInstance* instance) { return instance && instance->kit.initialiseApp() ? 1 : 0; }

int initialiseThreadModel(KitInstance* instance) {
  if (!instance) return 0;
  instance->kit.useThreadModel();
  return 1;
}

}  // namespace

extern "C" {

KitAppInitialiser KitApp_getInitialiser(void) { return initialiseApp; }

KitThreadModelInitialiser KitThread_getModelInitialiser(void) { return initialiseThreadModel; }

int KitApp_start(alienContext* ac, void*, KitAppInitialiser app, KitThreadModelInitialiser threadModel, int) {
  if (!ac) return 0;
  KitInstance* instance = new (std::nothrow) KitInstance(ac);
  if (!instance) return 0;
  // A host that passes no initialiser gets the kit's own.
  if (!instance->kit.start(instance, app ? app : initialiseApp,
                           threadModel ? threadModel : initialiseThreadModel)) {
    delete instance;
    return 0;
  }
  return 1;
}

void KitApp_shutdown(KitInstance* kit) {
  if (!kit) return;
  kit->kit.shutdown();
  delete kit;
}

void KitApp_timerExpired(KitInstance* kit, uint32_t) {
  if (kit) kit->kit.timerExpired();
}

int KitApp_loadDocument(KitInstance* kit, const KitLoadRecord* document, uint32_t, void*) {
  return kit && document && kit->kit.loadDocument(document->path) ? 1 : 0;
}

int KitThumb_render(KitInstance* kit, uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi,
                    uint32_t formatIndex, uint32_t) {
  return kit && kit->kit.render(page, maxWidth, maxHeight, dpi, formatIndex) ? 1 : 0;
}

int KitThumb_pageSize(KitInstance* kit, uint32_t page, uint32_t dpi) {
  return kit && kit->kit.pageSize(page, dpi) ? 1 : 0;
}

void KitThumb_cancel(KitInstance* kit) {
  if (kit) kit->kit.cancel();
}

void KitConfig_setString(KitInstance* kit, const char* key, const char* value) {
  if (kit) kit->kit.setString(key, value);
}

// No integer setting changes how Poppler renders; the host's are accepted and kept by no one.
void KitConfig_setInt(KitInstance*, const char*, int32_t) {}

// Poppler finds its fonts through fontconfig (and the fonts directory, see setString): the
// font sets and character maps of other kits need no registering here.
void KitFonts_addStandardSet(KitInstance*) {}
void KitFonts_addExtraSet(KitInstance*) {}
void KitFonts_addKorean(KitInstance*) {}
void KitFonts_addKoreanCMaps(KitInstance*) {}
void KitFonts_addJapanese(KitInstance*) {}
void KitFonts_addJapaneseCMaps(KitInstance*) {}
void KitFonts_addSimplifiedChinese(KitInstance*) {}
void KitFonts_addSimplifiedChineseCMaps(KitInstance*) {}
void KitFonts_addTraditionalChinese(KitInstance*) {}
void KitFonts_addTraditionalChineseCMaps(KitInstance*) {}

int KitFormats_registerAll(KitFormatRegistry* registry) {
  if (!registry) return 0;
  registry->registered = true;
  return 1;
}

// Files are read through the host's callbacks one chunk at a time; nothing to set up.
void KitFile_setup(KitInstance*, uint32_t, uint32_t) {}

}  // extern "C"
