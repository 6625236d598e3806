#pragma once
// QUILLMOR_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer: GCC names it with a macro,
// Clang as a feature.

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMOR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUILLMOR_ADDRESS_SANITIZER
#define QUILLMOR_ADDRESS_SANITIZER 0
#endif
