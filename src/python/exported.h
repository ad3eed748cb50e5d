// The binding is one shared library inside the package, loaded by both extension modules, so that
// a process holds one engine, one catalogue and one set of Python types. Its symbols are hidden
// but for the few the modules call, marked with KESTRIX_EXPORTED.
#pragma once

#define KESTRIX_EXPORTED __attribute__((visibility("default")))
