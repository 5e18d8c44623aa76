// Page files: their names, their folder, and the writing of one finished page image.
//
// Everything goes through the host file layer (alien-file), so a destination the secure
// store claims is written into the store. pageFileName is pure; createDirectoryPath runs
// on the caller's thread of a conversion; writeThumbnailResult runs on the document's
// worker or kit thread while the kit hands over the image.
#pragma once

#include <cstdint>
#include <string>

#include "thumbnailer/kit/document-kit.h"

// "rgb565", "png" or "jpg" for KitFormat_Rgb565, KitFormat_Png and KitFormat_Jpeg; null
// for any other index.
const char* pageFileExtension(uint32_t formatIndex);

// "<folder>/page-<page, at least four digits>.<extension of formatIndex>".
// REQUIRES: formatIndex names a format.
std::string pageFileName(const std::string& folder, uint32_t page, uint32_t formatIndex);

// Creates the folder and every missing folder above it, as the host's one normaliser
// reads the path (absolute, without ".", ".." or "//"), splitting at each "/" after the
// first character: 0, or -1 when one of them can't be made (or is something else than a
// folder). A folder the secure store claims needs none: the store makes its folders
// with their first file.
int createDirectoryPath(alienContext* ac, const char* path);

// Writes the image of the current conversion page into its page file and completes the
// page: Thumb_Ok when the whole image is written and the file closed; Thumb_Failed, with
// no file left behind, when any step fails; Thumb_TimedOut, writing nothing, when the
// page's time had run out before the image came. An image of another page is ignored.
void writeThumbnailResult(alienContext* ac, const KitThumbnailResult* thumbnailResult);
