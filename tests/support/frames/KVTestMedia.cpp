/*
 * Makes B G R A test pictures and encodes them as JPEG through libjpeg-turbo, both its TurboJPEG
 * interface and the libjpeg one, and as H.264 through libavcodec's libx264 encoder. The pattern
 * functions fill a KVTestPicture pixel by pixel through one writer, and KVTestBand cuts rows out
 * of a picture that KVTestJpegBands then encodes one by one. KVTestH264Encoder keeps one codec
 * context, frame and packet alive across calls, so pictures go through Encode in stream order and
 * Flush drains the rest at the end.
 */
#include "support/frames/KVTestMedia.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// Writes one opaque pixel at byte offset (y × Width + x) × 4; with Width 640, pixel (1, 2) starts
// at byte 5124.
void Put(KVTestPicture& p, uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* px = p.Bgra.data() + (size_t{y} * p.Width + x) * 4;
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = 0xFF;
}

} // namespace

KVTestPicture KVTestQuadrants(uint32_t width, uint32_t height) {
    return KVTestQuadrants(width, height, {{{200, 40, 30}, {40, 190, 50}, {30, 50, 210}, {128, 128, 128}}});
}

KVTestPicture KVTestQuadrants(uint32_t width, uint32_t height, const std::array<KVTestColour, 4>& colours) {
    KVTestPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Index 0 to 3 is top left, top right, bottom left, bottom right; with width 5 the
            // halves split at x 2, so the middle column goes to the right.
            const KVTestColour& c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            Put(p, x, y, c.B, c.G, c.R);
        }
    return p;
}

KVTestPicture KVTestColourBars(uint32_t width, uint32_t height) {
    const KVTestColour bars[] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                 {192, 0, 192},   {0, 0, 192},   {192, 0, 0},   {32, 32, 32}};
    KVTestPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Maps x to bar 0 to 7; with width 100, x 99 gives 792 / 100 = 7. The size_t product
            // keeps x × 8 from overflowing.
            const KVTestColour& c = bars[size_t{x} * 8 / width];
            Put(p, x, y, c.B, c.G, c.R);
        }
    return p;
}

KVTestPicture KVTestPattern(uint32_t width, uint32_t height, uint32_t frame) {
    KVTestPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    // Each frame moves the pattern 4 pixels along x, and the upper half's green also rises by one
    // per frame.
    const uint32_t shift = frame * 4;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t u = x + shift;
            if (y < height / 2) {
                // Gradients: little detail.
                Put(p, x, y, static_cast<uint8_t>(u / 8), static_cast<uint8_t>(y / 4 + frame),
                    static_cast<uint8_t>(255 - u / 8));
            } else {
                // Fine detail: a checkerboard of 2-pixel cells under moving stripes, and 8 x 8 blocks of
                // varying tone, as text and small widgets give.
                const uint32_t h = ((u / 8) * 2654435761u) ^ ((y / 8) * 40503u);
                // Alternates 220 and 30 every 2 pixels in both directions; the stripe alternates
                // every 16 along the diagonal x + y, and red takes a hash of the 8 × 8 block.
                const uint8_t cell = ((u / 2 + y / 2) % 2 != 0) ? 220 : 30;
                const uint8_t stripe = static_cast<uint8_t>(((u + y) / 16 % 2 != 0) ? 200 : 60);
                Put(p, x, y, cell, stripe, static_cast<uint8_t>((h >> 8) & 0xFF));
            }
        }
    return p;
}

KVTestPicture KVTestBand(const KVTestPicture& picture, uint32_t top, uint32_t height) {
    KVTestPicture band{picture.Width, height, {}};
    // Rows have no padding, so rows [top, top + height) are one contiguous byte range; the caller
    // keeps top + height within the picture.
    band.Bgra.assign(picture.Bgra.begin() + ptrdiff_t(size_t{top} * picture.Pitch()),
                     picture.Bgra.begin() + ptrdiff_t(size_t{top + height} * picture.Pitch()));
    return band;
}

