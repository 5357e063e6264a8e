// The drawing commands: shapes, lines, line attributes, text, images and
// shadows, and the painting every closed shape shares (fill, then outline).
#include "gui/backend/draw/context.h"

#include "gui/backend/text/face_box.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_quad.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/core/collector.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace kiv::draw {

namespace {

constexpr double pi = std::numbers::pi;
// Multiplying an angle in degrees by this gives radians; 90 * degrees is pi/2.
constexpr double degrees = pi / 180;
// Points a spline may have: each span becomes 25 segments.
constexpr std::int32_t max_spline_points = 100000;
// Segments of a path that Cairo fills and strokes at once. Its stroker and
// scan converter take some hundreds of bytes a segment; a longer spline is
// painted band by band, each band clipped so that they keep only the edges
// reaching into it.
constexpr std::size_t max_band_segments = 40000;

// The field of a font or face object named name, or null.
const Cell* field_of(const Cell& object, const char* name) {
    const NodeId ctx = object.object_context();
    // The symbol is looked up in the object's own context, and a negative index means the field is
    // absent.
    const std::int32_t index = context::find_symbol(ctx, symbol::make(name), true);
    return index < 0 ? nullptr : context::value_at(ctx, index);
}

// The value a word stands for (any type), or the value itself.
const Cell& deref(const Cell& value) {
    // When the word's cell cannot be peeked, the word itself comes back, so the caller's type
    // check fails on it.
    if (value.is(TypeId::word)) {
        const Cell* v = context::peek_word_cell(value);
        if (v != nullptr) return *v;
    }
    return value;
}

void stroke_setup(Context& dc) {
    cairo_t* cr = dc.cr;
    const double w = dc.s.line_width;
    cairo_set_line_width(cr, w);
    cairo_set_line_join(cr, dc.s.join);
    cairo_set_line_cap(cr, dc.s.cap);
    // The limit is fixed at 10. draw_spline's reach uses the same 10 half-widths.
    cairo_set_miter_limit(cr, 10);
    // The dash is cleared explicitly, so a pattern from an earlier stroke on the same cr does not
    // linger.
    if (dc.s.dashes.empty()) {
        cairo_set_dash(cr, nullptr, 0, 0);
    } else {
        // Dash lengths are in line widths: a pattern of 2 1 at width 3 becomes 6 3. At most 256
        // entries are used.
        double scaled[256];
        const int n = static_cast<int>(std::min<std::size_t>(dc.s.dashes.size(), 256));
        for (int i = 0; i < n; ++i) scaled[i] = dc.s.dashes[static_cast<std::size_t>(i)] * w;
        cairo_set_dash(cr, scaled, n, 0);
    }
}

// Makes the brush the source of dc.cr; false when it paints nothing.
bool use_brush(Context& dc, const Brush& b) {
    cairo_t* cr = dc.cr;
    if (b.kind == Brush::solid) {
        set_colour(cr, b.color);
        return true;
    }
    // False makes the caller skip the fill or stroke. The path is still cleared afterwards by
    // paint_path.
    if (b.kind == Brush::off || b.pattern.get() == nullptr) return false;
    cairo_matrix_t m = b.transform;
    // A fitted brush is sized to the current path's extents. For a box from 0,0 to 200,100, a
    // linear gradient gets a unit of 200; a radial one is centred at 100,50 with radius 50. The
    // order is sized, then the brush's own transform, then the move to the box's corner.
    if (b.kind == Brush::fitted) {
        double x1, y1, x2, y2;
        cairo_path_extents(cr, &x1, &y1, &x2, &y2);
        const double w = x2 - x1;
        const double h = y2 - y1;
        cairo_matrix_t sized;
        if (b.gradient == Name::linear) {
            cairo_matrix_init_scale(&sized, w, w);
        } else {
            const double r = std::min(w, h) / 2;
            cairo_matrix_init_translate(&sized, w / 2, h / 2);
            cairo_matrix_scale(&sized, r, r);
        }
        cairo_matrix_t origin;
        cairo_matrix_init_translate(&origin, x1, y1);
        cairo_matrix_t t;
        cairo_matrix_multiply(&t, &sized, &b.transform);
        cairo_matrix_multiply(&m, &t, &origin);
    }
    // Cairo wants the user-to-pattern matrix, hence the inverse. A flat path gives a zero scale,
    // which cannot be inverted, so nothing is painted.
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return false;
    cairo_pattern_set_matrix(b.pattern.get(), &m);
    cairo_set_source(cr, b.pattern.get());
    return true;
}

bool is_image(const Cell& v) { return v.is(TypeId::image); }

}  // namespace

void paint_path(Context& dc, bool filled, bool stroked) {
    cairo_t* cr = dc.cr;
    // A singular context paints nothing, but the path is still cleared below.
    if (!dc.s.singular) {
        if (filled && dc.s.fill.kind != Brush::off && use_brush(dc, dc.s.fill)) {
            // Even-odd means crossing regions and inner sub-paths, such as a shape's holes, stay
            // unfilled.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            // Preserve keeps the path for the stroke, so the outline lies over the fill.
            cairo_fill_preserve(cr);
        }
        if (stroked && dc.s.pen.kind != Brush::off && use_brush(dc, dc.s.pen)) {
            stroke_setup(dc);
            cairo_stroke_preserve(cr);
        }
    }
    // The path is emptied in every case, so the next command starts fresh.
    cairo_new_path(cr);
}

