#pragma once
// GENAPI_API marks what the genapi shared library exports: the GenApi and
// GenICam classes and functions callers use. The library is built with hidden
// visibility, so everything else in it stays private.
//
// Every polymorphic class marked here declares its destructor out of line, so
// that its vtable and typeinfo live in the library alone: catch clauses and
// dynamic_cast in other libraries then match the library's own type, and no
// caller's library re-exports a copy of it.

#define GENAPI_API __attribute__((visibility("default")))
