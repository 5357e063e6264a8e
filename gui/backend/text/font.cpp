// Fonts, paragraph settings and colours: the readers of font! and para!
// objects and what Pango makes of them.
#include "gui/backend/text/font.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/system_object.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace kiv::text {

namespace {

// Point sizes above this are drawn at this size: glyphs stay of a size
// that the renderer can cache.
constexpr double max_points = 2000;
// Names the answer of family_exists is kept for; the table starts again
// when it is full.
constexpr std::size_t max_known_names = 1024;

// Case-folds UTF-8 with GLib so that names compare without regard to case; the set of listed
// families and every looked-up key both pass through here, so they can match. The GLib copy is
// moved into a std::string and freed.
std::string folded(std::string_view name) {
    gchar* f = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(f);
    g_free(f);
    return out;
}

// The first count characters of UTF-8 text.
std::string first_characters(const std::string& utf8, std::int32_t count) {
    // Steps over at most count characters with g_utf8_next_char and keeps the bytes passed. The
    // std::min keeps a truncated last character from reaching past the end. Example: "héllo" with
    // count 2 stops after 'é', giving 3 bytes.
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    for (std::int32_t n = 0; n < count && p < end; ++n) p = g_utf8_next_char(p);
    return std::string(utf8.c_str(), static_cast<std::size_t>(std::min(p, end) - utf8.c_str()));
}

// The family of the font that the font map gives for name ("" when none).
std::string loaded_family(std::string_view name) {
    // Asks the default font map to load its best match for a description holding only this family
    // at 12 pixels, then reports the folded family of the font it actually picked. family_exists
    // compares this answer against the answer for a name that matches nothing.
    PangoFontDescription* d = pango_font_description_new();
    const std::string n(name);
    pango_font_description_set_family(d, n.c_str());
    pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(pango_cairo_font_map_get_default(), offscreen_context(), d);
    pango_font_description_free(d);
    if (font == nullptr) return "";
    PangoFontDescription* got = pango_font_describe(font);
    const char* family = pango_font_description_get_family(got);
    std::string out = family != nullptr ? folded(family) : "";
    pango_font_description_free(got);
    g_object_unref(font);
    return out;
}

// Takes an integer or float cell. Null, any other type, NaN, infinity, zero or a negative value
// all give 0, which callers read as "not given".
double positive_number(const Cell* v) {
    if (v == nullptr) return 0;
    const double d = v->is(TypeId::integer) ? v->int_value() : v->is(TypeId::float_) ? v->f64() : 0;
    return std::isfinite(d) && d > 0 ? d : 0;
}

// Uses the system object's view/fonts/system field when it is a string, and "DejaVu Sans"
// otherwise.
std::string default_font_name() {
    const Cell* name = system_object::field("view/fonts/system");
    return name != nullptr && name->is(TypeId::string) ? string::utf8_of(*name) : "DejaVu Sans";
}

// A configured size below 1 counts as absent. Example: 0.5 gives 9.
double default_font_size() {
    const double size = positive_number(system_object::field("view/fonts/size"));
    return size >= 1 ? size : 9;
}

}  // namespace

// --- Colours -----------------------------------------------------------------------------

std::uint32_t pack_colour(const Cell& tuple) {
    const std::uint8_t* b = tuple.tuple_bytes();
    const std::uint32_t t = tuple.tuple_length() > 3 ? b[3] : 0;
    return b[0] | b[1] << 8 | b[2] << 16 | t << 24;
}

// The top byte is a transparency, so alpha is its inverse. T=0 is opaque. Example: 0x800000FF
// gives pure red at alpha 127/255.
void set_colour(cairo_t* cr, std::uint32_t packed) {
    cairo_set_source_rgba(cr, (packed & 0xFF) / 255.0, (packed >> 8 & 0xFF) / 255.0, (packed >> 16 & 0xFF) / 255.0,
                          (255 - (packed >> 24)) / 255.0);
}

// --- Object fields -------------------------------------------------------------------------

