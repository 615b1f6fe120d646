/*
 * Blurs an image in two passes of one line filter: along the rows, then down the columns of what
 * the first pass wrote to the same memory. applyStackBlur turns the pixel format into a channel
 * count; blurImage maps the pixels and lends one window buffer to its blurLine calls, which refill
 * it from their own line, so nothing carries over between lines.
 */
#include "ui/QSStackBlur.h"

#include <array>
#include <cstdint>

namespace
{
constexpr int radius = 100;
constexpr int windowSize = 2 * radius + 1;
// (sum * multiplier) >> shift divides by (radius + 1)^2 = 10201 closely enough that a flat line
// keeps every value from 0 to 255; the largest sum times the multiplier stays below 2^32.
constexpr std::uint32_t multiplier = 412;
constexpr std::uint32_t shift = 22;

// Filters one line in place. The step is in bytes, so the same code walks a row (pixel stride) or
// a column (line stride), and padding bytes in a pixel are skipped.
template <int channels>
void blurLine (std::uint8_t* first, int length, int step, std::array<std::array<std::uint8_t, windowSize>, channels>& stack)
{
    if (length <= 0)
        return;

    const int last = length - 1;
    auto pixel = [first, step] (int index) { return first + (std::ptrdiff_t) index * step; };

    std::uint32_t sum[channels], sumIn[channels], sumOut[channels];

    for (int c = 0; c < channels; ++c)
    {
        const std::uint8_t p0 = pixel (0)[c];

        // The left half and the centre start as 101 copies of the first pixel with weights 1 to
        // 101, adding up to 5151; the right half's weights 100 to 1 add 5050, which makes 10201.
        for (int i = 0; i <= radius; ++i)
            stack[(size_t) c][(size_t) i] = p0;

        sumOut[c] = (std::uint32_t) (radius + 1) * p0;
        sum[c] = (std::uint32_t) ((radius + 1) * (radius + 2) / 2) * p0;
        sumIn[c] = 0;

        for (int i = 1; i <= radius; ++i)
        {
            const std::uint8_t p = pixel (juce::jmin (i, last))[c];
            stack[(size_t) c][(size_t) (radius + i)] = p;
            sum[c] += (std::uint32_t) p * (std::uint32_t) (radius + 1 - i);
            sumIn[c] += p;
        }
    }

    int stackPointer = radius;
    int readIndex = juce::jmin (radius, last);

    for (int x = 0; x < length; ++x)
    {
        auto* out = pixel (x);
        // The window is a ring, and its oldest entry lies radius + 1 slots past the centre. With
        // the centre at 100 that is 201, which wraps to slot 0.
        const int leaving = stackPointer + radius + 1 < windowSize ? stackPointer + radius + 1 : stackPointer - radius;

        if (readIndex < last)
            ++readIndex;

        const auto* in = pixel (readIndex);
        const int next = stackPointer + 1 == windowSize ? 0 : stackPointer + 1;

        for (int c = 0; c < channels; ++c)
        {
            out[c] = (std::uint8_t) ((sum[c] * multiplier) >> shift);
            // Moving on by one pixel takes one weight step from the entries up to the centre and,
            // below, gives one to those after it.
            sum[c] -= sumOut[c];

            auto& entry = stack[(size_t) c][(size_t) leaving];
            sumOut[c] -= entry;
            entry = in[c];
            sumIn[c] += entry;
            sum[c] += sumIn[c];

            // The entry that becomes the centre changes from the rising half to the falling half.
            sumOut[c] += stack[(size_t) c][(size_t) next];
            sumIn[c] -= stack[(size_t) c][(size_t) next];
        }

        stackPointer = next;
    }
}

template <int channels>
void blurImage (juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::array<std::array<std::uint8_t, windowSize>, channels> stack {};

    for (int y = 0; y < data.height; ++y)
        blurLine<channels> (data.getLinePointer (y), data.width, data.pixelStride, stack);

    for (int x = 0; x < data.width; ++x)
        blurLine<channels> (data.getPixelPointer (x, 0), data.height, data.lineStride, stack);
}
} // namespace

void applyStackBlurARGB (juce::Image& image)
{
    blurImage<4> (image);
}

void applyStackBlurRGB (juce::Image& image)
{
    blurImage<3> (image);
}

void applyStackBlurSingleChannel (juce::Image& image)
{
    blurImage<1> (image);
}

void applyStackBlur (juce::Image& image)
{
    if (!image.isValid())
        return;

    switch (image.getFormat())
    {
        case juce::Image::ARGB:
            applyStackBlurARGB (image);
            break;
        case juce::Image::RGB:
            applyStackBlurRGB (image);
            break;
        case juce::Image::SingleChannel:
            applyStackBlurSingleChannel (image);
            break;
        case juce::Image::UnknownFormat:
        default:
            break;
    }
}
