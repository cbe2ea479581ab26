// SPDX-License-Identifier: GPL-3.0-or-later
// The composition the editor's preview renders through.
#include "render/PlioExport.h"

#include "media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zin {
namespace {

// Checks that a composition built around a renderer gives the same pixels as calling that renderer
// directly. A two-second cursor track and a synthetic 320 x 240 picture feed one renderer per
// scale, and both ways of getting a frame, a returned buffer and one the caller supplies, are
// compared with the renderer's image for the same time. It also pins the render size, the frame
// duration of 1/60 s, and the refusal of a wrong-sized buffer or a null renderer.
Track movingTrack() {
    Track track;
    track.duration = 2;
    track.width = 320;
    track.height = 240;
    for (int i = 0; i <= 120; ++i) {
        const double t = i / 60.0;
        track.samples.push_back(
            CursorSample{.t = t, .x = 0.3 + 0.2 * t, .y = 0.4, .down = t > 0.5 && t < 0.6});
    }
    return track;
}

// Sizes are compared first so that memcmp stays inside both images. Rows are compared one at a
// time, width * 4 bytes each, because the two may pad their rows differently.
bool samePixels(const PixelBuffer& a, const QImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) !=
            0) {
            return false;
        }
    }
    return true;
}

TEST(ExportCompositionTest, RendersTheRendererFrameForTheCompositionTime) {
    const auto source = test::busyPicture(320, 240, 3);
    const ImageView sourceView{source->baseAddress(), source->width(), source->height(),
                               source->bytesPerRow()};

    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        ExportSettings settings;
        settings.format = ExportFormat::horizontal;
        auto renderer =
            std::make_shared<const PlioRenderer>(Size{320, 240}, movingTrack(), settings, scale);
        const PlioExport::Composition composition = PlioExport::makeComposition(renderer);
        EXPECT_EQ(composition.renderSize(),
                  (Size{std::round(1920 * scale), std::round(1080 * scale)}));
        EXPECT_EQ(composition.frameDuration(), MediaTime::make(1, 60));

        // The track's button is down between 0.5 and 0.6 s, so 0.55 falls within a click and 1.3
        // well after it.
        for (const double t : {0.0, 0.55, 1.3}) {
            const auto frame = composition.frame(t, *source);
            EXPECT_TRUE(samePixels(*frame, renderer->image(t, sourceView))) << t;
        }
        // The same frame into a buffer of the caller's.
        auto own = PixelBuffer::create(static_cast<int>(composition.renderSize().width),
                                       static_cast<int>(composition.renderSize().height));
        composition.render(0.55, *source, *own);
        EXPECT_TRUE(samePixels(*own, renderer->image(0.55, sourceView)));
        auto wrongSize = PixelBuffer::create(10, 10);
        EXPECT_THROW(composition.render(0.55, *source, *wrongSize), std::invalid_argument);
    }
    EXPECT_THROW(PlioExport::Composition(nullptr), std::invalid_argument);
}

} // namespace
} // namespace zin
