// What libkelvora_native.so exports. The library is compiled with hidden visibility; the facade,
// the public interfaces and the free functions of include/kelvora carry KELVORA_EXPORT, so their
// symbols (and the type information a host's own implementations of the interfaces share with the
// library) are all a host sees of it.
#pragma once

#define KELVORA_EXPORT __attribute__((visibility("default")))
