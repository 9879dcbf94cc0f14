// The reader's portable kernels: the reference of every family, built and
// run on every target, and what the vector kernels leave over.
#include <algorithm>

#include "converter/kernels/read.h"

namespace quorlex::kernels {

using format::mask;

// A byte's eight glyphs at a time.
size_t scalarglyphs(const unsigned char* b, size_t p, size_t e, uint64_t& g, uint64_t gmax, unsigned char* out,
                    unsigned char x, unsigned char y) {
    // Only whole groups of eight are taken, so g / 8 is the right byte of out only if g comes in
    // as a multiple of 8. Both differences are unsigned, so p must not be past e nor g past gmax.
    while (e - p >= 8 && gmax - g >= 8) {
        unsigned byte = 0;
        bool ok = true;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned char c = b[p + i];
            ok &= c == x || c == y;
            if (c == x) byte |= mask(i);
        }
        // Leaving before the store and the advances keeps p and g at the start of the group that
        // failed, even if its first seven glyphs matched.
        if (!ok) break;
        out[g / 8] = static_cast<unsigned char>(byte);
        g += 8;
        p += 8;
    }
    return p;
}

// Glyphs of L bytes each: the eight words of a byte compared independently
// of each other.
template <size_t L>
size_t scalareven(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                  glyphword x, glyphword y, size_t, size_t) {
    // The eighth glyph starts 7 * L bytes in and is loaded as four bytes, so for L = 2 this asks
    // for 18 bytes though only 16 are used up.
    while (end - p >= 7 * L + 4 && g < gmax) {
        unsigned mx = 0, my = 0;
        for (unsigned i = 0; i < 8; ++i) {
            uint32_t w;
            std::memcpy(&w, b + p + L * i, 4);
            // The load may reach into the next glyph, so x.m limits the comparison to the bytes
            // that count.
            mx |= ((w ^ x.w) & x.m) == 0 ? mask(i) : 0u;
            my |= ((w ^ y.w) & y.m) == 0 ? mask(i) : 0u;
        }
        // A glyph that is neither x nor y leaves its bit clear in both masks.
        if ((mx | my) != 255) break;
        row[g / 8] = static_cast<unsigned char>(mx);
        g += 8;
        p += 8 * L;
    }
    return p;
}

// The template's body is in this file alone, so the sets of other files can link to these lengths
// only if they are instantiated here.
template size_t scalareven<2>(const unsigned char*, size_t, size_t, uint64_t&, uint64_t, unsigned char*, glyphword,
                              glyphword, size_t, size_t);
template size_t scalareven<3>(const unsigned char*, size_t, size_t, uint64_t&, uint64_t, unsigned char*, glyphword,
                              glyphword, size_t, size_t);
template size_t scalareven<4>(const unsigned char*, size_t, size_t, uint64_t&, uint64_t, unsigned char*, glyphword,
                              glyphword, size_t, size_t);

// Glyphs of different lengths: each glyph's length tells where the next
// one starts.
size_t scalarmixed(const unsigned char* b, size_t p, size_t end, uint64_t& g, uint64_t gmax, unsigned char* row,
                   glyphword x, glyphword y, size_t lx, size_t ly) {
    // No step of q is longer than the longer glyph, which bounds where the eighth load ends:
    // lengths 1 and 3 need 7 * 3 + 4 = 25 bytes.
    const size_t span = 7 * std::max(lx, ly) + 4;
    while (end - p >= span && g < gmax) {
        unsigned byte = 0, ok = 1;
        size_t q = p;
        for (unsigned i = 0; i < 8; ++i) {
            uint32_t w;
            std::memcpy(&w, b + q, 4);
            const unsigned isx = ((w ^ x.w) & x.m) == 0, isy = ((w ^ y.w) & y.m) == 0;
            ok &= isx | isy;
            byte |= isx ? mask(i) : 0u;
            // A glyph that is neither also steps by ly, which stays within span; ok is 0 by then,
            // so q is thrown away.
            q += isx ? lx : ly;
        }
        if (!ok) break;
        row[g / 8] = static_cast<unsigned char>(byte);
        g += 8;
        p = q;
    }
    return p;
}

namespace {

// One kernel serves every form here, so the pair is not looked at.
widefn scalarmixedfor(glyphword, glyphword, size_t, size_t) { return scalarmixed; }

}  // namespace

// The initializers go by position; the three scalareven are in order of glyph length.
const readset scalarreaders{scalarglyphs, scalarvalues<>, rowby<scalarglyphs>, rowby<scalarglyphs, true>,
                            rowsby<rowby<scalarglyphs>, rowby<scalarglyphs, true>>, pairrowsby,
                            {scalareven<2>, scalareven<3>, scalareven<4>}, scalarmixed, scalarmixedfor, norowfor,
                            norowsfor};

}  // namespace quorlex::kernels
