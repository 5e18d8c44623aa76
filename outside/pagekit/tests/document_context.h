// The document record the kit's host callbacks work on, for the tests' stand-in worker.
#pragma once

#include "thumbnailer/kit/document-kit.h"

namespace pagekit {
namespace testing_support {

// A fresh record, or null.
alienContext* newDocumentContext();
// Frees what newDocumentContext made and what the host layer keeps in it.
void freeDocumentContext(alienContext* context);

}  // namespace testing_support
}  // namespace pagekit
