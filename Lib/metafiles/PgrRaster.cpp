// Raster drawing on cairo image surfaces and the DIB transfers.
#include "metafiles/PgrRaster.h"

#include "metafiles/PgrReplayDC.h"
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"
#include <pagora/PgrCodePage.h>
#include "platform/PgrBytes.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

namespace pagora {

namespace detail {

struct TRgb {
    double r = 0, g = 0, b = 0;
};

TRgb Rgb(TColor c) {
    const std::uint32_t v = ColorToRGB(c);
    return {(v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0};
}

// The FreeType library behind the cairo font faces: one for the process, never released, since
// cairo may keep a face (and so its library) in its caches until the process ends.
FT_Library SharedFreeType(std::unique_lock<std::mutex>& lock) {
    static std::mutex mutex;
    static FT_Library library = nullptr;
    lock = std::unique_lock<std::mutex>(mutex);
    if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
    return library;
}

const cairo_user_data_key_t kFaceKey{};

struct TCairoFace {
    cairo_font_face_t* face = nullptr;
    FT_Face ft = nullptr;     // owned by face (released with it)
    FT_Face probe = nullptr;  // a second face of the same file, for trying sizes (see Accepts)
    double ascent = 0;        // per em, from the face's text metrics

    // Whether FreeType takes the size that cairo will ask of face for glyphs drawn with the
    // font and current matrices of cr. cairo cannot draw a face at a size that FreeType
    // refuses (some hundred thousand pixels), and when asked to it marks the face itself as
    // failed for good, and loses the scaled font's tables; so such text is left out here. The
    // size is cairo's own: the font matrix times the current one, cut into the length of the
    // transformed x axis and the height across it, neither under one pixel.
    bool Accepts(cairo_t* cr) const;
};

// The cairo font faces of the process, one for each font file and face index, made when a
// target first draws text in that face. cairo keeps the scaled fonts of recent faces in caches
// of its own that outlive a target; a face made for each target would fill them with faces
// (and FreeType faces) that are never drawn again. Released, to cairo, when the process ends.
class TCairoFaces {
public:
    static TCairoFaces& Instance() {
        static TCairoFaces faces;
        return faces;
    }
    TCairoFaces(const TCairoFaces&) = delete;
    TCairoFaces& operator=(const TCairoFaces&) = delete;

    // The face of selected; nullptr when FreeType cannot read it.
    const TCairoFace* Of(const TFontFace& selected) {
        std::lock_guard<std::mutex> guard(FLock);
        const std::pair<std::string, int> key(selected.FileName(), selected.FaceIndex());
        auto it = FFaces.find(key);
        if (it != FFaces.end()) return it->second.face ? &it->second : nullptr;
        TCairoFace& slot = FFaces[key];
        TTextMetric tm;
        if (selected.GetTextMetrics(-1000, tm)) slot.ascent = tm.tmAscent / 1000.0;
        std::unique_lock<std::mutex> lock;
        FT_Library library = SharedFreeType(lock);
        if (!library) return nullptr;
        FT_Face ft = nullptr;
        if (FT_New_Face(library, selected.FileName().c_str(), selected.FaceIndex(), &ft) != 0) return nullptr;
        cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        if (cairo_font_face_set_user_data(face, &kFaceKey, ft, [](void* p) {
                std::unique_lock<std::mutex> l;
                SharedFreeType(l);
                FT_Done_Face(static_cast<FT_Face>(p));
            }) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            FT_Done_Face(ft);
            return nullptr;
        }
        FT_Face probe = nullptr;
        if (FT_New_Face(library, selected.FileName().c_str(), selected.FaceIndex(), &probe) != 0) {
            cairo_font_face_destroy(face);
            return nullptr;
        }
        slot.face = face;
        slot.ft = ft;
        slot.probe = probe;
        return &slot;
    }

private:
    // The FreeType library is made first, so that it outlives the faces released at exit.
    TCairoFaces() {
        std::unique_lock<std::mutex> lock;
        SharedFreeType(lock);
    }
    ~TCairoFaces() {
        std::unique_lock<std::mutex> lock;
        SharedFreeType(lock);
        for (auto& [key, f] : FFaces)
            if (f.probe) FT_Done_Face(f.probe);
        lock.unlock();
        for (auto& [key, f] : FFaces)
            if (f.face) cairo_font_face_destroy(f.face);
    }

    std::mutex FLock;
    std::map<std::pair<std::string, int>, TCairoFace> FFaces;
};

bool TCairoFace::Accepts(cairo_t* cr) const {
    cairo_matrix_t font, current, scale;
    cairo_get_font_matrix(cr, &font);
    cairo_get_matrix(cr, &current);
    cairo_matrix_multiply(&scale, &font, &current);
    const double x = std::hypot(scale.xx, scale.yx);
    const double y = x > 0 ? std::fabs(scale.xx * scale.yy - scale.xy * scale.yx) / x : 0;
    // In 26.6 fixed point, as cairo passes them; far past any size FreeType takes.
    constexpr double kMaxUnits = 0x7FFFFFFF / 64.0;
    if (!(x < kMaxUnits) || !(y < kMaxUnits)) return false;
    auto units = [](double v) { return static_cast<FT_F26Dot6>(std::max(v, 1.0) * 64.0 + 0.5); };
    std::unique_lock<std::mutex> lock;
    SharedFreeType(lock);
    return FT_Set_Char_Size(probe, units(x), units(y), 0, 0) == 0;
}

struct TCairoState {
    TBitmap& bitmap;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    TRgb fill, stroke;
    struct TSaved {
        TRgb fill, stroke;
    };
    std::vector<TSaved> saved;
    // The process's face of each face name, style and character set this target has drawn in.
    std::map<std::string, const TCairoFace*> faces;
    // The font text is drawn in: the face the page would take for the font selected, in UTF-8,
    // its style and character set, the em size in target units, the horizontal scaling in
    // percent, the length of a point, and the face's ascent and descent per unit of size, with
    // the face the widths come from.
    struct TTextFont {
        std::string Face;
        TFontStyles Style;
        std::uint8_t Charset = 0;
        float Size = 0;
        float Scaling = 100;
        long double Point = 1;
        double Ascent = 0, Descent = 0;
        std::shared_ptr<const TFontFace> Metrics;
    } font;

    explicit TCairoState(TBitmap& b) : bitmap(b) {}
    ~TCairoState() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }

    const TCairoFace* Face(const TPgrGlyphRun& run) {
        const std::string key = run.FaceName + '\n' + std::to_string(run.Style.Bits()) + '\n' + std::to_string(run.Charset);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second;
        const auto selected = TFontFace::Select(run.FaceName.empty() ? std::string("Arial") : run.FaceName,
                                                run.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                                run.Style.Contains(fsItalic), run.Charset);
        const TCairoFace* face = selected ? TCairoFaces::Instance().Of(*selected) : nullptr;
        faces.emplace(key, face);
        return face;
    }
};

}  // namespace detail

namespace {

// A 32-bit cairo surface holding the bitmap's pixels, opaque.
cairo_surface_t* SurfaceOf(const TBitmap& bitmap) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.Width(), bitmap.Height());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        if (bitmap.PixelFormat() == pf32bit) {
            const std::uint8_t* src = bitmap.ScanLine(y);
            if constexpr (std::endian::native == std::endian::little) {
                // Both hold blue, green, red, then a fourth byte: a row moves as one block.
                std::memcpy(row, src, 4 * static_cast<std::size_t>(bitmap.Width()));
                for (int x = 0; x < bitmap.Width(); ++x) row[x] |= 0xFF000000u;
            } else {
                for (int x = 0; x < bitmap.Width(); ++x)
                    row[x] = 0xFF000000u | (std::uint32_t{src[4 * x + 2]} << 16) | (std::uint32_t{src[4 * x + 1]} << 8) | src[4 * x];
            }
        } else {
            for (int x = 0; x < bitmap.Width(); ++x) {
                const std::uint32_t c = ColorToRGB(bitmap.Pixels(x, y));
                row[x] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
            }
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

}  // namespace

// ---- cairo target ----

TCairoTarget::TCairoTarget(TBitmap& bitmap, double scaleX, double scaleY)
    : FS(std::make_unique<detail::TCairoState>(bitmap)) {
    FS->surface = SurfaceOf(bitmap);
    FS->cr = cairo_create(FS->surface);
    if (Finite({scaleX, scaleY}) && scaleX != 0 && scaleY != 0) cairo_scale(FS->cr, scaleX, scaleY);
    cairo_set_line_width(FS->cr, 0);
    cairo_set_fill_rule(FS->cr, CAIRO_FILL_RULE_WINDING);
}

TCairoTarget::~TCairoTarget() {
    try {
        Flush();
    } catch (...) {
        // A bitmap that cannot take the pixels keeps what it held.
    }
}

void TCairoTarget::Flush() {
    cairo_surface_flush(FS->surface);
    if (cairo_surface_status(FS->surface) != CAIRO_STATUS_SUCCESS) return;
    TBitmap& bitmap = FS->bitmap;
    const unsigned char* data = cairo_image_surface_get_data(FS->surface);
    const int stride = cairo_image_surface_get_stride(FS->surface);
    if (!data) return;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        if (bitmap.PixelFormat() == pf32bit) {
            std::uint8_t* dst = bitmap.ScanLine(y);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(dst, row, 4 * static_cast<std::size_t>(bitmap.Width()));
                for (int x = 0; x < bitmap.Width(); ++x) dst[4 * x + 3] = 0xFF;
            } else {
                for (int x = 0; x < bitmap.Width(); ++x) {
                    dst[4 * x] = static_cast<std::uint8_t>(row[x]);
                    dst[4 * x + 1] = static_cast<std::uint8_t>(row[x] >> 8);
                    dst[4 * x + 2] = static_cast<std::uint8_t>(row[x] >> 16);
                    dst[4 * x + 3] = 0xFF;
                }
            }
        } else {
            for (int x = 0; x < bitmap.Width(); ++x)
                bitmap.SetPixels(x, y, RGB(static_cast<int>((row[x] >> 16) & 0xFF), static_cast<int>((row[x] >> 8) & 0xFF),
                                           static_cast<int>(row[x] & 0xFF)));
        }
    }
}