// Builds an elliptical arc with radii rx and ry, rotated by phi, from parameter t0 to t1, as cubic
// Beziers spanning at most a quarter turn each.
void add_arc(cairo_t* cr, double cx, double cy, double rx, double ry, double phi, double t0, double t1, bool line_to) {
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    auto at = [&](double t, double& x, double& y) {
        const double ex = rx * std::cos(t);
        const double ey = ry * std::sin(t);
        x = cx + ex * c - ey * s;
        y = cy + ex * s + ey * c;
    };
    auto slope = [&](double t, double& x, double& y) {
        const double ex = -rx * std::sin(t);
        const double ey = ry * std::cos(t);
        x = ex * c - ey * s;
        y = ex * s + ey * c;
    };
    double x, y;
    at(t0, x, y);
    // With line_to, the arc joins the path already begun, as the rounded box's corners need;
    // otherwise it starts a new point.
    if (line_to && cairo_has_current_point(cr)) cairo_line_to(cr, x, y);
    else cairo_move_to(cr, x, y);
    const double sweep = t1 - t0;
    // The 1e-9 keeps an exact quarter turn at one segment rather than two. A sweep of 3pi/2 gives
    // 3 segments.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (pi / 2) - 1e-9)));
    const double step = sweep / segments;
    // This is the tangent length of a Bezier arc. For a quarter-turn step, k is about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
        const double a = t0 + step * i;
        // The last segment ends exactly at t1, so rounding in step * i leaves no gap.
        const double b = i + 1 == segments ? t1 : a + step;
        double ax, ay, bx, by, da_x, da_y, db_x, db_y;
        at(a, ax, ay);
        at(b, bx, by);
        slope(a, da_x, da_y);
        slope(b, db_x, db_y);
        // The control points lie along the derivative at each end, scaled by k.
        cairo_curve_to(cr, ax + k * da_x, ay + k * da_y, bx - k * db_x, by - k * db_y, bx, by);
    }
}

namespace {

void add_ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    // A full turn from 0 to 2pi makes four Bezier segments.
    add_arc(cr, cx, cy, rx, ry, 0, 0, 2 * pi, false);
    cairo_close_path(cr);
}

// --- Shadows -----------------------------------------------------------------

// Blurs an 8-bit alpha buffer in place with three box blurs, which come close
// to a gaussian of standard deviation sigma.
void blur_alpha(std::vector<std::uint8_t>& a, int w, int h, double sigma) {
    // Sigmas below 0.5 leave the buffer unchanged.
    if (sigma < 0.5) return;
    // The box radius comes from the three-box approximation. For sigma 4, sqrt(65) - 1 rounds to
    // 7, and 7 / 2 is 3. For sigma 0.5 the result is 0, which the floor of 1 raises.
    const int r = std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max(w, h)));
    // A running sum over a window of 2r + 1 samples along one row or column, reached by stride.
    // Samples outside the buffer count as zero.
    auto pass = [&](std::uint8_t* first, int n, int stride) {
        for (int round = 0; round < 3; ++round) {
            int sum = 0;
            for (int i = -r; i <= r; ++i) sum += i >= 0 && i < n ? first[i * stride] : 0;
            for (int i = 0; i < n; ++i) {
                // Averages go to `line` first, because the sum still reads the unblurred samples.
                line[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum / (2 * r + 1));
                const int out = i - r;
                const int in = i + r + 1;
                if (out >= 0) sum -= first[out * stride];
                if (in < n) sum += first[in * stride];
            }
            for (int i = 0; i < n; ++i) first[i * stride] = line[static_cast<std::size_t>(i)];
        }
    };
    // Rows are blurred first, then columns, with three rounds each.
    for (int y = 0; y < h; ++y) pass(a.data() + static_cast<std::ptrdiff_t>(y) * w, w, 1);
    for (int x = 0; x < w; ++x) pass(a.data() + x, h, w);
}