// Compares channels 0 to 2 only, reading the output at pitch bytes per row, which may be more than
// Width × 4; identical pictures give 0 and the largest result is 255.
int KVTestMaxDifference(const KVTestPicture& expected, const uint8_t* bgrx, uint32_t pitch) {
    int worst = 0;
    for (uint32_t y = 0; y < expected.Height; ++y)
        for (uint32_t x = 0; x < expected.Width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(
                    worst, std::abs(int(expected.At(x, y)[c]) - int(bgrx[size_t{y} * pitch + x * 4 + c])));
    return worst;
}

std::vector<uint8_t> KVTestJpegEncode(const KVTestPicture& picture, int quality) {
    tjhandle h = tjInitCompress();
    if (h == nullptr)
        return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (tjCompress2(h, picture.Bgra.data(), static_cast<int>(picture.Width),
                    static_cast<int>(picture.Pitch()), static_cast<int>(picture.Height), TJPF_BGRA, &out,
                    &size, TJSAMP_420, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

namespace {

// The standard error manager comes first so that libjpeg's err pointer can be cast back to reach
// the jump buffer.
struct KVTestJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// KVTestJpegManyScans.
[[noreturn]] void KVTestJpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<KVTestJpegError*>(info->err)->Jump, 1);
}

} // namespace

std::vector<uint8_t> KVTestJpegManyScans(const KVTestPicture& picture) {
    // The DC scan, then each of the 63 AC coefficients first at 9 bits short, refined one bit per scan.
    constexpr int kFirstShift = 9;
    std::vector<jpeg_scan_info> scans;
    // The scan fields are component count, component indices, Ss, Se, Ah and Al; this first scan
    // sends the DC coefficient at full precision.
    scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < DCTSIZE2; ++k) {
        // Coefficient k first arrives with its low 9 bits dropped, then 9 refinement scans add one
        // bit each from shift 8 down to 0, so every coefficient takes 10 scans and the total is 1
        // + 63 × 10 = 631.
        scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, kFirstShift});
        for (int shift = kFirstShift - 1; shift >= 0; --shift)
            scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, shift + 1, shift});
    }
    std::vector<uint8_t> grey(size_t{picture.Width} * picture.Height);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = picture.Bgra[i * 4 + 1];

    jpeg_compress_struct info{};
    KVTestJpegError error{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = KVTestJpegErrorExit;
    // A libjpeg error longjmps back here with value 1 and skips to the cleanup with the output
    // still empty; destroy and free run on both paths.
    if (setjmp(error.Jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = picture.Width;
        info.image_height = picture.Height;
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
        // jpeg_set_defaults comes first because it resets the scan settings; giving a scan script
        // afterwards is what makes the output progressive.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = grey.data() + size_t{info.next_scanline} * picture.Width;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg.assign(out, out + size);
    }
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer with malloc, so it is released with free once the
    // compressor is destroyed.
    std::free(out);
    return jpeg;
}

std::vector<std::vector<uint8_t>> KVTestJpegBands(const KVTestPicture& picture, uint32_t bands, int quality) {
    std::vector<std::vector<uint8_t>> out;
    // Each band gets Height / bands rows and the last also takes the remainder: height 100 in 3
    // bands gives 33, 33 and 34 rows.
    const uint32_t band = picture.Height / bands;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t rows = b == bands - 1 ? picture.Height - b * band : band;
        out.push_back(KVTestJpegEncode(KVTestBand(picture, b * band, rows), quality));
    }
    return out;
}

// Owns every libav object and the TurboJPEG handle; the destructor frees them in any state,
// because the libav free calls accept null.
struct KVTestH264Encoder::State {
    AVCodecContext* Context = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    tjhandle Yuv = nullptr;
    int64_t Pts = 0;

