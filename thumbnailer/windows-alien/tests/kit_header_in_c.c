/* The kit contract compiles as C too: a kit may be written in either language. */
#include "thumbnailer/kit/document-kit.h"

size_t kitHeaderInCThumbnailResultSize(void) { return sizeof(KitThumbnailResult); }
