// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "media/PixelBuffer.h"
#include "render/FramePlan.h"

#include <memory>
#include <optional>
#include <utility>

namespace zin {

// Whether two pictures have the same size, layout and bytes in every pixel. Any thread.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b);

// The last frame composed from a recorded picture under a plan, and when it may stand
// for the next one: the next would be composed from the same plan over the same
// picture. Both the export (its I420 frames, handed to the encoder again instead of
// being composed and converted again) and the preview (its images) keep one.
//
// `Pictures::alike` also takes another picture with identical pixels for the same one
// (a still screen records the same picture again and again): the export's choice,
// where a comparison costs a tenth of composing and converting a frame. The preview
// composes at a fraction of the size, cheaper than comparing two recorded pictures,
// and takes `Pictures::same`.
//
// Holds the last picture and output alive. One thread.
template <typename Output>
class LastFrame {
public:
    enum class Pictures { same, alike };

    explicit LastFrame(Pictures match)
        : m_match(match) {}

    // The last output when `picture` under `plan` composes exactly what it holds; null
    // otherwise.
    const Output* reusable(const std::shared_ptr<PixelBuffer>& picture, const FramePlan& plan) {
        if (!m_output || !picture || !(plan == m_plan)) {
            return nullptr;
        }
        if (picture != m_picture) {
            // Compared only once the plan matched, which is rare while the camera moves.
            if (m_match == Pictures::same || !samePixels(*picture, *m_picture)) {
                return nullptr;
            }
            // The newer picture stands for both from now on; the older one can go back
            // to its pool.
            m_picture = picture;
        }
        return &*m_output;
    }

    // `output` is what `picture` under `plan` composed.
    void remember(std::shared_ptr<PixelBuffer> picture, FramePlan plan, Output output) {
        m_picture = std::move(picture);
        m_plan = std::move(plan);
        m_output.emplace(std::move(output));
    }

    // Nothing is reusable any more (what composes the frames changed).
    void forget() {
        m_picture.reset();
        m_output.reset();
    }

private:
    Pictures m_match;
    std::shared_ptr<PixelBuffer> m_picture;
    FramePlan m_plan;
    std::optional<Output> m_output;
};

} // namespace zin