// Paints the path in dc.cr with its shadows: the shape goes into an offscreen
// buffer, each shadow is that buffer's coverage spread, blurred and coloured,
// and the shape is painted over them. False when the buffer would be too
// large (the caller then paints the shape alone).
bool paint_with_shadows(Context& dc) {
    cairo_t* cr = dc.cr;
    double x1, y1, x2, y2;
    // The extents include the stroke's reach, and stroke_setup sets the width, joins and dashes
    // that reach depends on.
    cairo_save(cr);
    stroke_setup(dc);
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    // The device-space box of the shape (the transform may turn it).
    double bx1 = HUGE_VAL, by1 = HUGE_VAL, bx2 = -HUGE_VAL, by2 = -HUGE_VAL;
    // A rotated or sheared transform makes the device box larger than the user box. The floor and
    // ceil round it out to whole pixels.
    for (const Point corner : {Point{x1, y1}, Point{x2, y1}, Point{x1, y2}, Point{x2, y2}}) {
        double x = corner.x, y = corner.y;
        cairo_user_to_device(cr, &x, &y);
        bx1 = std::min(bx1, std::floor(x));
        by1 = std::min(by1, std::floor(y));
        bx2 = std::max(bx2, std::ceil(x));
        by2 = std::max(by2, std::ceil(y));
    }
    const double w = bx2 - bx1;
    const double h = by2 - by1;
    // The negated test also rejects an empty path, whose size is zero, and a NaN size.
    if (!(w >= 1 && h >= 1) || w > max_offscreen_side || h > max_offscreen_side ||
        w * h > static_cast<double>(max_offscreen_pixels))
        return false;
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_t* sc = cairo_create(shape);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, -bx1, -by1);
    cairo_matrix_t placed;
    // The user matrix followed by the shift puts the shape's device box at the buffer's origin.
    cairo_matrix_multiply(&placed, &m, &shift);
    cairo_set_matrix(sc, &placed);
    cairo_set_antialias(sc, cairo_get_antialias(cr));
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_append_path(sc, path);
    cairo_path_destroy(path);
    cairo_t* real = dc.cr;
    // paint_path draws with dc.cr, so the context is swapped for the moment. The same brushes and
    // pen then paint into the buffer, and sc's path is cleared.
    dc.cr = sc;
    paint_path(dc, true, true);
    dc.cr = real;
    cairo_destroy(sc);
    // The surface is flushed before its bytes are read directly.
    cairo_surface_flush(shape);
    const unsigned char* data = cairo_image_surface_get_data(shape);
    const int stride = cairo_image_surface_get_stride(shape);
    // The path is cleared because shadows and shape are composited from surfaces from here on.
    cairo_new_path(cr);
    cairo_save(cr);
    // The identity matrix lets the mask and the buffer be placed in device pixels.
    cairo_identity_matrix(cr);
    for (const Shadow& sh : dc.s.shadows) {
        const double spread = std::clamp(sh.spread, 0.0, static_cast<double>(max_offscreen_side));
        // A blur of 10 gives a sigma of about 5.3 and a margin of 16 pixels, enough room for the
        // blur's tail.
        const double sigma = std::clamp(sh.blur, 0.0, 1000.0) / 1.88;
        const int margin = static_cast<int>(std::ceil(3 * sigma));
        const double sw = w + 2 * spread + 2 * margin;
        const double shh = h + 2 * spread + 2 * margin;
        if (sw > max_offscreen_side || shh > max_offscreen_side || sw * shh > static_cast<double>(max_offscreen_pixels))
            continue;
        const int aw = static_cast<int>(sw);
        const int ah = static_cast<int>(shh);
        std::vector<std::uint8_t> alpha(static_cast<std::size_t>(aw) * static_cast<std::size_t>(ah));
        // The shape is stretched to the spread size. For w = 100 and a spread of 10, fx is 1.2.
        const double fx = (2 * spread + w) / w;
        const double fy = (2 * spread + h) / h;
        for (int y = 0; y < ah; ++y) {
            // Each mask pixel samples the buffer pixel under its centre, scaled back by the
            // stretch. Samples beyond the buffer stay zero.
            const int sy = static_cast<int>(std::floor((y - margin + 0.5) / fy));
            if (sy < 0 || sy >= ih) continue;
            for (int x = 0; x < aw; ++x) {
                const int sx = static_cast<int>(std::floor((x - margin + 0.5) / fx));
                if (sx < 0 || sx >= iw) continue;
                std::uint32_t p;
                std::memcpy(&p, data + static_cast<std::ptrdiff_t>(sy) * stride + sx * 4, 4);
                alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(aw) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(p >> 24);
            }
        }
        blur_alpha(alpha, aw, ah, sigma);
        // An A8 row stride may exceed aw, so rows are copied one at a time.
        const int astride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, aw);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, aw, ah);
        unsigned char* md = cairo_image_surface_get_data(mask);
        if (md != nullptr) {
            for (int y = 0; y < ah; ++y)
                std::memcpy(md + static_cast<std::ptrdiff_t>(y) * astride,
                            alpha.data() + static_cast<std::ptrdiff_t>(y) * aw, static_cast<std::size_t>(aw));
            cairo_surface_mark_dirty(mask);
            set_colour(cr, sh.color);
            // The mask sits at the box corner moved by the shadow's offset and pulled back by the
            // spread and margin.
            cairo_mask_surface(cr, mask, bx1 + sh.dx - spread - margin, by1 + sh.dy - spread - margin);
        }
        cairo_surface_destroy(mask);
    }
    // The shape is painted last, over all of its shadows.
    cairo_set_source_surface(cr, shape, bx1, by1);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(shape);
    return true;
}

// Paints a closed shape's path: with its shadows when some are set.
void paint_shape(Context& dc) {
    // When the offscreen buffer would be too large, the shape is painted without shadows.
    if (!dc.s.shadows.empty() && !dc.s.singular && paint_with_shadows(dc)) return;
    paint_path(dc, true, true);
}

// --- Commands ------------------------------------------------------------------

void draw_box(Cursor& c) {
    Point a = c.point();
    Point b = c.point();
    // The radius is optional; without it the box has square corners.
    double radius = c.number_next() ? c.number() : 0;
    // The corners may come in any order and are normalised to top-left and bottom-right.
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    cairo_t* cr = c.dc.cr;
    const double w = b.x - a.x;
    const double h = b.y - a.y;
    // The radius is capped at half the smaller side: a 100 x 40 box with radius 30 gets 20.
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    if (radius > 0) {
        // A new sub-path keeps the first arc from being joined to any current point.
        cairo_new_sub_path(cr);
        // The corners go top-right, bottom-right, bottom-left, top-left. Each arc's line_to draws
        // the straight side before it.
        add_arc(cr, b.x - radius, a.y + radius, radius, radius, 0, -pi / 2, 0, false);
        add_arc(cr, b.x - radius, b.y - radius, radius, radius, 0, 0, pi / 2, true);
        add_arc(cr, a.x + radius, b.y - radius, radius, radius, 0, pi / 2, pi, true);
        add_arc(cr, a.x + radius, a.y + radius, radius, radius, 0, pi, 3 * pi / 2, true);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, a.x, a.y, w, h);
    }
    paint_shape(c.dc);
}

