// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleLoad.h"

#if defined(__linux__)
 #include <dlfcn.h>
#endif

static bool handedToLoader = false;

void beforeModuleLoad()
{
    handedToLoader = true;

#if defined(__linux__)
    // Global, so that the module and what it opens find it already loaded; never closed.
    ::dlopen ("libstdc++.so.6", RTLD_LAZY | RTLD_GLOBAL);
#endif
}

bool moduleMayHaveLoaded()
{
    return handedToLoader;
}
