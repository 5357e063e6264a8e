// The module's services, each defined in the file of its kind; services.cpp
// gathers them into the one table the program looks up (toolkit.h says what
// each does).
#pragma once

#include "gui/backend/toolkit.h"

#include <cstdint>

namespace kiv::gtk_services {

const toolkit::Toolkit& toolkit_table();                                  // toolkit.cpp
bool request_file(const dialogs::Request* request, void (*found)(void* context, const char* path),
                  void* context);                                         // dialogs.cpp
bool choose_font(const font_chooser::Font* start, bool mono, font_chooser::Font* chosen);  // font_chooser.cpp
bool menu_popup(std::int32_t widget, const menus::Item* items, std::int32_t count, std::uint32_t time);  // menus.cpp
bool menu_bar(std::int32_t window, const menus::Item* items, std::int32_t count);
void menu_bar_later(std::int32_t window);
void camera_post(std::int32_t widget);                                    // camera.cpp
std::int32_t caret_blink_time();                                          // caret_blink.cpp
void paint_now(std::int32_t widget);

}  // namespace kiv::gtk_services
