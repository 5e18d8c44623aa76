// Module folioshot: its initialisation, the module's only export.
#include "pyrt/python_first.h"

#include "pyrt/module_frame.h"
#include "thumbnailer/folioshot/pv-types.h"

namespace {

vx::ModuleFrame frame("folioshot");

}  // namespace

VX_MODINIT(folioshot) {
  vx::ModuleInit init(frame);
  // Both type objects are filled here because add_type below readies them, so these calls must
  // come first.
  folioshot::init_document_type();
  folioshot::init_server_type();
  // The first failing step stops the chain, and init.fail() then ends the initialisation without
  // adding any later type.
  if (!init.create() || !init.add_type("PVDocument", &folioshot::document_type) ||
      !init.add_type("PVServer", &folioshot::server_type) || !init.finish())
    return init.fail();
}