// The points of a run (at least min of them).
std::vector<Point> point_run(Cursor& c, std::size_t min) {
    const std::int32_t first = c.at;
    std::vector<Point> points;
    while (c.point_next()) points.push_back(point_of(c.take()));
    // The failure is placed at the run's first point when it is too short, or at the current
    // position when there is no point at all.
    if (points.size() < min) c.fail_at(points.empty() ? c.at : first);
    return points;
}

void draw_line(Cursor& c) {
    const std::vector<Point> pts = point_run(c, 2);
    cairo_t* cr = c.dc.cr;
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    // Only three or more points are filled, with the open run closed implicitly. Two points are
    // just a segment.
    paint_path(c.dc, pts.size() > 2, true);
}

void draw_polygon(Cursor& c, std::size_t count) {
    std::vector<Point> pts;
    if (count == 3) {
        // A triangle takes exactly three points; a polygon takes a run of at least three.
        for (int i = 0; i < 3; ++i) pts.push_back(c.point());
    } else {
        pts = point_run(c, 3);
    }
    cairo_t* cr = c.dc.cr;
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    cairo_close_path(cr);
    paint_path(c.dc, true, true);
}

void draw_circle(Cursor& c) {
    const Point centre = c.point();
    const double rx = c.number();
    // A second number makes it an ellipse. Negative radii draw nothing, but the numbers are still
    // consumed.
    const double ry = c.number_next() ? c.number() : rx;
    if (rx < 0 || ry < 0) return;
    add_ellipse(c.dc.cr, centre.x, centre.y, rx, ry);
    paint_shape(c.dc);
}

void draw_ellipse(Cursor& c) {
    const Point at = c.point();
    const Point size = c.point();
    if (size.x < 0 || size.y < 0) return;
    // Top-left and size become centre and radii: 10x10 with size 40x20 gives centre 30x20 and
    // radii 20 and 10.
    add_ellipse(c.dc.cr, at.x + size.x / 2, at.y + size.y / 2, size.x / 2, size.y / 2);
    paint_shape(c.dc);
}

void draw_arc(Cursor& c) {
    const Point centre = c.point();
    const Point radii = c.point();
    const double start = c.number();
    const double sweep = c.number();
    const bool closed = c.name_next(Name::closed);
    if (closed) c.at++;
    const double rx = radii.x;
    const double ry = radii.y;
    if (rx < 0 || ry < 0) return;
    cairo_t* cr = c.dc.cr;
    // A sweep of a whole turn or more draws the full ellipse as a closed shape, shadows included.
    if (std::abs(sweep) >= 359.999) {
        add_ellipse(cr, centre.x, centre.y, rx, ry);
        paint_shape(c.dc);
        return;
    }
    double a = start * degrees;
    double e = (start + sweep) * degrees;
    // This maps the angle of a ray to the ellipse's parameter, so the arc meets that ray. With rx
    // 2, ry 1 and 45 degrees, the parameter is about 63.4 degrees, and the point (0.894, 0.894)
    // lies on the 45-degree ray.
    if (rx != ry) {
        a = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
        e = std::atan2(std::sin(e) * rx, std::cos(e) * ry);
    }
    // atan2 answers in (-pi, pi], so the difference is brought into (0, 2pi] or [-2pi, 0) by the
    // sign of the sweep. For rx != ry, start 170 and sweep 20 give e near -170 degrees; d of -340
    // becomes +20.
    double d = e - a;
    if (sweep > 0) {
        d = std::fmod(d, 2 * pi);
        if (d <= 0) d += 2 * pi;
    } else if (sweep < 0) {
        d = std::fmod(d, 2 * pi);
        if (d >= 0) d -= 2 * pi;
    } else {
        d = 0;
    }
    // A closed arc is a pie slice: the arc is joined from the centre and closed back to it. Only a
    // closed arc is filled.
    if (closed) cairo_move_to(cr, centre.x, centre.y);
    add_arc(cr, centre.x, centre.y, rx, ry, 0, a, a + d, closed);
    if (closed) cairo_close_path(cr);
    paint_path(c.dc, closed, true);
}

void draw_curve(Cursor& c) {
    const Point p0 = c.point();
    const Point p1 = c.point();
    const Point p2 = c.point();
    cairo_t* cr = c.dc.cr;
    cairo_move_to(cr, p0.x, p0.y);
    if (c.point_next()) {
        const Point p3 = c.point();
        cairo_curve_to(cr, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
    } else {
        // Three points make a quadratic, raised to a cubic with controls at (p0 + 2 p1) / 3 and (2
        // p1 + p2) / 3.
        cairo_curve_to(cr, (2 * p1.x + p0.x) / 3, (2 * p1.y + p0.y) / 3, (2 * p1.x + p2.x) / 3,
                       (2 * p1.y + p2.y) / 3, p2.x, p2.y);
    }
    paint_path(c.dc, false, true);
}

namespace {

// A device-space rectangle a band paints, widened by what a stroke may
// reach beyond its path (half the width, a miter up to the limit's length).
struct Band {
    double x1, y1, x2, y2;
};

// Calls fn with the four points of each span of a spline through p: the
// span runs from the second to the third, the others are its neighbours.
template <typename Fn>
void for_each_span(const std::vector<Point>& p, bool closed, Fn fn) {
    const std::size_t n = p.size();
    if (closed) {
        // n points give n spans when closed, with neighbours wrapping round. Open, they give n - 1
        // spans, and the end spans repeat the first or last point as their missing neighbour.
        for (std::size_t i = 0; i < n; ++i) fn(p[(i + n - 1) % n], p[i], p[(i + 1) % n], p[(i + 2) % n]);
    } else {
        for (std::size_t i = 0; i + 1 < n; ++i) fn(p[i == 0 ? 0 : i - 1], p[i], p[i + 1], p[i + 2 < n ? i + 2 : n - 1]);
    }
}

// The device-space box of a span's curve: that of its Bezier control points.
Band span_box(const cairo_matrix_t& m, const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
    // These are the span's Catmull-Rom curve as Bezier control points. The curve lies in their
    // convex hull, so their box bounds it.
    const Point b[4] = {p1,
                        {p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6},
                        {p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6},
                        p2};
    Band box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point& q : b) {
        // The matrix is applied by hand to map user space to device space.
        const double x = m.xx * q.x + m.xy * q.y + m.x0;
        const double y = m.yx * q.x + m.yy * q.y + m.y0;
        box = {std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x), std::max(box.y2, y)};
    }
    return box;
}

