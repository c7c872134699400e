// For tests that draw with OpenGL: the GL driver is unloaded when the display closes, and the leak checker
// then cannot name what the driver keeps for the process's life (lsan.supp names it). Keeping every loaded
// library loaded, before the application object goes, avoids that.
#pragma once

#include <dlfcn.h>
#include <link.h>

inline void KVTestGlModulesKeep() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
