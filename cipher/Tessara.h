// The cipher module's public face: the one function that the deliverables import at load time.
// Kept to plain C so that any caller can bind it by name.
#pragma once

#if defined(__GNUC__)
#define TESSARA_API __attribute__((visibility("default")))
#else
#define TESSARA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Deciphers one enciphered package key (14 upper-case hexadecimal characters) with KeyText.
// Returns the six key bytes as a zero-terminated text, or an empty text when Text is malformed,
// damaged, or does not belong to KeyText (also for a null or empty argument). The text belongs
// to the module and stays valid until the next call on the same thread; copy it at once.
// Any thread; never blocks, never throws. The result is a secret: never log or show it.
TESSARA_API const char* DecryptString(const char* Text, const char* KeyText);

#ifdef __cplusplus
}
#endif