// The path of a spline through p: 25 line segments a span (Catmull-Rom).
// With a band, spans in a row whose curves lie wholly on one side of it
// (above, below, left or right: their Bezier control points do, in device
// space) are one straight segment instead: they and it lie in the same
// half-plane, so what the band shows of the fill and the stroke stays the
// same, and the path holds a segment for them rather than 25 each.
void add_spline(cairo_t* cr, const std::vector<Point>& p, bool closed, const Band* band) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The side of the band the span lies on (1 to 4), or 0.
    const auto side = [&](const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
        const Band b = span_box(m, p0, p1, p2, p3);
        // The sides are 1 above, 2 below, 3 left and 4 right. The y test reads "above" because
        // device y grows downward.
        return b.y2 < band->y1 ? 1 : b.y1 > band->y2 ? 2 : b.x2 < band->x1 ? 3 : b.x1 > band->x2 ? 4 : 0;
    };
    cairo_move_to(cr, p[0].x, p[0].y);
    int skipped = 0;  // the side of the spans passed over since the last segment
    Point end{};      // where they end
    const auto flush = [&] {
        if (skipped != 0) cairo_line_to(cr, end.x, end.y);
        skipped = 0;
    };
    auto span = [&](const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
        if (band != nullptr) {
            const int s = side(p0, p1, p2, p3);
            // A span on a different side, or one that reaches the band, first ends the pending run
            // with one line to its end. Spans on two sides are never joined by one segment.
            if (s != skipped) flush();
            if (s != 0) {
                skipped = s;
                end = p2;
                return;
            }
        }
        for (int step = 1; step <= 25; ++step) {
            // t runs 0.04, 0.08 and so on to 1.0, so the 25th point lands on p2.
            const double t = step * 0.04;
            const double t2 = t * t;
            const double t3 = t2 * t;
            auto f = [&](double a0, double a1, double a2, double a3) {
                // This is the uniform Catmull-Rom blend: at t = 0 it gives a1, and at t = 1 it
                // gives a2.
                return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                              (3 * (a1 - a2) + a3 - a0) * t3);
            };
            cairo_line_to(cr, f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y));
        }
    };
    for_each_span(p, closed, span);
    // The last run of skipped spans is ended before the path closes.
    flush();
    if (closed) cairo_close_path(cr);
}

}  // namespace