void TCairoTarget::SetAntialias(bool on) {
    cairo_set_antialias(FS->cr, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void TCairoTarget::MoveTo(float x, float y) {
    if (Finite({x, y})) cairo_move_to(FS->cr, x, y);
}

void TCairoTarget::LineTo(float x, float y) {
    if (!Finite({x, y})) return;
    if (cairo_has_current_point(FS->cr))
        cairo_line_to(FS->cr, x, y);
    else
        cairo_move_to(FS->cr, x, y);
}

void TCairoTarget::CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    if (!Finite({x1, y1, x2, y2, x3, y3})) return;
    if (!cairo_has_current_point(FS->cr)) cairo_move_to(FS->cr, x1, y1);
    cairo_curve_to(FS->cr, x1, y1, x2, y2, x3, y3);
}

void TCairoTarget::ClosePath() { cairo_close_path(FS->cr); }

void TCairoTarget::Rectangle(float x, float y, float x1, float y1) {
    if (Finite({x, y, x1, y1})) cairo_rectangle(FS->cr, x, y, static_cast<double>(x1) - x, static_cast<double>(y1) - y);
}

void TCairoTarget::NewPath() { cairo_new_path(FS->cr); }

namespace {

// Whether a line of this width (user units) is more than four times the surface's diagonal.
bool FarWiderThanTheSurface(cairo_t* cr, double width) {
    cairo_surface_t* surface = cairo_get_target(cr);
    const double diagonal = std::hypot(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
    double dx = width, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::hypot(dx, dy) > 4 * diagonal;
}

}  // namespace

void TCairoTarget::Stroke() {
    cairo_t* cr = FS->cr;
    cairo_set_source_rgb(cr, FS->stroke.r, FS->stroke.g, FS->stroke.b);
    const double width = cairo_get_line_width(cr);
    if (width <= 0) {
        // A width of 0 is the thinnest line the device can draw: one pixel.
        double dx = 1, dy = 0;
        cairo_device_to_user_distance(cr, &dx, &dy);
        cairo_set_line_width(cr, std::hypot(dx, dy));
        cairo_stroke(cr);
        cairo_set_line_width(cr, width);
    } else if (FarWiderThanTheSurface(cr, width)) {
        // A pen more than four times as wide as the surface's diagonal is drawn with butt ends
        // and mitred joins, as a page draws it: cairo takes minutes to build round ones that
        // wide.
        const cairo_line_cap_t cap = cairo_get_line_cap(cr);
        const cairo_line_join_t join = cairo_get_line_join(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, cap);
        cairo_set_line_join(cr, join);
    } else {
        cairo_stroke(cr);
    }
}

void TCairoTarget::Fill(TPgrFillRule rule) {
    cairo_t* cr = FS->cr;
    cairo_set_fill_rule(cr, rule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, FS->fill.r, FS->fill.g, FS->fill.b);
    cairo_fill(cr);
}

void TCairoTarget::FillAndStroke(TPgrFillRule rule) {
    cairo_t* cr = FS->cr;
    cairo_set_fill_rule(cr, rule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, FS->fill.r, FS->fill.g, FS->fill.b);
    cairo_fill_preserve(cr);
    Stroke();
}

void TCairoTarget::Clip(TPgrFillRule rule) {
    cairo_set_fill_rule(FS->cr, rule == frEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip_preserve(FS->cr);
}

void TCairoTarget::Save() {
    cairo_save(FS->cr);
    FS->saved.push_back({FS->fill, FS->stroke});
}

void TCairoTarget::Restore() {
    if (FS->saved.empty()) return;
    // The path is not part of the graphics state: it survives the restore, as in PDF.
    cairo_path_t* path = cairo_copy_path(FS->cr);
    cairo_restore(FS->cr);
    if (path) {
        if (path->status == CAIRO_STATUS_SUCCESS) {
            cairo_new_path(FS->cr);
            cairo_append_path(FS->cr, path);
        }
        cairo_path_destroy(path);
    }
    FS->fill = FS->saved.back().fill;
    FS->stroke = FS->saved.back().stroke;
    FS->saved.pop_back();
}

void TCairoTarget::SetLineWidth(float width) {
    if (Finite({width}) && width >= 0) cairo_set_line_width(FS->cr, width);
}

void TCairoTarget::SetLineCap(TLineCapStyle cap) {
    cairo_set_line_cap(FS->cr, cap == lcRoundEnd           ? CAIRO_LINE_CAP_ROUND
                               : cap == lcProjectSquareEnd ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
}

void TCairoTarget::SetLineJoin(TLineJoinStyle join) {
    cairo_set_line_join(FS->cr, join == ljRoundJoin   ? CAIRO_LINE_JOIN_ROUND
                                : join == ljBevelJoin ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
}

void TCairoTarget::SetDash(const std::vector<float>& dashes, float phase) {
    std::vector<double> d;
    bool any = false;
    for (float v : dashes) {
        if (!Finite({v}) || v < 0) return;
        any = any || v > 0;
        d.push_back(v);
    }
    if (!any || !Finite({phase})) {
        cairo_set_dash(FS->cr, nullptr, 0, 0);
        return;
    }
    cairo_set_dash(FS->cr, d.data(), static_cast<int>(d.size()), phase);
}

void TCairoTarget::SetFillColor(TColor color) { FS->fill = detail::Rgb(color); }
void TCairoTarget::SetStrokeColor(TColor color) { FS->stroke = detail::Rgb(color); }

void TCairoTarget::ShowGlyphs(const TPgrGlyphRun& run) {
    if (run.Text.empty() || !Finite({run.X, run.Y, run.Size, run.Angle, run.Scaling}) || !(run.Size > 0) ||
        !(run.Scaling > 0))
        return;
    const detail::TCairoFace* face = FS->Face(run);
    if (!face) return;
    cairo_t* cr = FS->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_font_face(cr, face->face);
    cairo_set_font_size(cr, run.Size);
    cairo_translate(cr, run.X, run.Y);
    cairo_rotate(cr, -run.Angle * std::numbers::pi / 180.0);
    // Scaled glyphs: the advances given in target units are scaled back, the face's own ones
    // come out of the scaled space already scaled.
    const double scaling = run.Scaling / 100.0;
    cairo_scale(cr, scaling, 1);
    if (!face->Accepts(cr)) {
        cairo_restore(cr);
        return;
    }
    const double baseline = run.Baseline ? 0.0 : face->ascent * run.Size;
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(run.Text.size());
    double x = 0;
    for (std::size_t i = 0; i < run.Text.size(); ++i) {
        const char16_t unit = run.Text[i];
        cairo_glyph_t g;
        g.index = run.GlyphIndices ? unit : FT_Get_Char_Index(face->ft, unit);
        g.x = x;
        g.y = baseline;
        glyphs.push_back(g);
        if (i < run.Advances.size() && Finite({run.Advances[i]})) {
            x += run.Advances[i] / scaling;
        } else {
            cairo_text_extents_t extents;
            cairo_scaled_font_glyph_extents(scaled, &g, 1, &extents);
            x += extents.x_advance;
        }
    }
    cairo_set_source_rgb(cr, FS->fill.r, FS->fill.g, FS->fill.b);
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    cairo_restore(cr);
}

// ---- text in the font selected ----

void TCairoTarget::SelectFont(const TPgrFontChoice& choice) {
    // The face the page would take, with its metrics from the same file.
    detail::TCairoState::TTextFont& f = FS->font;
    f.Style = choice.Style;
    f.Size = choice.Size;
    f.Scaling = choice.Scaling;
    f.Point = choice.Point;
    f.Face = Utf16ToUtf8(CodePageToWide(SystemCodePage(), choice.Face));
    f.Charset = ANSI_CHARSET;
    if (!IsTrueTypeFaceInstalled(f.Face)) {
        f.Face = "Arial Unicode MS";
        f.Charset = DEFAULT_CHARSET;
    }
    f.Ascent = f.Descent = 0;
    f.Metrics = TFontFace::Select(f.Face, f.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL, f.Style.Contains(fsItalic),
                                  f.Charset);
    TTextMetric tm;
    if (f.Metrics && f.Metrics->GetTextMetrics(-1000, tm)) {
        f.Ascent = tm.tmAscent / 1000.0;
        f.Descent = tm.tmDescent / 1000.0;
    }
}

TPgrResolvedFace TCairoTarget::FontFace() { return {FS->font.Face, FS->font.Style}; }

long double TCairoTarget::TextWidth(const TPgrText& text) {
    const detail::TCairoState::TTextFont& f = FS->font;
    if (!f.Metrics) return 0;
    long double width = 0;
    for (char16_t u : text.Ansi ? CodePageToWide(SystemCodePage(), text.Bytes) : text.Units) {
        TABC abc;
        if (f.Metrics->GetCharABCWidths(u, u, -1000, &abc)) width += abc.abcA + static_cast<long double>(abc.abcB) + abc.abcC;
    }
    return width / 1000 * f.Size * f.Scaling / 100;
}

void TCairoTarget::FontExtent(long double& ascent, long double& descent) {
    ascent = FS->font.Ascent * FS->font.Size;
    descent = FS->font.Descent * FS->font.Size;
}

void TCairoTarget::ShowText(float x, float y, long double angle, const TPgrText& text) {
    const detail::TCairoState::TTextFont& f = FS->font;
    TPgrGlyphRun run;
    run.FaceName = f.Face;
    run.Style = f.Style;
    run.Charset = f.Charset;
    run.Size = f.Size;
    run.Scaling = f.Scaling;
    run.X = x;
    run.Y = y;
    run.Baseline = false;
    run.Angle = static_cast<float>(angle);
    run.Text = text.Ansi ? CodePageToWide(SystemCodePage(), text.Bytes) : text.Units;
    ShowGlyphs(run);

    // Underline and strike-out as the page draws them: filled boxes from the baseline origin,
    // along the baseline for the text's width, 2 points below it and a third of the ascent
    // above it, 0.07 of the size high (0.02 for a strike-out through wide text).
    const bool under = run.Style.Contains(fsUnderline), strike = run.Style.Contains(fsStrikeOut);
    if ((!under && !strike) || !f.Metrics) return;
    const long double width = TextWidth(text);
    const long double a = angle * std::numbers::pi_v<long double> / 180, s = std::sin(a), c = std::cos(a);
    const long double h = f.Ascent * run.Size;
    const long double baseX = x + h * s, baseY = y + h * c;
    const auto box = [&](long double offset, long double height) {
        const long double x0 = baseX + offset * s, y0 = baseY + offset * c;
        MoveTo(static_cast<float>(x0), static_cast<float>(y0));
        LineTo(static_cast<float>(x0 + width * c), static_cast<float>(y0 - width * s));
        LineTo(static_cast<float>(x0 + width * c + height * s), static_cast<float>(y0 - width * s + height * c));
        LineTo(static_cast<float>(x0 + height * s), static_cast<float>(y0 + height * c));
        ClosePath();
        Fill(frWinding);
    };
    if (under) box(2 * f.Point, 0.07L * run.Size);
    if (strike) box(-h / 3, (text.Ansi ? 0.07L : 0.02L) * run.Size);
}

void TCairoTarget::DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                              const TBitmap* mask) {
    if (bitmap.Empty() || !Finite({x, y, w, h, angle}) || w == 0 || h == 0) return;
    cairo_surface_t* image = SurfaceOf(bitmap);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        if (mask && mask->Width() == bitmap.Width() && mask->Height() == bitmap.Height()) {
            // The pixels the mask leaves out become transparent (premultiplied: all zero).
            cairo_surface_flush(image);
            unsigned char* data = cairo_image_surface_get_data(image);
            const int stride = cairo_image_surface_get_stride(image);
            for (int row = 0; row < bitmap.Height(); ++row) {
                auto* pixels = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
                for (int col = 0; col < bitmap.Width(); ++col)
                    if (ColorToRGB(mask->Pixels(col, row)) != 0) pixels[col] = 0;
            }
            cairo_surface_mark_dirty(image);
        }
        cairo_t* cr = FS->cr;
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_translate(cr, x, static_cast<double>(y) + h);
        cairo_rotate(cr, -angle * std::numbers::pi / 180.0);
        cairo_scale(cr, w / bitmap.Width(), h / bitmap.Height());
        cairo_translate(cr, 0, -bitmap.Height());
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, bitmap.Width(), bitmap.Height());
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
}

// ---- DIB transfers ----

namespace {

// One byte of a ternary raster operation: bit i of code is the result for pattern, source and
// destination bits (i >> 2, (i >> 1) & 1, i & 1).
std::uint8_t Rop3(std::uint8_t code, std::uint8_t p, std::uint8_t s, std::uint8_t d) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((code >> i) & 1)) continue;
        const std::uint8_t term = static_cast<std::uint8_t>(((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d));
        r |= term;
    }
    return r;
}

TColor RopColor(std::uint32_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    const std::uint8_t code = static_cast<std::uint8_t>(rop >> 16);
    std::uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
        out |= std::uint32_t{Rop3(code, static_cast<std::uint8_t>(p >> (8 * k)), static_cast<std::uint8_t>(s >> (8 * k)),
                                  static_cast<std::uint8_t>(d >> (8 * k)))}
               << (8 * k);
    return static_cast<TColor>(out);
}

// Walks the destination pixels of a stretch and the source pixel that each takes.
template <typename F>
void ForEachStretched(const TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, const TBitmap& src, int xSrc,
                      int ySrc, int cxSrc, int cySrc, F&& f) {
    if (cxDest == 0 || cyDest == 0 || cxSrc == 0 || cySrc == 0) return;
    const long long dl = std::min<long long>(xDest, static_cast<long long>(xDest) + cxDest);
    const long long dt = std::min<long long>(yDest, static_cast<long long>(yDest) + cyDest);
    const long long sl = std::min<long long>(xSrc, static_cast<long long>(xSrc) + cxSrc);
    const long long st = std::min<long long>(ySrc, static_cast<long long>(ySrc) + cySrc);
    const long long dw = std::llabs(cxDest), dh = std::llabs(cyDest), sw = std::llabs(cxSrc), sh = std::llabs(cySrc);
    const bool mirrorX = (cxDest < 0) != (cxSrc < 0), mirrorY = (cyDest < 0) != (cySrc < 0);
    const long long x0 = std::max<long long>(0, dl), x1 = std::min<long long>(dest.Width(), dl + dw);
    const long long y0 = std::max<long long>(0, dt), y1 = std::min<long long>(dest.Height(), dt + dh);
    const long long srcWidth = src.Width(), srcHeight = src.Height();
    for (long long y = y0; y < y1; ++y) {
        const long long ty = mirrorY ? dh - 1 - (y - dt) : y - dt;
        const long long sy = st + (2 * ty + 1) * sh / (2 * dh);
        if (sy < 0 || sy >= srcHeight) continue;
        for (long long x = x0; x < x1; ++x) {
            const long long tx = mirrorX ? dw - 1 - (x - dl) : x - dl;
            const long long sx = sl + (2 * tx + 1) * sw / (2 * dw);
            if (sx < 0 || sx >= srcWidth) continue;
            f(static_cast<int>(x), static_cast<int>(y), static_cast<int>(sx), static_cast<int>(sy));
        }
    }
}

}  // namespace

bool DecodeDib(const std::uint8_t* bmi, std::size_t cbBmi, const std::uint8_t* bits, std::size_t cbBits,
               std::uint32_t usage, TBitmap& out) {
    if (!bmi || cbBmi < 40 || (!bits && cbBits)) return false;
    const std::uint32_t biSize = Le32(bmi);
    if (biSize < 40 || biSize > cbBmi) return false;
    std::vector<std::uint8_t> info(bmi, bmi + cbBmi);
    if (usage == DIB_PAL_COLORS) {
        // The colour table holds 16-bit indices into the palette in force: the default one.
        const unsigned bitCount = Le16(bmi + 14);
        const std::uint32_t clrUsed = Le32(bmi + 32);
        const std::uint64_t count = DibPaletteEntries(bitCount, clrUsed);
        if (biSize + count * 2 > cbBmi) return false;
        info.assign(bmi, bmi + biSize);
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned index = Le16(bmi + biSize + 2 * i);
            const std::uint32_t c = DefaultPaletteEntry(static_cast<int>(index % DefaultPaletteSize));
            info.push_back(static_cast<std::uint8_t>(c >> 16));
            info.push_back(static_cast<std::uint8_t>(c >> 8));
            info.push_back(static_cast<std::uint8_t>(c));
            info.push_back(0);
        }
    }
    // A BMP file in memory, read by the library's checked reader.
    const std::uint64_t total = 14 + info.size() + cbBits;
    if (total > 0x7FFFFFFF) return false;
    std::vector<std::uint8_t> file{'B', 'M'};
    AppendLe32(file, static_cast<std::uint32_t>(total));
    AppendLe32(file, 0);
    AppendLe32(file, static_cast<std::uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    if (cbBits) file.insert(file.end(), bits, bits + cbBits);
    try {
        TBitmap decoded;
        decoded.LoadFromBuffer(file.data(), file.size());
        out = std::move(decoded);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void StretchBlt(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, const TBitmap& src, int xSrc, int ySrc,
                int cxSrc, int cySrc, std::uint32_t rop, TColor pattern) {
    const std::uint32_t p = ColorToRGB(pattern);
    const bool copy = rop == SRCCOPY;
    ForEachStretched(dest, xDest, yDest, cxDest, cyDest, src, xSrc, ySrc, cxSrc, cySrc, [&](int x, int y, int sx, int sy) {
        const std::uint32_t s = ColorToRGB(src.Pixels(sx, sy));
        dest.SetPixels(x, y, copy ? static_cast<TColor>(s) : RopColor(rop, p, s, ColorToRGB(dest.Pixels(x, y))));
    });
}

bool StretchDIBits(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, int xSrc, int ySrc, int cxSrc,
                   int cySrc, const std::uint8_t* bits, std::size_t cbBits, const std::uint8_t* bmi,
                   std::size_t cbBmi, std::uint32_t usage, std::uint32_t rop, TColor pattern) {
    TBitmap src;
    if (!DecodeDib(bmi, cbBmi, bits, cbBits, usage, src)) return false;
    // Source rows of a bottom-up DIB count from its bottom row.
    const bool bottomUp = static_cast<std::int32_t>(Le32(bmi + 8)) > 0;
    const long long top = bottomUp ? static_cast<long long>(src.Height()) - ySrc - cySrc : ySrc;
    if (top < -0x7FFFFFFFLL || top > 0x7FFFFFFFLL) return true;
    StretchBlt(dest, xDest, yDest, cxDest, cyDest, src, xSrc, static_cast<int>(top), cxSrc, cySrc, rop, pattern);
    return true;
}

namespace {

// The fields of a SetDIBitsToDevice source box within its DIB.
struct TScanBox {
    std::int64_t width = 0;    // the picture's width
    std::int64_t rows = 0;     // the picture's height
    bool bottomUp = false;     // scan 0 is the bottom row
    std::int64_t top = 0;      // the box's first row counted from the top of the picture
    std::uint64_t stride = 0;  // bytes a scan line, for DIBs stored scan line by scan line
    bool byScans = false;      // uncompressed: the scans given can be placed one by one
};

TScanBox ScanBox(const std::uint8_t* bmi, int cy, int ySrc) {
    TScanBox box;
    box.width = static_cast<std::int32_t>(Le32(bmi + 4));
    const std::int64_t height = static_cast<std::int32_t>(Le32(bmi + 8));
    box.bottomUp = height > 0;
    const unsigned bitCount = Le16(bmi + 14);
    const std::uint32_t compression = Le32(bmi + 16);
    box.rows = height < 0 ? -height : height;
    box.top = box.bottomUp ? box.rows - ySrc - static_cast<std::int64_t>(cy) : ySrc;
    box.byScans = (compression == BI_RGB || compression == BI_BITFIELDS) && box.width > 0 && height != 0 && bitCount <= 32;
    if (box.byScans) box.stride = ((static_cast<std::uint64_t>(box.width) * bitCount + 31) / 32) * 4;
    return box;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> SetDIBitsBand(const std::uint8_t* bmi, std::size_t cbBmi, std::size_t cbBits, int cy,
                                                    int ySrc, std::uint32_t startScan, std::uint32_t cScans) {
    if (!bmi || cbBmi < 40 || cy <= 0) return {0, 0};
    const TScanBox box = ScanBox(bmi, cy, ySrc);
    if (!box.byScans) return {0, cy};
    const std::int64_t first = std::min<std::int64_t>(startScan, box.rows);
    const std::int64_t count = static_cast<std::int64_t>(std::min<std::uint64_t>(
        {cScans, static_cast<std::uint64_t>(box.rows - first), cbBits / std::max<std::uint64_t>(box.stride, 1)}));
    // The scans' rows counted from the top of the picture, then from the top of the box.
    const std::int64_t bandTop = box.bottomUp ? box.rows - first - count : first;
    const std::int64_t from = std::clamp<std::int64_t>(bandTop - box.top, 0, cy);
    const std::int64_t to = std::clamp<std::int64_t>(bandTop + count - box.top, from, cy);
    return {from, to};
}

bool SetDIBitsToDevice(TBitmap& dest, int xDest, int yDest, int cx, int cy, int xSrc, int ySrc,
                       std::uint32_t startScan, std::uint32_t cScans, const std::uint8_t* bits, std::size_t cbBits,
                       const std::uint8_t* bmi, std::size_t cbBmi, std::uint32_t usage) {
    if (!bmi || cbBmi < 40) return false;
    const TScanBox box = ScanBox(bmi, cy, ySrc);
    if (box.top < -0x7FFFFFFFLL || box.top > 0x7FFFFFFFLL) return true;
    if (box.byScans) {
        // Only the rows of the box that the scans given fill are drawn, as a device does: a
        // picture sent in bands, a record a band, is whole once every band is drawn. Only those
        // rows are made, and only as far as they land on the destination: the header may claim
        // a picture of hundreds of millions of pixels around a band of a few scans.
        if (static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.rows) > static_cast<std::uint64_t>(MaxBitmapPixels))
            return false;
        auto [from, to] = SetDIBitsBand(bmi, cbBmi, cbBits, cy, ySrc, startScan, cScans);
        from = std::max<std::int64_t>(from, -static_cast<std::int64_t>(yDest));
        to = std::min<std::int64_t>(to, static_cast<std::int64_t>(dest.Height()) - yDest);
        if (from >= to) return true;
        const std::uint64_t window = static_cast<std::uint64_t>(to - from);
        std::vector<std::uint8_t> part(static_cast<std::size_t>(box.stride * window));
        // Row r of the box is scan (rows - 1 - top - r) of a bottom-up DIB, scan (top + r) of a
        // top-down one; the window keeps the DIB's order.
        const std::int64_t first = std::min<std::int64_t>(startScan, box.rows);
        for (std::int64_t r = from; r < to; ++r) {
            const std::int64_t scan = box.bottomUp ? box.rows - 1 - box.top - r : box.top + r;
            const std::uint64_t at = box.bottomUp ? static_cast<std::uint64_t>(to - 1 - r) : static_cast<std::uint64_t>(r - from);
            std::memcpy(part.data() + at * box.stride, bits + static_cast<std::uint64_t>(scan - first) * box.stride,
                        static_cast<std::size_t>(box.stride));
        }
        // The header of the window: its height (the same sign), and no image size of the whole.
        std::vector<std::uint8_t> info(bmi, bmi + cbBmi);
        PutLe32(info.data() + 8, static_cast<std::uint32_t>(box.bottomUp ? static_cast<std::int64_t>(window) : -static_cast<std::int64_t>(window)));
        PutLe32(info.data() + 20, 0);
        TBitmap src;
        if (!DecodeDib(info.data(), info.size(), part.data(), part.size(), usage, src)) return false;
        StretchBlt(dest, xDest, static_cast<int>(yDest + from), cx, static_cast<int>(window), src, xSrc, 0, cx,
                   static_cast<int>(window), SRCCOPY);
        return true;
    }
    TBitmap src;
    if (!DecodeDib(bmi, cbBmi, bits, cbBits, usage, src)) return false;
    StretchBlt(dest, xDest, yDest, cx, cy, src, xSrc, static_cast<int>(box.top), cx, cy, SRCCOPY);
    return true;
}

void AlphaBlend(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, const TBitmap& src, int xSrc, int ySrc,
                int cxSrc, int cySrc, BLENDFUNCTION blend) {
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) && src.PixelFormat() == pf32bit;
    const unsigned constant = blend.SourceConstantAlpha;
    ForEachStretched(dest, xDest, yDest, cxDest, cyDest, src, xSrc, ySrc, cxSrc, cySrc, [&](int x, int y, int sx, int sy) {
        const std::uint32_t s = ColorToRGB(src.Pixels(sx, sy));
        const std::uint32_t d = ColorToRGB(dest.Pixels(x, y));
        std::uint32_t out = 0;
        if (perPixel) {
            // Premultiplied source: dest = src * k + dest * (1 - alpha * k), k = constant / 255.
            const unsigned a = src.ScanLine(sy)[4 * sx + 3] * constant / 255;
            for (int k = 0; k < 3; ++k) {
                const unsigned sc = ((s >> (8 * k)) & 0xFF) * constant / 255;
                const unsigned dc = ((d >> (8 * k)) & 0xFF) * (255 - a) / 255;
                out |= std::min(255u, sc + dc) << (8 * k);
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const unsigned sc = ((s >> (8 * k)) & 0xFF) * constant;
                const unsigned dc = ((d >> (8 * k)) & 0xFF) * (255 - constant);
                out |= ((sc + dc + 127) / 255) << (8 * k);
            }
        }
        dest.SetPixels(x, y, static_cast<TColor>(out));
    });
}

// ---- DIBs as bitmaps of their own depth ----

int DibBitCount(const std::uint8_t* bmi, std::size_t cbBmi) {
    if (!bmi || cbBmi < 16) return 0;
    const int bits = Le16(bmi + 14);
    switch (bits) {
        case 1: case 4: case 8: case 16: case 24: case 32: return bits;
        default: break;
    }
    if (bits > 16) return 24;
    if (bits >= 9) return 16;
    if (bits >= 5) return 8;
    if (bits >= 2) return 4;
    return 1;
}

std::unique_ptr<TBitmap> DibToBitmap(const std::uint8_t* bmi, std::size_t cbBmi, const std::uint8_t* bits,
                                     std::size_t cbBits, int width, int height) {
    TPixelFormat format = pf24bit;
    switch (DibBitCount(bmi, cbBmi)) {
        case 1: format = pf1bit; break;
        case 4: format = pf4bit; break;
        case 8: format = pf8bit; break;
        case 16: format = pf16bit; break;
        case 32: format = pf32bit; break;
        default: break;
    }
    TBitmap dib;
    const bool decoded = DecodeDib(bmi, cbBmi, bits, cbBits, DIB_RGB_COLORS, dib);
    // A DIB with no pixels to show (JPEG or PNG data, damage) is white at any size: one pixel,
    // which the page scales to the record's box, instead of the millions a few bytes may claim.
    if (!decoded && width > 0 && height > 0) width = height = 1;
    auto bitmap = std::make_unique<TBitmap>(format, width, height);
    // An indexed bitmap takes the DIB's own colours, so copying the pixels loses none.
    if (decoded && dib.PixelFormat() == format && !dib.Palette().empty()) bitmap->SetPalette(dib.Palette());
    bitmap->Fill(clWhite);
    if (!decoded) return bitmap;
    // From the DIB's first pixel: the bottom rows of a bottom-up DIB, the top rows of a top-down one.
    const bool bottomUp = static_cast<std::int32_t>(Le32(bmi + 8)) > 0;
    const int top = bottomUp ? dib.Height() - height : 0;
    if ((format == pf24bit || format == pf32bit) && dib.PixelFormat() == format) {
        // The same layout of direct colours: a one-to-one copy moves each row's bytes as they
        // are, alpha bytes included, instead of converting every pixel to a colour and back.
        const std::size_t count = std::size_t{format == pf24bit ? 3u : 4u} * static_cast<std::size_t>(std::min(width, dib.Width()));
        for (int y = 0; y < height && count > 0; ++y) {
            const int sy = top + y;
            if (sy >= 0 && sy < dib.Height()) std::memcpy(bitmap->ScanLine(y), dib.ScanLine(sy), count);
        }
        return bitmap;
    }
    StretchBlt(*bitmap, 0, 0, width, height, dib, 0, top, width, height, SRCCOPY);
    // A copy between 32-bit pictures keeps the alpha bytes, which the colour copy leaves out.
    if (format == pf32bit && dib.PixelFormat() == pf32bit) {
        for (int y = 0; y < height; ++y) {
            const int sy = top + y;
            if (sy < 0 || sy >= dib.Height()) continue;
            const std::uint8_t* from = dib.ScanLine(sy);
            std::uint8_t* to = bitmap->ScanLine(y);
            for (int x = 0; x < std::min(width, dib.Width()); ++x) to[4 * x + 3] = from[4 * x + 3];
        }
    }
    return bitmap;
}

}  // namespace pagora