const Cell* field_of(const Cell& object, const char* name) {
    // Values that are not objects have no fields. A negative index from the context lookup means
    // the object has no field of that name.
    if (!object.is(TypeId::object)) return nullptr;
    const NodeId ctx = object.object_context();
    const std::int32_t index = context::find_symbol(ctx, symbol::make(name), true);
    return index < 0 ? nullptr : context::value_at(ctx, index);
}

// Both sides go through alias resolution, so an aliased spelling of the word matches as well.
// Values that are not words never match.
bool is_word(const Cell& value, const char* name) {
    return word::is_any_word(value.type()) &&
           symbol::resolve_alias(value.word_symbol()) == symbol::resolve_alias(symbol::make(name));
}

// --- Fonts ---------------------------------------------------------------------------------

FontSpec font_spec(const Cell* font) {
    // Fields that are absent or of the wrong type leave the FontSpec defaults. The name and size
    // gaps are filled after reading, and the size is capped last.
    FontSpec spec;
    if (font != nullptr && font->is(TypeId::object)) {
        if (const Cell* name = field_of(*font, "name"); name != nullptr && name->is(TypeId::string))
            spec.name = first_characters(string::utf8_of(*name), 31);
        spec.points = positive_number(field_of(*font, "size"));
        // A block style marks each value from its clamped head to its end. Any other value is
        // marked alone. The flags only ever turn on, so duplicate or unknown words do no harm.
        if (const Cell* style = field_of(*font, "style")) {
            const auto mark = [&spec](const Cell& w) {
                spec.bold = spec.bold || is_word(w, "bold");
                spec.italic = spec.italic || is_word(w, "italic");
                spec.underline = spec.underline || is_word(w, "underline");
                spec.strike = spec.strike || is_word(w, "strike");
            };
            if (style->is(TypeId::block)) {
                const Cell* first = block::first_cell(*style);
                for (std::int32_t i = block::clamped_head(*style); i < block::length_of(*style); ++i) mark(first[i]);
            } else {
                mark(*style);
            }
        }
        if (const Cell* angle = field_of(*font, "angle"); angle != nullptr && angle->is(TypeId::integer))
            spec.angle = angle->int_value();
        // true gives grey smoothing and the word ClearType gives subpixel. false, none, or any
        // other value leaves standard smoothing.
        if (const Cell* aa = field_of(*font, "anti-alias?")) {
            if (aa->is(TypeId::logic) && aa->logic_value() != 0) spec.smoothing = Smoothing::grey;
            if (is_word(*aa, "ClearType")) spec.smoothing = Smoothing::subpixel;
        }
        if (const Cell* colour = field_of(*font, "color"); colour != nullptr && colour->is(TypeId::tuple)) {
            spec.has_colour = true;
            spec.colour = pack_colour(*colour);
        }
    }
    if (spec.name.empty()) spec.name = first_characters(default_font_name(), 31);
    if (spec.points <= 0) spec.points = default_font_size();
    // Example: size 5000 is drawn at 2000 points.
    spec.points = std::min(spec.points, max_points);
    return spec;
}

// Answers in three steps: the font map's family list, read once at first call and folded; a memo
// of earlier answers; and a probe that counts a name as existing when it loads a different family
// from the one a meaningless name falls back to.
bool family_exists(std::string_view name) {
    static std::unordered_set<std::string> listed = [] {
        std::unordered_set<std::string> names;
        PangoFontFamily** families = nullptr;
        int n = 0;
        pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
        for (int i = 0; i < n; ++i) names.insert(folded(pango_font_family_get_name(families[i])));
        g_free(families);
        return names;
    }();
    static std::unordered_map<std::string, bool> known;
    const std::string key = folded(name);
    if (key.empty()) return false;
    if (listed.count(key) != 0) return true;
    if (const auto found = known.find(key); found != known.end()) return found->second;
    // Not a family: an alias of the font configuration ("Monospace", "Times
    // New Roman" on a system that has a look-alike) gives another font than
    // a name that stands for nothing, which gets the configuration's fallback.
    static const std::string fallback = loaded_family("kiv no such font");
    const bool exists = loaded_family(name) != fallback;
    // When the memo is full it is emptied whole, not trimmed one entry at a time.
    if (known.size() >= max_known_names) known.clear();
    known.emplace(key, exists);
    return exists;
}