void draw_spline(Cursor& c) {
    const std::int32_t first = c.at;
    const std::vector<Point> p = point_run(c, 2);
    // Runs longer than 100000 points fail at the run's first point.
    if (p.size() > max_spline_points) c.fail_at(first);
    const bool closed = c.name_next(Name::closed);
    if (closed) c.at++;
    cairo_t* cr = c.dc.cr;
    // Two points make a straight stroke, never filled.
    if (p.size() == 2) {
        cairo_move_to(cr, p[0].x, p[0].y);
        cairo_line_to(cr, p[1].x, p[1].y);
        paint_path(c.dc, false, true);
        return;
    }
    const bool filled = c.dc.s.fill.kind != Brush::off;
    // 10 points open give 9 spans, or 225 segments. The bound of 40000 allows 1600 spans in one
    // path.
    const std::size_t segments = (closed ? p.size() : p.size() - 1) * 25;
    // Bands of whole device pixels (no seams between them) over the clip.
    cairo_matrix_t user;
    cairo_get_matrix(cr, &user);
    // The clip box is read in device space, and the user matrix is put back.
    cairo_identity_matrix(cr);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_matrix(cr, &user);
    const double top = std::floor(y1);
    const double rows = std::ceil(y2) - top;
    // A short spline, or a clip under two pixel rows, is built and painted in one piece.
    if (segments <= max_band_segments || !(rows >= 2)) {
        add_spline(cr, p, closed, nullptr);
        paint_path(c.dc, filled, true);
        return;
    }
    // How far a stroke reaches from its path in device space: half the width
    // scaled by the larger stretch of the matrix, a miter up to 10 half-widths.
    const double stretch = std::max(std::hypot(user.xx, user.yx), std::hypot(user.xy, user.yy));
    // Width 4 at stretch 1 reaches 22 pixels.
    const double reach = 5 * c.dc.s.line_width * stretch + 2;
    // A dash pattern runs along the curve's length: its spans stay whole, and
    // the bands are of equal height. Else each band holds about as many
    // segments as the bound allows: the segments of the spans reaching into
    // each row (of some pixels, at most 4096 rows), summed from the top.
    const bool straighten = c.dc.s.dashes.empty() && std::isfinite(reach);
    std::vector<double> starts;  // each band's top
    if (!straighten) {
        // The bands needed are ceil(segments / 40000). 100000 segments over 1000 rows make 3 bands
        // of 334 rows.
        const double height = std::ceil(rows / std::ceil(static_cast<double>(segments) / max_band_segments));
        for (double y = top; y < top + rows; y += height) starts.push_back(y);
    } else {
        // Rows are grouped so there are at most 4096 groups: 10000 rows give a unit of 3 and 3334
        // groups.
        const double unit = std::ceil(rows / 4096);
        const auto count = static_cast<std::size_t>(std::ceil(rows / unit));
        // A difference array: each span adds 25 at the first group its stroke may reach and
        // removes them past the last. The running sum is then the segment count in each group.
        std::vector<std::int64_t> change(count + 1, 0);
        for_each_span(p, closed, [&](const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
            const Band b = span_box(user, p0, p1, p2, p3);
            const auto row = [&](double y) {
                return static_cast<std::size_t>(std::clamp((y - top) / unit, 0.0, static_cast<double>(count - 1)));
            };
            // Spans beyond the clip's rows, even with the reach, count in no group.
            if (b.y2 + reach < top || b.y1 - reach > top + rows) return;
            change[row(b.y1 - reach)] += 25;
            change[row(b.y2 + reach) + 1] -= 25;
        });
        std::int64_t in_row = 0;
        std::int64_t in_band = 0;
        for (std::size_t r = 0; r < count; ++r) {
            in_row += change[r];
            // A new band starts when a group would push it past the bound. A single group over the
            // bound still forms a band of its own.
            if (starts.empty() || in_band + in_row > static_cast<std::int64_t>(max_band_segments)) {
                starts.push_back(top + static_cast<double>(r) * unit);
                in_band = 0;
            }
            in_band += in_row;
        }
    }
    // This closing top is the end of the last band.
    starts.push_back(top + rows);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const double y = starts[i];
        const double height = starts[i + 1] - y;
        // Each band clips to whole device pixels, builds and paints its own path, and the restore
        // lifts the clip and matrix.
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, std::floor(x1), y, std::ceil(x2) - std::floor(x1), height);
        cairo_clip(cr);
        cairo_set_matrix(cr, &user);
        // The box is widened by the reach, so a span beyond it cannot reach the band even with its
        // stroke.
        const Band band{x1 - reach, y - reach, x2 + reach, y + height + reach};
        add_spline(cr, p, closed, straighten ? &band : nullptr);
        paint_path(c.dc, filled, true);
        cairo_restore(cr);
    }
}

void set_line_width(Context& dc, double width) {
    State& s = dc.s;
    if (width == 0) {
        // The pen's kind is saved only when leaving a non-zero width, so repeated zeros do not
        // overwrite it with off.
        if (s.line_width != 0) s.saved_pen_kind = s.pen.kind;
        s.pen.kind = Brush::off;
        s.line_width = 0;
        return;
    }
    if (width == s.line_width) return;
    // Leaving zero brings back the pen kind saved then.
    if (s.line_width == 0) s.pen.kind = s.saved_pen_kind;
    s.line_width = width;
}

void draw_line_pattern(Cursor& c) {
    std::vector<double> dashes;
    bool any = false;
    while (c.integer_next()) {
        const std::int32_t v = c.take().int_value();
        // Negative lengths become 0. When all are 0, or none are given, the pattern is cleared and
        // lines are solid.
        dashes.push_back(std::max(0, v));
        any = any || v > 0;
    }
    if (!any) dashes.clear();
    c.dc.s.dashes = std::move(dashes);
}

void set_font(Cursor& c) {
    if (!c.more()) c.fail();
    // The font may be a word for a font object.
    const Cell& font = deref(c.peek());
    if (!font.is(TypeId::object)) c.fail();
    c.at++;
    State& s = c.dc.s;
    s.font = font_description(&font);
    const Cell* colour = field_of(font, "color");
    s.font_color = colour != nullptr && colour->is(TypeId::tuple);
    // Without a colour tuple, the text follows the pen's colour as it is now. A later pen change
    // does not alter it.
    s.text_color = s.font_color ? pack_colour(*colour) : s.pen.color;
    // Bit 1 marks underline and bit 2 marks strike. Both are reset by each font command.
    s.decorations = 0;
    if (const Cell* style = field_of(font, "style")) {
        auto mark = [&](const Cell& w) {
            if (!w.is(TypeId::word)) return;
            // Aliases are resolved, so a word aliased to underline or strike also counts.
            const std::string_view n = symbol::name(symbol::resolve_alias(w.word_symbol()));
            if (n == "underline") s.decorations |= 1;
            if (n == "strike") s.decorations |= 2;
        };
        if (style->is(TypeId::block)) {
            const Cell* first = block::first_cell(*style);
            for (std::int32_t i = block::clamped_head(*style); i < block::length_of(*style); ++i) mark(first[i]);
        } else {
            mark(*style);
        }
    }
}

