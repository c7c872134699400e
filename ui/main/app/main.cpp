#include "engine/frames/JXComLibInitGlobal.h"
#include "ui/main/app/App.h"

// Media start-up for the whole process, before main() and after everything else at exit.
static JXComLibInitGlobal g_ComLibInitGlobal;

int main(int argc, char** argv) {
    return KVAppMain(argc, argv);
}
