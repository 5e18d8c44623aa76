// LeakSanitizer, when the tests run under it: fontconfig leaks a few hundred bytes while
// it parses its configuration, the first time Poppler looks for a font a PDF does not
// embed. Not ours to fix; everything else still counts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
