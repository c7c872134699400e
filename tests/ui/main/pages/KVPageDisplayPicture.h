// What the display page's end-to-end tests look for in a picture of the panel: the fake server's frames of
// four solid quadrants, where the frame buffer lands in the panel and whether its quadrants show the colours.
#pragma once

#include "support/KVFakeFrameStream.h"
#include "support/frames/KVTestMedia.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Top left, top right, bottom left, bottom right.
using KVQuadrantColours = std::array<KVTestColour, 4>;

// The size and JPEG quality of those frames, their four bands of one picture, and the options of a stream
// of them.
struct KVQuadrantFrames {
    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 360;
    static constexpr uint32_t kQuality = 90;

    static std::vector<std::vector<uint8_t>> Bands(const KVQuadrantColours& colours) {
        return KVTestJpegBands(KVTestQuadrants(kWidth, kHeight, colours), 4, kQuality);
    }
    static KVFakeFrameStreamOptions Options(uint32_t window, uint32_t framesPerSecond) {
        KVFakeFrameStreamOptions options;
        options.Width = kWidth;
        options.Height = kHeight;
        options.Quality = kQuality;
        options.Window = window;
        options.FramesPerSecond = framesPerSecond;
        return options;
    }
};

// The bounding box of what is not black: where the frame buffer lands in the panel.
inline QRect KVPictureRect(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) + qGreen(p) + qBlue(p) < 60)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Empty when the centres of the picture's quadrants show the colours; else what they show. JPEG and the
// panel's scaling move a solid colour by a few steps; the tests' colours differ by far more.
inline std::string KVQuadrantsCheck(const QImage& image, const KVQuadrantColours& colours) {
    constexpr int kTolerance = 24;
    const QRect picture = KVPictureRect(image);
    if (picture.width() < 8 || picture.height() < 8)
        return "no picture in the panel";
    std::ostringstream mismatch;
    for (int q = 0; q < 4; ++q) {
        const int x = picture.left() + picture.width() * (q % 2 == 0 ? 1 : 3) / 4;
        const int y = picture.top() + picture.height() * (q < 2 ? 1 : 3) / 4;
        const QRgb p = image.pixel(x, y);
        const KVTestColour& c = colours[static_cast<size_t>(q)];
        if (std::abs(qBlue(p) - c.B) > kTolerance || std::abs(qGreen(p) - c.G) > kTolerance ||
            std::abs(qRed(p) - c.R) > kTolerance)
            mismatch << "quadrant " << q << " at " << x << "," << y << " is B" << qBlue(p) << " G"
                     << qGreen(p) << " R" << qRed(p) << "; ";
    }
    return mismatch.str();
}
