// The text layer's services in the toolkit module.
#include "gui/backend/text/entries.h"

#include "gui/backend/text/face_box.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/point.h"

namespace {

using namespace kiv;

// A face without a type field, or whose type names a row that is not drawn, is measured as plain
// text.
bool drawn_type(const Cell& face) {
    const Cell* type = text::field_of(face, "type");
    return type != nullptr && face_types::row(text::type_of_word(*type)).drawn;
}

}  // namespace

// The fault is set to none first. When no kept box can be had, the result becomes none and the
// fault takes the one kept_box reported. Otherwise the query number is passed on as a Metric.
void text::metrics_service(const Cell* face, const Cell* arg, std::int32_t query, Cell* result, Cell* fault) {
    none::make_at(*fault);
    text::StyleFault wrong;
    text::TextBox* box = text::kept_box(*face, wrong);
    if (box == nullptr) {
        none::make_at(*result);
        *fault = wrong.at();
        return;
    }
    text::box_metrics(*box, *arg, static_cast<text::Metric>(query), *result);
}

// Measures the string in the face's font with no box size. Drawn face types also get the face's
// size, given as a pair or a point2d, and its para. A missing type passes a default-built Cell to
// para_of.
void text::size_service(const Cell* face, const Cell* string, Cell* result) {
    text::TextBox box(*string);
    const Cell* type = text::field_of(*face, "type");
    box.set_font(text::font_spec(text::field_of(*face, "font")));
    text::Point scale{1, 1};
    if (drawn_type(*face)) {
        // In the face's box, as its text is drawn; the width is taken at 98%,
        // as the view engine's sizing of drawn faces expects.
        const Cell* size = text::field_of(*face, "size");
        if (size != nullptr && size->is(TypeId::pair)) box.set_size(size->pair_x(), size->pair_y());
        if (size != nullptr && size->is(TypeId::point2d)) box.set_size(size->point_coord(0), size->point_coord(1));
        box.set_para(text::para_of(text::field_of(*face, "para"), type != nullptr ? *type : Cell{}));
        scale.x = 0.98;
    }
    const text::Point extent = box.extent();
    point::make_at(*result, static_cast<float>(extent.x * scale.x), static_cast<float>(extent.y * scale.y));
}
