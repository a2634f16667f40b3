#pragma once
// Two encoders written for the tests, apart from the SDK's decoders: one from the
// QOI 1.0 specification (RGB, RGBA, INDEX, DIFF, LUMA, RUN, the index hash, runs of
// up to 62) and one of the system's single-channel variant (runs, literals and
// delta pairs of up to 64). Each writes the 14-byte header, the operations and the
// 8 end bytes 0 0 0 0 0 0 0 1.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavric::testing {

inline void PutHeader(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint8_t channels) {
    out = {'q', 'o', 'i', 'f'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
    out.push_back(channels);
    out.push_back(0);
}

inline void PutEnd(std::vector<uint8_t>& out) { out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1}); }

// pixels: width x height x channels bytes (r, g, b[, a]).
inline std::vector<uint8_t> EncodeQoi(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                      uint8_t channels) {
    struct Px {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const Px& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };
    std::vector<uint8_t> out;
    PutHeader(out, width, height, channels);
    Px index[64] = {};
    Px prev{0, 0, 0, 255};
    int run = 0;
    const size_t count = size_t(width) * height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &pixels[i * channels];
        const Px px{p[0], p[1], p[2], channels == 4 ? p[3] : prev.a};
        if (px == prev) {
            ++run;
            if (run == 62 || i + 1 == count) {
                out.push_back(uint8_t(0xC0 | (run - 1)));
                run = 0;
            }
            continue;
        }
        if (run > 0) {
            out.push_back(uint8_t(0xC0 | (run - 1)));
            run = 0;
        }
        const unsigned h = (px.r * 3u + px.g * 5u + px.b * 7u + px.a * 11u) % 64u;
        if (index[h] == px) {
            out.push_back(uint8_t(h));
        } else {
            index[h] = px;
            if (px.a == prev.a) {
                const int vr = int8_t(px.r - prev.r), vg = int8_t(px.g - prev.g), vb = int8_t(px.b - prev.b);
                const int vgr = vr - vg, vgb = vb - vg;
                if (vr >= -2 && vr <= 1 && vg >= -2 && vg <= 1 && vb >= -2 && vb <= 1) {
                    out.push_back(uint8_t(0x40 | (vr + 2) << 4 | (vg + 2) << 2 | (vb + 2)));
                } else if (vgr >= -8 && vgr <= 7 && vg >= -32 && vg <= 31 && vgb >= -8 && vgb <= 7) {
                    out.push_back(uint8_t(0x80 | (vg + 32)));
                    out.push_back(uint8_t((vgr + 8) << 4 | (vgb + 8)));
                } else {
                    out.insert(out.end(), {0xFE, px.r, px.g, px.b});
                }
            } else {
                out.insert(out.end(), {0xFF, px.r, px.g, px.b, px.a});
            }
        }
        prev = px;
    }
    PutEnd(out);
    return out;
}

// The single-channel variant, greedily: a run of the running value where one
// starts, delta pairs while two pixels are within -8..+7 steps, literals otherwise.
inline std::vector<uint8_t> EncodeQoiMono(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    PutHeader(out, width, height, 1);
    const size_t count = size_t(width) * height;
    uint8_t v = 0;
    auto deltaPairAt = [&](size_t i, uint8_t from) {
        if (i + 1 >= count) return false;
        const int d1 = int8_t(pixels[i] - from), d2 = int8_t(pixels[i + 1] - pixels[i]);
        return d1 >= -8 && d1 <= 7 && d2 >= -8 && d2 <= 7;
    };
    size_t i = 0;
    while (i < count) {
        if (pixels[i] == v) {
            size_t n = 0;
            while (i + n < count && pixels[i + n] == v && n < 64) ++n;
            out.push_back(uint8_t(0xC0 | (n - 1)));
            i += n;
        } else if (deltaPairAt(i, v)) {
            const size_t tag = out.size();
            out.push_back(0x40);
            int pairs = 0;
            while (pairs < 64 && deltaPairAt(i, v)) {
                const int d1 = int8_t(pixels[i] - v), d2 = int8_t(pixels[i + 1] - pixels[i]);
                out.push_back(uint8_t((d1 + 8) << 4 | (d2 + 8)));
                v = pixels[i + 1];
                i += 2;
                ++pairs;
            }
            out[tag] = uint8_t(0x40 | (pairs - 1));
        } else {
            const size_t tag = out.size();
            out.push_back(0x80);
            int n = 0;
            while (n < 64 && i < count && pixels[i] != v && !(n > 0 && deltaPairAt(i, v))) {
                out.push_back(v = pixels[i]);
                ++i;
                ++n;
            }
            out[tag] = uint8_t(0x80 | (n - 1));
        }
    }
    PutEnd(out);
    return out;
}

}  // namespace tavric::testing
