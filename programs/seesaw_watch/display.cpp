#include "programs/seesaw_watch/display.hpp"

#include <cstdlib>
#include <dlfcn.h>

bool display_available()
{
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    // The toolkit reaches the display through libxcb; make the same connection it will make
    // (display name and authority), without building against its headers.
    void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr)
        return false;
    using connect_fn = void *(*)(const char *, int *);
    using error_fn = int (*)(void *);
    using disconnect_fn = void (*)(void *);
    const auto connect = reinterpret_cast<connect_fn>(dlsym(xcb, "xcb_connect"));
    const auto has_error = reinterpret_cast<error_fn>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<disconnect_fn>(dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
        void *c = connect(name, nullptr);
        ok = c != nullptr && has_error(c) == 0;
        if (c != nullptr)
            disconnect(c);
    }
    dlclose(xcb);
    return ok;
}
