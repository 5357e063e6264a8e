// The font requester: GTK's font chooser in the toolkit module (its
// choose_font service, the toolkit started).
#pragma once

#include <cstdint>

namespace kiv::font_chooser {

// The font the dialog starts from, and the one chosen.
struct Font {
    char name[256] = {};   // family, UTF-8
    std::int32_t points = 0;
    bool bold = false;
    bool italic = false;
};

}  // namespace kiv::font_chooser
