// A stand-in cipher module that lacks DecryptString: built as libtessara.so in a folder of its
// own, it shows that a deliverable refuses to start with a module missing a function it needs.
extern "C" __attribute__((visibility("default"))) int TessaraStandIn() { return 1; }
