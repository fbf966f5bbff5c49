// A library that exports none of the CUDA names.
extern "C" __attribute__((visibility("default"))) int FakeNothing() { return 0; }
