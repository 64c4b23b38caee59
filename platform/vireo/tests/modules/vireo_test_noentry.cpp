// Test module without the InitializePlugin entry.
extern "C" __attribute__((visibility("default"))) int VireoTestNothing() { return 0; }
