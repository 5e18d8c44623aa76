#include "document_context.h"

#include "thumbnailer/alien-context.h"
#include "thumbnailer/windows-alien/alien-file.h"

namespace pagekit {
namespace testing_support {

// As the worker makes its document: the worker's own cooperative record, current, which
// the kit's thread model ends with the instance.
alienContext* newDocumentContext() {
  alienContext* context = new alienContext();
  context->mainThreadRecord = AlienThread_create(context, nullptr, nullptr, 0);
  if (!context->mainThreadRecord) {
    delete context;
    return nullptr;
  }
  context->currentThreadRecord = context->mainThreadRecord;
  return context;
}

void freeDocumentContext(alienContext* context) {
  if (!context) return;
  AlienThread_destroyAll(context);
  AlienFile_closeAll(context);
  delete context;
}

}  // namespace testing_support
}  // namespace pagekit