void show_text(Context& dc, Point at, const std::string& text) {
    cairo_t* cr = dc.cr;
    // One layout is made per context and reused. Later calls only update it to the current cr and
    // transform.
    if (dc.layout == nullptr) {
        dc.layout = pango_cairo_create_layout(cr);
        pango_cairo_context_set_font_options(pango_layout_get_context(dc.layout), text::font_options());
    } else {
        pango_cairo_update_layout(cr, dc.layout);
    }
    PangoLayout* layout = dc.layout;
    pango_layout_set_font_description(layout, dc.s.font != nullptr ? dc.s.font.get() : font_description(nullptr).get());
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (dc.s.decorations != 0) {
        PangoAttrList* list = pango_attr_list_new();
        if (dc.s.decorations & 1) pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (dc.s.decorations & 2) pango_attr_list_insert(list, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
    } else {
        // Clearing the attributes keeps decorations from a previous text off this one.
        pango_layout_set_attributes(layout, nullptr);
    }
    // A singular context lays out the text but paints nothing.
    if (dc.s.singular) return;
    const Brush& pen = dc.s.pen;
    // A pattern pen is fitted to the text's pixel box. The rectangle exists only so use_brush can
    // read its extents, and is dropped before the text is shown.
    if (pen.kind == Brush::own || pen.kind == Brush::fitted) {
        int w, h;
        pango_layout_get_pixel_size(layout, &w, &h);
        cairo_rectangle(cr, at.x, at.y, w, h);
        const bool ok = use_brush(dc, pen);
        cairo_new_path(cr);
        if (!ok) return;
    } else {
        set_colour(cr, dc.s.text_color);
    }
    cairo_move_to(cr, at.x, at.y);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

void draw_text(Cursor& c) {
    const Point at = c.point();
    if (!c.more()) c.fail();
    const Cell value = c.take();
    if (value.is(TypeId::string)) {
        show_text(c.dc, at, string::utf8_of(value));
        return;
    }
    // The failure points back at the value just taken.
    if (!value.is(TypeId::object)) c.fail_at(c.at - 1);
    // A face: its colour behind its size, then its text-box.
    const Cell* colour = field_of(value, "color");
    const Cell* size = field_of(value, "size");
    // The background is painted only when the face has a colour tuple and a pair or point size.
    if (colour != nullptr && colour->is(TypeId::tuple) && size != nullptr &&
        (size->is(TypeId::pair) || size->is(TypeId::point2d)) && !c.dc.s.singular) {
        const Point s = point_of(*size);
        set_colour(c.dc.cr, pack_colour(*colour));
        cairo_rectangle(c.dc.cr, at.x, at.y, s.x, s.y);
        cairo_fill(c.dc.cr);
    }
    const text::FaceBox made = text::layout_face(value);
    // A layout fault is drawn as an error, and the box that was made is still painted.
    if (made.fault.any()) draw_error(c.dc, made.fault.block, made.fault.index);
    if (!c.dc.s.singular) made.box->paint(c.dc.cr, {at.x, at.y}, c.dc.s.text_color);
}

// Paints the rectangle from of surface into the rectangle to (a negative
// side flips the image).
void paint_image(Context& dc, cairo_surface_t* surface, const Rect& from, const Rect& to) {
    // The source needs a positive size. A negative destination side is allowed and flips the image
    // through a negative scale.
    if (from.width <= 0 || from.height <= 0 || to.width == 0 || to.height == 0 || dc.s.singular) return;
    cairo_t* cr = dc.cr;
    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, from.x, from.y, from.width, from.height);
    cairo_save(cr);
    cairo_translate(cr, to.x, to.y);
    // The scale maps source pixels onto the destination: 50 wide drawn into 100 gives 2.
    cairo_scale(cr, to.width / from.width, to.height / from.height);
    cairo_set_source_surface(cr, part, 0, 0);
    // PAD repeats the edge pixels, so filtered edges do not fade into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, from.width, from.height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(part);
}

void draw_image(Cursor& c) {
    if (!c.more()) c.fail();
    const std::int32_t image_at = c.at;
    const Cell img = deref(c.peek());
    if (!is_image(img)) c.fail();
    c.at++;
    const std::int32_t first_point = c.at;
    std::vector<Point> pts;
    while (c.point_next()) {
        // A fifth point fails.
        if (pts.size() == 4) c.fail();
        pts.push_back(point_of(c.take()));
    }
    // A colour after the points is skipped, and so is the border keyword.
    if (c.colour_next()) c.at++;
    bool cropped = false;
    Point crop_at, crop_size;
    if (c.name_next(Name::border)) {
        c.at++;
    } else if (c.name_next(Name::crop)) {
        c.at++;
        crop_at = c.point();
        crop_size = c.point();
        cropped = true;
    }
    (void)image_at;
    const double iw = image::width_of(img);
    const double ih = image::height_of(img);
    double sx = 0, sy = 0, sx2 = iw, sy2 = ih;
    if (cropped) {
        sx = crop_at.x;
        sy = crop_at.y;
        sx2 = crop_at.x + crop_size.x;
        sy2 = crop_at.y + crop_size.y;
        // A crop given with a negative size is normalised.
        if (sx > sx2) std::swap(sx, sx2);
        if (sy > sy2) std::swap(sy, sy2);
    }
    if (sx2 <= 0 || sy2 <= 0) return;
    double shift_x = 0, shift_y = 0;
    // The part of a crop left of or above the image moves the destination instead. A crop at -10x0
    // draws from column 0, 10 further right.
    if (sx < 0) shift_x = -sx, sx = 0;
    if (sy < 0) shift_y = -sy, sy = 0;
    // The crop is cut to the image. An empty remainder draws nothing.
    sx2 = std::min(sx2, iw);
    sy2 = std::min(sy2, ih);
    if (sx2 <= sx || sy2 <= sy) return;
    if (pts.size() >= 3) {
        Cell corners[4];
        for (std::size_t i = 0; i < pts.size(); ++i) {
            corners[i].reset(TypeId::point2d);
            corners[i].set_point_coord(0, static_cast<float>(pts[i].x));
            corners[i].set_point_coord(1, static_cast<float>(pts[i].y));
        }
        // Three corners take the fourth from the first's x and the third's y.
        if (pts.size() == 3) {
            corners[3] = corners[2];
            corners[3].set_point_coord(0, static_cast<float>(pts[0].x));
        }
        // The figure's box becomes a new image: keep it within the bounds
        // of offscreen buffers.
        double x1 = pts[0].x, x2 = x1, y1 = pts[0].y, y2 = y1;
        for (const Point& p : pts) {
            x1 = std::min(x1, p.x), x2 = std::max(x2, p.x);
            y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
        }
        // The figure's box, with a two-pixel margin, is bounded by the offscreen pixel limit.
        if ((x2 - x1 + 2) * (y2 - y1 + 2) > static_cast<double>(max_offscreen_pixels)) return;
        const image_quad::Crop crop{static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy),
                                    static_cast<std::int32_t>(sx2 - sx), static_cast<std::int32_t>(sy2 - sy)};
        image_quad::Placed placed;
        if (!image_quad::build(img, &crop, corners, 4, false, false, placed)) return;
        // The built image is kept as a collector root while its surface is made and painted.
        collector::Root keep(placed.image);
        cairo_surface_t* s = image_surface(c.dc, placed.image);
        if (s == nullptr) return;
        const double w = image::width_of(placed.image);
        const double h = image::height_of(placed.image);
        paint_image(c.dc, s, {0, 0, w, h}, {static_cast<double>(placed.x), static_cast<double>(placed.y), w, h});
        cairo_surface_destroy(s);
        return;
    }
    (void)first_point;
    cairo_surface_t* s = image_surface(c.dc, img);
    if (s == nullptr) return;
    const double sw = sx2 - sx;
    const double sh = sy2 - sy;
    double dx = 0, dy = 0, dw = sw, dh = sh;
    // One point places the image at natural size. A second point is the far corner, and one given
    // before the first gives a negative size and so a flip.
    if (!pts.empty()) dx = pts[0].x, dy = pts[0].y;
    if (pts.size() == 2) {
        dw = pts[1].x - pts[0].x;
        dh = pts[1].y - pts[0].y;
    }
    paint_image(c.dc, s, {sx, sy, sw, sh}, {dx + shift_x, dy + shift_y, dw, dh});
    cairo_surface_destroy(s);
}

