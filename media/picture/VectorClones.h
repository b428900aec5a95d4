#pragma once

// Marks a function whose plain loops are worth building once per vector instruction set: the
// compiler makes an AVX-512, an AVX2 and a baseline body and the loader picks the best one this
// processor runs, so one binary gains the wide registers without requiring them (the picture
// loops run three to seven times faster than on the baseline's 16-byte vectors). Elsewhere it
// marks nothing: on other processors, and in sanitizer builds, whose run time would start after
// the loader has already called the picking code.
#if defined(__SANITIZE_ADDRESS__)
#define RIMLO_ADDRESS_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIMLO_ADDRESS_SANITIZED
#endif
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(RIMLO_ADDRESS_SANITIZED)
#define RIMLO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define RIMLO_VECTOR_CLONES
#endif
