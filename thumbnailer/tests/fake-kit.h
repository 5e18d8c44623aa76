// FakeKit: a scriptable document kit for the tests of the thumbnailer's core, linked into
// the test programs in place of the page kit.
//
// It keeps the kit contract (thumbnailer/kit/document-kit.h) the way a real kit does: one
// instance per document, handed to the host during KitApp_start; its work done on a
// cooperative kit thread of its own while the host's timer is due; the document read
// only through the host's file callbacks; page images in memory borrowed from the host's
// allocator; answers through the host's events and errors.
//
// The document file is its script, one directive a line ("#" starts a comment):
//   pages N            the page count it reports (default 3; 0 and negatives too)
//   mime TEXT          the MIME type (default "application/x-fake"); "none": information
//                      without one
//   order A B C        the order of the load's three reports, each of "loaded", "info"
//                      and "count" (default in that order)
//   STEP ACTION        what a step does in place of its answer
// STEP is "load", "render P", "size P", "render *" or "size *" (P a page index). ACTION:
//   stall              never answers
//   refuse             the operation answers 0 (not started)
//   error CODE         reports kit error CODE (decimal or 0x hex) through AlienError_report
//   fatal              AlienEvent_fatal
//   fail               event KitEvent_Failed
//   shutdown           event KitEvent_ShutDown
//   oom                asks the host for more memory than it grants, then reports
//                      KitError_NoMemory when refused
//   unmeasurable       size: answers with a status other than KitStatus_Success
//   bytes N            render: an image of N bytes (default: the page's text)
// An action may be preceded by "hold" (the step waits, polling through the host's timer,
// until the test calls release()), by "stuck" (the kit doesn't return from the call that
// does the step until release(), as a kit blocked in a file call would) and by "busy MS"
// (the kit works that long at the step before it acts, as a slow renderer would); any of
// them alone means they precede the answer. The start comes before any document:
// setStartAction scripts it with the same actions ("stall": never becomes ready;
// "refuse": answers 0 after handing over its instance; "stuck": KitApp_start doesn't
// return until release()). A kit that is stuck notes "stuck" in the journal.
//
// Thread-safe: the journal and the start action are guarded; each instance is touched
// only by its document's threads, one at a time, as the contract says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakekit {

// Forgets the journal, holds held steps again and restores the start's default action
// ("answer").
void reset();

// Lets every held and stuck step go on.
void release();

// The action of KitApp_start for instances started from now on.
void setStartAction(const std::string& action);

// Every kit operation received, in order, as text: "start", "load <path>",
// "render <page> <maxWidth> <maxHeight> <dpi> <format> <flags>", "size <page> <dpi>",
// "cancel", "shutdown", "setInt <key> <value>", "setString <key> <value>",
// "fonts <set>", "fileSetup <flags> <limit>".
std::vector<std::string> journal();

// The journal entries that begin with prefix.
std::vector<std::string> journalOf(const std::string& prefix);

// Waits until the journal holds count entries that begin with prefix.
void waitForEntry(const std::string& prefix, size_t count = 1);

// Instances started and not yet shut down.
int liveInstances();

// Waits until no more than count instances live.
void waitForLiveInstances(int count);

// The image the kit renders for a page at a dpi, unless the script sets its size.
std::string pageImage(uint32_t page, uint32_t dpi);

// The size the kit measures for a page at a dpi.
uint32_t pageWidth(uint32_t page, uint32_t dpi);
uint32_t pageHeight(uint32_t page, uint32_t dpi);

}  // namespace fakekit
