#include <pagora/PgrJpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <jpeglib.h>
#include <jerror.h>

namespace pagora {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours jumps back to
// the setjmp of the function that called libjpeg; those functions hold only plain data, so the
// jump skips no destructor, and they return false so that the C++ caller can raise.
struct ErrorState {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // While the rows of the picture are decoded, data that ends early is an error: libjpeg
    // would only warn and fill the rest of the picture with grey.
    bool cutShortIsError = false;
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Other warnings (corrupt but decodable data) are not reported: the picture is still usable.
extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (level < 0 && state->cutShortIsError && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        jpegErrorExit(cinfo);
}

void initErrors(ErrorState& state) {
    jpeg_std_error(&state.pub);
    state.pub.error_exit = jpegErrorExit;
    state.pub.emit_message = jpegEmitMessage;
    state.message[0] = '\0';
}

[[noreturn]] void raiseJpeg(const ErrorState& state) {
    throw EInvalidGraphic(std::string("JPEG error: ") + state.message);
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorState err;
    bool created = false;

    Decoder() { initErrors(err); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorState err;
    bool created = false;
    unsigned char* out = nullptr;  // allocated by libjpeg's memory destination with malloc
    unsigned long outSize = 0;

    Encoder() { initErrors(err); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// The functions below call libjpeg under a setjmp and touch only plain data.

bool readHeader(Decoder& d, const std::uint8_t* data, std::size_t size) {
    if (setjmp(d.err.jump)) return false;
    d.cinfo.err = &d.err.pub;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

// Turns one row of samples as libjpeg gives them (red, green, blue, or four CMYK inks) into the
// bitmap's blue, green, red order. Ink c and black k leave (255 - c)(255 - k) / 255 of the light;
// Adobe-inverted data stores 255 - ink.
void toBgr(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, bool cmyk, bool inverted) {
    for (std::size_t x = 0; x < width; ++x) {
        if (!cmyk) {
            const std::uint8_t red = src[3 * x];
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = red;
            continue;
        }
        const std::uint8_t* p = src + 4 * x;
        const int k = inverted ? p[3] : 255 - p[3];
        for (int i = 0; i < 3; ++i) {
            const int c = inverted ? p[i] : 255 - p[i];
            dst[3 * x + 2 - i] = static_cast<std::uint8_t>((c * k + 127) / 255);
        }
    }
}

// Decodes every row into the 24-bit rows at out (stride bytes apart). RGB rows are decoded in
// place; CMYK rows go through cmykRow (width * 4 bytes) first.
bool decodeRows(Decoder& d, std::uint8_t* out, std::size_t stride, std::uint8_t* cmykRow, bool inverted) {
    if (setjmp(d.err.jump)) return false;
    d.cinfo.out_color_space = cmykRow ? JCS_CMYK : JCS_RGB;
    d.err.cutShortIsError = true;
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        std::uint8_t* dst = out + static_cast<std::size_t>(d.cinfo.output_scanline) * stride;
        JSAMPROW row = cmykRow ? cmykRow : dst;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
        toBgr(row, dst, d.cinfo.output_width, cmykRow != nullptr, inverted);
    }
    // Every row is there: a file that lacks only its end marker is whole.
    d.err.cutShortIsError = false;
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// Decodes every row at an eighth of the size into row (room for one row of the reduced
// picture), keeping nothing: every scan's entropy-coded data is read and every table it needs
// checked, at a fraction of the cost of a whole decoding.
bool decodeReduced(Decoder& d, std::vector<std::uint8_t>& row) {
    if (setjmp(d.err.jump)) return false;
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = 8;
    d.cinfo.out_color_space = d.cinfo.num_components == 4 ? JCS_CMYK : JCS_RGB;
    d.err.cutShortIsError = true;
    jpeg_start_decompress(&d.cinfo);
    row.resize(static_cast<std::size_t>(d.cinfo.output_width) * static_cast<std::size_t>(d.cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (d.cinfo.output_scanline < d.cinfo.output_height) jpeg_read_scanlines(&d.cinfo, rows, 1);
    return true;
}

bool encodeRows(Encoder& e, const std::uint8_t* rgb, int width, int height, int quality) {
    if (setjmp(e.err.jump)) return false;
    e.cinfo.err = &e.err.pub;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.out, &e.outSize);
    e.cinfo.image_width = static_cast<JDIMENSION>(width);
    e.cinfo.image_height = static_cast<JDIMENSION>(height);
    e.cinfo.input_components = 3;
    e.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(rgb) + static_cast<std::size_t>(e.cinfo.next_scanline) * stride;
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

std::vector<std::uint8_t> compressBitmap(const TBitmap& source, int quality) {
    TBitmap rgb = source;
    rgb.SetPixelFormat(pf24bit);
    const int w = rgb.Width(), h = rgb.Height();
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = rgb.ScanLine(y);
        std::uint8_t* dst = rows.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    Encoder e;
    if (!encodeRows(e, rows.data(), w, h, quality)) raiseJpeg(e.err);
    return std::vector<std::uint8_t>(e.out, e.out + e.outSize);
}

}  // namespace

void TJPEGImage::SetCompressionQuality(TJPEGQualityRange quality) { FQuality = std::clamp(quality, 1, 100); }

void TJPEGImage::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    const auto data = detail::ReadPictureBytes(stream, "JPEG error: file too large");
    LoadFromBuffer(data.data(), data.size());
}

void TJPEGImage::LoadFromBuffer(const std::uint8_t* data, std::size_t size) {
    Decoder d;
    if (!readHeader(d, data, size)) raiseJpeg(d.err);
    const int components = d.cinfo.num_components;
    if (components != 1 && components != 3 && components != 4)
        throw EInvalidGraphic("JPEG error: unsupported number of colour components");
    // The data is embedded without being decoded, so the header's claim is all there is to check;
    // a picture over the limit is refused here as every other kind of picture is.
    if (static_cast<std::int64_t>(d.cinfo.image_width) * d.cinfo.image_height > MaxBitmapPixels)
        throw EInvalidGraphic(BitmapTooLargeMessage);
    FBytes.assign(data, data + size);
    FSource = TBitmap();
    FFromBitmap = false;
    FWidth = static_cast<int>(d.cinfo.image_width);
    FHeight = static_cast<int>(d.cinfo.image_height);
    FComponents = components;
    FAdobeInverted = components == 4 && d.cinfo.saw_Adobe_marker;
}

std::vector<std::uint8_t> TJPEGImage::Data() const {
    if (FFromBitmap) return compressBitmap(FSource, FQuality);
    return FBytes;
}

void TJPEGImage::SaveToStream(TStream& stream) const {
    const std::vector<std::uint8_t> data = Data();
    stream.WriteBuffer(data.data(), data.size());
}

void TJPEGImage::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
    file.Close();
}

void TJPEGImage::Assign(const TGraphic& source) {
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        if (jpeg != this) *this = *jpeg;
        return;
    }
    TBitmap copy;
    copy.Assign(source);
    FSource = std::move(copy);
    FBytes.clear();
    FFromBitmap = true;
    FWidth = FSource.Width();
    FHeight = FSource.Height();
    FComponents = 3;
    FAdobeInverted = false;
}

namespace {

// Files that decoded whole, by their size and the hash of their bytes: a program that adds the
// same picture to every page (a logo, a letterhead) pays for one decode, not one a page. Held
// for the process, up to a few thousand files.
class TDecodedJpegs {
public:
    static std::uint64_t Key(const std::vector<std::uint8_t>& bytes) {
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return std::hash<std::string_view>{}(view) ^ (static_cast<std::uint64_t>(bytes.size()) * 0x9E3779B97F4A7C15ULL);
    }
    bool Known(std::uint64_t key) {
        const std::lock_guard<std::mutex> lock(FMutex);
        return FKeys.count(key) != 0;
    }
    void Add(std::uint64_t key) {
        const std::lock_guard<std::mutex> lock(FMutex);
        if (FKeys.size() >= kMaxKeys) FKeys.clear();
        FKeys.insert(key);
    }

private:
    static constexpr std::size_t kMaxKeys = 4096;
    std::mutex FMutex;
    std::unordered_set<std::uint64_t> FKeys;
};

TDecodedJpegs& DecodedJpegs() {
    static TDecodedJpegs known;
    return known;
}

}  // namespace

void TJPEGImage::CheckDecodable() const {
    if (FFromBitmap || FBytes.empty()) return;
    const std::uint64_t key = TDecodedJpegs::Key(FBytes);
    if (DecodedJpegs().Known(key)) return;
    Decoder d;
    if (!readHeader(d, FBytes.data(), FBytes.size())) raiseJpeg(d.err);
    std::vector<std::uint8_t> row;
    if (!decodeReduced(d, row)) raiseJpeg(d.err);
    DecodedJpegs().Add(key);
}

void TJPEGImage::AssignTo(TBitmap& dest) const {
    if (FFromBitmap) {
        dest = FSource;
        dest.SetPixelFormat(pf24bit);
        return;
    }
    if (FBytes.empty()) {
        dest = TBitmap(pf24bit, 0, 0);
        return;
    }
    Decoder d;
    if (!readHeader(d, FBytes.data(), FBytes.size())) raiseJpeg(d.err);
    const bool cmyk = d.cinfo.num_components == 4;
    const int w = static_cast<int>(d.cinfo.image_width), h = static_cast<int>(d.cinfo.image_height);
    if (w <= 0 || h <= 0) throw EInvalidGraphic("JPEG error: Empty JPEG image");
    TBitmap out(pf24bit, w, h);  // checks the size against the library's limit
    std::vector<std::uint8_t> cmykRow(cmyk ? static_cast<std::size_t>(w) * 4 : 0);
    if (!decodeRows(d, out.ScanLine(0), out.RowStride(), cmyk ? cmykRow.data() : nullptr,
                    cmyk && d.cinfo.saw_Adobe_marker))
        raiseJpeg(d.err);
    dest = std::move(out);
}

}  // namespace pagora
