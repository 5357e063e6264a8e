// The module's services, each defined in the file of its kind; services.cpp
// gathers them into the one table the program looks up (toolkit.h says what
// each does).
#pragma once

#include "gui/backend/toolkit.h"

#include <cstdint>

namespace kiv::gtk_services {

// toolkit.cpp
const toolkit::Toolkit& toolkit_table();
// dialogs.cpp, font_chooser.cpp
bool request_file(const dialogs::Request* request, void (*found)(void* context, const char* path), void* context);
bool choose_font(const font_chooser::Font* start, bool mono, font_chooser::Font* chosen);
// menus.cpp
bool menu_popup(std::int32_t widget, const menus::Item* items, std::int32_t count, std::uint32_t time);
bool menu_bar(std::int32_t window, const menus::Item* items, std::int32_t count);
void menu_bar_later(std::int32_t window);
// camera.cpp
void camera_post(std::int32_t widget);
// caret_blink.cpp
std::int32_t caret_blink_time();
void paint_now(std::int32_t widget);

}  // namespace kiv::gtk_services
