// A module loaded at run time whose thread-local block the loader allocates on first touch, with malloc.
extern "C" {
__attribute__((visibility("default"))) thread_local char KVTestTlsBlock[32];

__attribute__((visibility("default"))) char* KVTestTlsBlockGet() {
    return KVTestTlsBlock;
}
}