// Miter for miter, miter-bevel and any other word (Cairo's miter turns to a
// bevel past the limit).
cairo_line_join_t join_of(Name n) {
    return n == Name::bevel ? CAIRO_LINE_JOIN_BEVEL : n == Name::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER;
}

// Square and round are mapped; any other word gives butt.
cairo_line_cap_t cap_of(Name n) {
    return n == Name::square ? CAIRO_LINE_CAP_SQUARE : n == Name::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT;
}

void set_shadow(Cursor& c) {
    State& s = c.dc.s;
    // The off keyword clears all shadows.
    if (c.name_next(Name::off)) {
        c.at++;
        s.shadows.clear();
        return;
    }
    if (!c.more() || !c.peek().is(TypeId::pair)) c.fail();
    const Cell& offset = c.take();
    Shadow sh;
    sh.dx = offset.pair_x();
    sh.dy = offset.pair_y();
    if (c.integer_next()) {
        // Blur comes first, then spread; a spread is read only after a blur. Negative values
        // become 0.
        sh.blur = std::max(0, c.take().int_value());
        if (c.integer_next()) sh.spread = std::max(0, c.take().int_value());
    }
    if (c.colour_next()) sh.color = c.colour();
    if (c.name_next(Name::inset)) {
        c.at++;
        sh.inset = true;
    }
    // Consecutive shadow commands add to one list, while a shadow after any other command starts a
    // new one. The list holds at most 64.
    if (c.dc.previous != Name::shadow) s.shadows.clear();
    if (s.shadows.size() < 64) s.shadows.push_back(sh);
}

}  // namespace

void parse_command(Cursor& c, Name keyword) {
    Context& dc = c.dc;
    switch (keyword) {
        case Name::box: draw_box(c); break;
        case Name::line: draw_line(c); break;
        case Name::triangle: draw_polygon(c, 3); break;
        case Name::polygon: draw_polygon(c, 0); break;
        case Name::circle: draw_circle(c); break;
        case Name::ellipse: draw_ellipse(c); break;
        case Name::arc: draw_arc(c); break;
        case Name::curve: draw_curve(c); break;
        case Name::spline: draw_spline(c); break;
        // A negative width becomes 0, which turns the pen off.
        case Name::line_width: set_line_width(dc, std::max(0.0, c.number())); break;
        case Name::line_join: dc.s.join = join_of(c.word()); break;
        case Name::line_cap: dc.s.cap = cap_of(c.word()); break;
        case Name::line_pattern: draw_line_pattern(c); break;
        case Name::anti_alias:
            // Only the word off turns anti-aliasing off; any other word selects gray.
            cairo_set_antialias(dc.cr, c.word() == Name::off ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
            break;
        case Name::font: set_font(c); break;
        case Name::text: draw_text(c); break;
        case Name::image: draw_image(c); break;
        case Name::shadow: set_shadow(c); break;
        case Name::shape: {
            const Cell shape = c.block_value();
            // A shape block's path is painted directly, without shadows.
            build_shape(dc, shape, false, false);
            paint_path(dc, true, true);
            break;
        }
        // An unknown keyword fails at its own position, one before the cursor.
        default: c.fail_at(c.at - 1);
    }
}

}  // namespace kiv::draw
