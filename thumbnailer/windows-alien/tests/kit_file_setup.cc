// The one kit operation the host layer calls, recorded for the tests.
#include "thumbnailer/windows-alien/tests/kit_file_setup.h"

KitFileSetupCall lastKitFileSetup;

extern "C" void KitFile_setup(KitInstance* kit, uint32_t flags, uint32_t limit) {
  lastKitFileSetup = {kit, flags, limit, lastKitFileSetup.calls + 1};
}
