// Module folioshot: its initialisation, the module's only export.
#include "vorx/common/python_first.h"

#include "thumbnailer/folioshot/pv-types.h"
#include "vorx/common/binding.h"

namespace {

vx::Binding binding("folioshot");

}  // namespace

VX_MODINIT(folioshot) {
  vx::ModuleInit init(binding);
  folioshot::init_document_type();
  folioshot::init_server_type();
  if (!init.create() || !init.add_type("PVDocument", &folioshot::document_type) ||
      !init.add_type("PVServer", &folioshot::server_type) || !init.finish())
    return init.fail();
}
