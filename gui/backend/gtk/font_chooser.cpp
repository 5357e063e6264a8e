// The font requester on GTK's font chooser dialog, modal until answered.
#include "gui/backend/font_chooser.h"
#include "gui/backend/gtk/services.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

// Seeds the dialog from start, offers only monospace families when mono is set, and blocks in
// gtk_dialog_run until answered. Chosen is written only on OK, and the result says whether that
// happened.
bool kiv::gtk_services::choose_font(const font_chooser::Font* start, bool mono, font_chooser::Font* chosen) {
    // The dialog's list names Pango's types, which nothing may have registered yet.
    g_type_ensure(PANGO_TYPE_FONT_FAMILY);
    g_type_ensure(PANGO_TYPE_FONT_FACE);
    GtkWidget* dialog = gtk_font_chooser_dialog_new("Font", nullptr);
    GtkFontChooser* chooser = GTK_FONT_CHOOSER(dialog);
    PangoFontDescription* from = pango_font_description_new();
    pango_font_description_set_family(from, start->name);
    // Points are clamped to 1..2000 before scaling, so 0 or a negative size asks for 1 point and
    // the largest product (2000 * 1024) stays well inside an int.
    pango_font_description_set_size(from, std::clamp(start->points, 1, 2000) * PANGO_SCALE);
    pango_font_description_set_weight(from, start->bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(from, start->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    gtk_font_chooser_set_font_desc(chooser, from);
    pango_font_description_free(from);
    if (mono)
        gtk_font_chooser_set_filter_func(
            chooser,
            [](const PangoFontFamily* family, const PangoFontFace*, gpointer) -> gboolean {
                // The filter decides by family alone, so every face of a kept family is offered.
                return pango_font_family_is_monospace(const_cast<PangoFontFamily*>(family));
            },
            nullptr, nullptr);
    const bool confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (confirmed) {
        PangoFontDescription* got = gtk_font_chooser_get_font_desc(chooser);
        const char* family = got != nullptr ? pango_font_description_get_family(got) : nullptr;
        // A description without a family gives an empty name rather than a null copy.
        std::strncpy(chosen->name, family != nullptr ? family : "", sizeof chosen->name - 1);
        // Pango sizes are in PANGO_SCALE units and the division truncates: 10.5 points (10752)
        // comes back as 10.
        chosen->points = got != nullptr ? pango_font_description_get_size(got) / PANGO_SCALE : 0;
        // Any weight from bold up counts as bold, so heavier weights map to bold too, while
        // semibold (600) does not.
        chosen->bold = got != nullptr && pango_font_description_get_weight(got) >= PANGO_WEIGHT_BOLD;
        // Oblique is reported as italic as well.
        chosen->italic = got != nullptr && pango_font_description_get_style(got) != PANGO_STYLE_NORMAL;
        if (got != nullptr) pango_font_description_free(got);
    }
    gtk_widget_destroy(dialog);
    // The sync makes the display process the destruction, so the window is gone before the caller
    // draws again.
    gdk_display_sync(gdk_display_get_default());  // gone from the screen before this returns
    return confirmed;
}
