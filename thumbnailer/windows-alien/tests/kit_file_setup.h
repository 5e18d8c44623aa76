// The stand-in for the kit's KitFile_setup in the host layer's tests: it records its call.
#pragma once

#include "thumbnailer/kit/document-kit.h"

struct KitFileSetupCall {
  KitInstance* kit = nullptr;
  uint32_t flags = 0;
  uint32_t limit = 0;
  int calls = 0;
};

extern KitFileSetupCall lastKitFileSetup;
