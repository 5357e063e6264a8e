#include "gui/backend/toolkit.h"

#include "runtime/datatypes/string.h"
#include "runtime/core/raise.h"
#include "runtime/startup/startup.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace kiv::toolkit {

namespace {

// The folder the program was started from, with its final "/".
std::string program_folder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// The module's toolkit table, or null without a display or a module.
const Toolkit* open_module() {
    if (!runtime::display_available()) return nullptr;
    const Services* module = services();
    return module != nullptr ? module->toolkit : nullptr;
}

}  // namespace

Metrics default_metrics() {
    Metrics m{};
#if defined(KIV_GTK_MAJOR) && defined(KIV_GTK_MINOR)
    m.version_major = KIV_GTK_MAJOR;
    m.version_minor = KIV_GTK_MINOR;
#endif
    return m;
}

const Services* services() {
#ifdef KIV_GTK_MODULE
    // Opened once; the library stays loaded: GTK cannot be unloaded. The
    // module binds its own symbols when opened (it is linked with -z now),
    // so one missing from GTK or the program fails here, as no module; the
    // libraries it brings bind theirs at first call, which spares start-up
    // the binding of all of GTK's.
    static const Services* const found = []() -> const Services* {
        void* library = ::dlopen((program_folder() + KIV_GTK_MODULE).c_str(), RTLD_LAZY | RTLD_LOCAL);
        auto* entry = library != nullptr ? reinterpret_cast<decltype(&kiv_gui_services)>(::dlsym(library, "kiv_gui_services"))
                                         : nullptr;
        return entry != nullptr ? entry() : nullptr;
    }();
    return found;
#else
    return nullptr;
#endif
}

const Services& needed_services() {
    const Services* found = services();
    if (found == nullptr) {
        Cell module{};
        string::make_at(module, 16);
        string::append_nul_text(module.series_node(), "kiv-gtk.so");
        runtime::raise_error(ErrorCategory::access, "cannot-open", &module);
    }
    return *found;
}

bool recording() {
    static const bool chosen = [] {
        const char* choice = std::getenv("KIV_GUI");
        return choice != nullptr && std::strcmp(choice, "record") == 0;
    }();
    return chosen;
}

const Toolkit* get() {
    static bool tried = false;
    static const Toolkit* chosen = nullptr;
    if (tried) return chosen;
    tried = true;
    const Toolkit* candidate = recording() ? &recorder() : open_module();
    if (candidate != nullptr && candidate->start()) chosen = candidate;
    return chosen;
}

}  // namespace kiv::toolkit
