/*
 * Keeps the DPI factor in one file-local value that set_dpi_factor guards and every conversion
 * reads, and turns pairs, points, tuples and numbers into pixels, packed colours and ratios.
 */
#include "gui/backend/units.h"

#include <cmath>

namespace kiv::units {

namespace {

double factor = 1.0;

}  // namespace

double dpi_factor() { return factor; }

// A zero, negative, infinite or NaN factor falls back to 1.0, so to_logical never divides by zero.
void set_dpi_factor(double f) { factor = f > 0.0 && std::isfinite(f) ? f : 1.0; }

std::int32_t to_pixels(double x) {
    const double p = x * factor + 0.5;
    // Clamps before the cast, since a double outside int32 cannot be converted; e.g. 1.5 at factor
    // 2 gives 3.5, truncated to 3.
    if (!(p > -2147483648.0)) return INT32_MIN;  // NaN too
    if (p >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(p);
}

double to_logical(double x) { return x / factor; }

void pixels_of(const Cell* v, std::int32_t& x, std::int32_t& y) {
    x = y = 0;
    if (v == nullptr) return;
    if (v->is(TypeId::pair)) {
        x = to_pixels(v->pair_x());
        y = to_pixels(v->pair_y());
    } else if (v->is(TypeId::point2d)) {
        x = to_pixels(v->point_coord(0));
        y = to_pixels(v->point_coord(1));
    }
}

std::uint32_t tuple_to_color(const Cell& tuple) {
    if (!tuple.is(TypeId::tuple)) return 0;
    const std::uint8_t* bytes = tuple.tuple_bytes();
    std::uint32_t color = bytes[0] | bytes[1] << 8 | static_cast<std::uint32_t>(bytes[2]) << 16;
    if (tuple.tuple_length() >= 4) color |= static_cast<std::uint32_t>(bytes[3]) << 24;
    return color;
}

double ratio_of(const Cell& value) {
    double v = 0.0;
    switch (value.type()) {
    case TypeId::integer: v = value.int_value(); break;
    case TypeId::float_:
    case TypeId::percent: v = value.f64(); break;
    default: return -1.0;
    }
    // E.g. integer 3 gives 1.0, float 0.25 gives 0.25, integer -2 gives 0.0.
    if (!(v > 0.0)) return 0.0;  // NaN too
    return v > 1.0 ? 1.0 : v;
}

}  // namespace kiv::units