// The cache key holds only what goes into the description: name as spelt, points, dpi, bold and
// italic. Underline, strike, angle, smoothing and colour are applied elsewhere. Emptying the cache
// at 256 entries leaves descriptions already handed out alive through their shared_ptr.
std::shared_ptr<PangoFontDescription> describe(const FontSpec& spec, double dpi) {
    static std::unordered_map<std::string, std::shared_ptr<PangoFontDescription>> cache;
    const std::string key = spec.name + '\n' + std::to_string(spec.points) + '\n' + std::to_string(dpi) +
                            (spec.bold ? "b" : "") + (spec.italic ? "i" : "");
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    if (cache.size() >= 256) cache.clear();
    const std::string family = family_exists(spec.name) ? spec.name : default_font_name();
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    // The absolute size is in pixels: points × dpi / 72. Example: 9 points at 96 dpi gives 12 px,
    // which is 12 × PANGO_SCALE Pango units.
    pango_font_description_set_absolute_size(d, spec.points * dpi / 72 * PANGO_SCALE);
    pango_font_description_set_weight(d, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, spec.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    std::shared_ptr<PangoFontDescription> made(d, pango_font_description_free);
    cache.emplace(key, made);
    return made;
}

// Uses the default resolution of 96 dpi.
std::shared_ptr<PangoFontDescription> font_description(const Cell* font) { return describe(font_spec(font)); }

// The options are created on first call, shared by every caller, and never freed.
const cairo_font_options_t* font_options() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        return o;
    }();
    return options;
}

// Created once, lazily. loaded_family loads its fonts on this context too, so probing uses the
// same options and resolution as drawing.
PangoContext* offscreen_context() {
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(c, 96);
        pango_cairo_context_set_font_options(c, font_options());
        return c;
    }();
    return context;
}

// --- Paragraphs ------------------------------------------------------------------------------

face_types::FaceType type_of_word(const Cell& type) {
    // A linear scan over face_types::rows that skips rows with empty names and compares symbols
    // with aliases resolved on both sides.
    if (!word::is_any_word(type.type())) return face_types::FaceType::unknown;
    const symbol::SymbolId s = symbol::resolve_alias(type.word_symbol());
    for (const face_types::Row& row : face_types::rows)
        if (!row.name.empty() && symbol::resolve_alias(symbol::make(row.name)) == s) return row.type;
    return face_types::FaceType::unknown;
}

// Starts from the face type's defaults. Without a para object, wrapping is on only for rows marked
// Wrap::unless_para. With one, recognised align and v-align words override the defaults, and
// unknown words leave them.
Para para_of(const Cell* para, const Cell& face_type) {
    using face_types::Wrap;
    const face_types::Row& row = face_types::row(type_of_word(face_type));
    Para p;
    p.horizontal = row.align;
    p.vertical = row.v_align;
    const bool given = para != nullptr && para->is(TypeId::object);
    p.wrap = row.wrap == Wrap::unless_para && !given;  // as text areas do
    if (!given) return p;
    if (const Cell* align = field_of(*para, "align")) {
        if (is_word(*align, "left")) p.horizontal = Align::start;
        if (is_word(*align, "center")) p.horizontal = Align::middle;
        if (is_word(*align, "right")) p.horizontal = Align::end;
    }
    if (const Cell* v = field_of(*para, "v-align")) {
        if (is_word(*v, "top")) p.vertical = Align::start;
        if (is_word(*v, "middle")) p.vertical = Align::middle;
        if (is_word(*v, "bottom")) p.vertical = Align::end;
    }
    const Cell* wrap = field_of(*para, "wrap?");
    const bool wrap_on = wrap != nullptr && wrap->is(TypeId::logic) && wrap->logic_value() != 0;
    // A missing or non-logic wrap? counts as false. Example: for a Wrap::or_ellipsis row with no
    // wrap?, wrap is false and ellipsis is true.
    if (row.wrap != Wrap::never) p.wrap = wrap_on;
    p.ellipsis = row.wrap == Wrap::or_ellipsis && !wrap_on;
    return p;
}

}  // namespace kiv::text