    ~State() {
        avcodec_free_context(&Context);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        if (Yuv != nullptr)
            tjDestroy(Yuv);
    }

    // Takes each packet the encoder has ready until avcodec_receive_packet reports none or end of
    // stream, copying its bytes and unreferencing the packet so it can be reused.
    std::vector<std::vector<uint8_t>> Drain() {
        std::vector<std::vector<uint8_t>> units;
        while (avcodec_receive_packet(Context, Packet) >= 0) {
            units.emplace_back(Packet->data, Packet->data + Packet->size);
            av_packet_unref(Packet);
        }
        return units;
    }
};

KVTestH264Encoder::KVTestH264Encoder(uint32_t width, uint32_t height, KVTestH264Options options)
    : m_State(std::make_unique<State>()) {
    // The encoder's statistics would bury the test output.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // If libx264 is missing or fails to open, Context stays null: IsOpen is false and Encode and
    // Flush return nothing.
    if (codec == nullptr)
        return;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 60};
    c->framerate = {60, 1};
    c->gop_size = options.GopSize;
    c->max_b_frames = options.BFrames;
    c->thread_count = options.Threads;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if (options.ZeroLatency)
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // A forced key frame is an IDR, with SPS and PPS in front.
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    // Baseline has no B-frames, so main is asked for whenever any are configured.
    av_opt_set(c->priv_data, "profile", options.BFrames > 0 ? "main" : "baseline", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return;
    }
    m_State->Context = c;
    m_State->Frame = av_frame_alloc();
    m_State->Frame->format = AV_PIX_FMT_YUV420P;
    m_State->Frame->width = c->width;
    m_State->Frame->height = c->height;
    av_frame_get_buffer(m_State->Frame, 0);
    m_State->Packet = av_packet_alloc();
    m_State->Yuv = tjInitCompress();
}

KVTestH264Encoder::~KVTestH264Encoder() = default;

bool KVTestH264Encoder::IsOpen() const {
    return m_State->Context != nullptr && m_State->Yuv != nullptr;
}

std::vector<std::vector<uint8_t>> KVTestH264Encoder::Encode(const KVTestPicture& picture, bool keyFrame) {
    if (!IsOpen())
        return {};
    AVFrame* f = m_State->Frame;
    // The encoder may still reference the previous picture's buffer, so the frame gets a writable
    // buffer of its own before it is overwritten.
    av_frame_make_writable(f);
    // The same colour conversion (full range) as the client's way back to B G R X.
    unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
    int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    // TurboJPEG converts B G R A straight into the frame's 4:2:0 planes, using the frame's own
    // strides.
    if (tjEncodeYUVPlanes(m_State->Yuv, picture.Bgra.data(), static_cast<int>(picture.Width),
                          static_cast<int>(picture.Pitch()), static_cast<int>(picture.Height), TJPF_BGRA,
                          planes, strides, TJSAMP_420, 0) != 0)
        return {};
    f->pts = m_State->Pts++;
    f->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(m_State->Context, f) < 0)
        return {};
    return m_State->Drain();
}

std::vector<std::vector<uint8_t>> KVTestH264Encoder::Flush() {
    if (!IsOpen())
        return {};
    // A null frame starts draining; after that the context takes no more frames, so later Encode
    // calls return nothing.
    avcodec_send_frame(m_State->Context, nullptr);
    return m_State->Drain();
}

std::vector<std::vector<uint8_t>> KVTestH264Stream(uint32_t width, uint32_t height, uint32_t count,
                                                   KVTestH264Options options) {
    KVTestH264Encoder encoder(width, height, options);
    std::vector<std::vector<uint8_t>> units;
    for (uint32_t i = 0; i < count; ++i)
        for (auto& unit : encoder.Encode(KVTestPattern(width, height, i)))
            units.push_back(std::move(unit));
    for (auto& unit : encoder.Flush())
        units.push_back(std::move(unit));
    return units;
}
