// Our build settings for speexdsp's resampler (libspeexdsp/resample.c of the fetched
// source, which includes this file as its config.h), the counterpart of the header
// its configure script writes. resampler.cpp includes it too, before the library's
// header, so that both see the same names.
#pragma once

// Built outside the library's own tree: resample.c takes its memory from calloc,
// its header declares its integer types itself (short and int, checked in
// resampler.cpp), and every public name becomes ws_speexdsp_resampler_...: nothing
// clashes with another copy of the library in a host process.
#define OUTSIDE_SPEEX 1
#define RANDOM_PREFIX ws_speexdsp
// Linked statically: nothing is exported (the module's exports are its .def file's).
#define EXPORT

// Floating point, as Debian builds it; the SSE inner products where the target has
// them, as the library's configure decides from the compiler's own flags (x86-64
// has both; the 32-bit build, for any i686, has neither).
#define FLOATING_POINT 1
#ifdef __SSE__
#define USE_SSE 1
#endif
#ifdef __SSE2__
#define USE_SSE2 1
#endif
