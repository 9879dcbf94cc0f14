/*
 * Writes a dump's header and footer text and parses the header back. Both directions walk one
 * table, known: headertext writes the fields that apply, and parse calls each field's reader in
 * the same order. The parser moves a cursor through the text, and each step returns ok, bad or
 * more; any result but ok goes straight up to the caller. Nothing is kept between calls, so after
 * more the caller starts again from the same position with a longer text.
 */
#include "converter/format/header.h"

#include <charconv>
#include <iterator>
#include <cstring>

#include "converter/format/offsets.h"

namespace quorlex::format {

namespace {

constexpr char produced[] =
    "This file has been produced by Varnok!'s Quorlex - binary representation converter";
constexpr char lookat[] = "For more useful programs look at ";

void putdec(std::string& t, uint64_t v) {
    char num[24];
    // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room here.
    t.append(num, size_t(std::to_chars(num, num + sizeof num, v).ptr - num));
}

class fieldparser {
public:
    fieldparser(std::string_view t, size_t at, bool last, fieldfault& bad) : t_(t), i_(at), last_(last), bad_(bad) {}
    got parse(fields& f, size_t& end);

    // The values of the fields, from just after their ":".
    got size(fields& f);
    got width(fields& f);
    got bitwidth(fields& f);
    got from(fields& f);
    got layout(fields& f);
    got glyphs(fields& f);

private:
    got bad(size_t at, std::string w) {
        bad_.at = at;
        bad_.what = std::move(w);
        return got::bad;
    }
    // Text that runs out is a fault only when no more can come. The fault is placed at i_, so the
    // position of the cursor at the call matters.
    got ends() { return last_ ? bad(i_, "the dump ends inside the header") : got::more; }
    got lit(std::string_view s);
    got dec(uint64_t& v, uint64_t max, const char* none, const char* big);
    got starts(std::string_view s, bool& yes);
    got ateol(bool& yes);
    got onechar(glyph& g);
    got unknown();

    std::string_view t_;
    size_t i_;
    bool last_;
    fieldfault& bad_;
};

// The fields in their order. The writer states those that always are and
// those whose stated() holds; the reader takes them in this order, each
// at most once, and refuses a field it does not know.
struct field {
    std::string_view name;  // ", name:"
    bool always;
    got (fieldparser::*read)(fields&);
    // May be null only where always is set and the field is not another's alt: headertext tests
    // always first, but calls an alternative's stated without that test.
    bool (*stated)(const fields&);
    void (*write)(std::string&, const fields&);
    // A field that may stand in the place of this one instead (the row
    // width in bits), stated where alt.stated holds.
    const field* alt = nullptr;
};

// The layout words, in their order.
struct word {
    std::string_view name;
    bool fields::*flag;
};

// The order is part of the grammar: layout() compares indexes in this array, and headertext writes
// the words in the same order.
constexpr word words[] = {
    {"lsb", &fields::lsb}, {"vertical", &fields::vertical}, {"double", &fields::dbl}, {"pad", &fields::pad}};

constexpr field bitsfield = {", bits per line:", true, &fieldparser::bitwidth, [](const fields& f) { return f.bits; },
                         [](std::string& t, const fields& f) { putdec(t, f.n); }};

// Later readers depend on earlier ones: from() checks its start against f.size, and layout()
// checks vertical against f.bits. Size and the row width must therefore stay ahead of them.
constexpr field known[] = {
    {sizefield, true, &fieldparser::size, nullptr, [](std::string& t, const fields& f) { putdec(t, f.size); }},
    {", bytes per line:", true, &fieldparser::width, nullptr,
     [](std::string& t, const fields& f) {
         putdec(t, f.n);
         t += " (";
         putdec(t, 8 * f.n);
         t += " bits)";
     },
     &bitsfield},
    {", from:", false, &fieldparser::from, [](const fields& f) { return f.ranged; },
     [](std::string& t, const fields& f) {
         // Sixteen digits fill this exactly; puthex writes no terminating zero, so the length
         // comes from the pointer it returns.
         char hex[16];
         t.append(hex, size_t(puthex(hex, f.start) - hex));
     }},
    {", layout:", false, &fieldparser::layout,
     [](const fields& f) {
         for (const word& w : words)
             if (f.*w.flag) return true;
         return false;
     },
     [](std::string& t, const fields& f) {
         bool first = true;
         for (const word& w : words) {
             if (!(f.*w.flag)) continue;
             if (!first) t += ' ';
             t += w.name;
             first = false;
         }
     }},
    {", glyphs:", false, &fieldparser::glyphs, [](const fields& f) { return !(f.x == setglyph && f.y == clearglyph); },
     [](std::string& t, const fields& f) { t += f.x.text() + f.y.text(); }},
};

// Compares byte by byte, so a correct beginning that is cut off gives more, while a wrong byte is
// refused at once, with the fault at the start of s.
got fieldparser::lit(std::string_view s) {
    const size_t from = i_;
    for (char c : s) {
        if (i_ == t_.size()) return ends();
        if (t_[i_] != c) return bad(from, "expected \"" + std::string(s) + "\"");
        ++i_;
    }
    return got::ok;
}

got fieldparser::dec(uint64_t& v, uint64_t max, const char* none, const char* big) {
    const size_t from = i_;
    v = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
        const unsigned d = unsigned(t_[i_] - '0');
        // Tests before multiplying, so v never passes max or wraps. With max 2147483647 and v
        // 214748364, a digit 7 gives the limit 214748364 and passes; a digit 8 gives 214748363 and
        // is refused.
        if (v > (max - d) / 10) return bad(from, big);
        v = v * 10 + d;
        ++i_;
    }
    // A number that touches the end of the text may have further digits to come, so it counts only
    // once another byte follows it.
    if (i_ == t_.size()) return ends();
    if (i_ == from) return bad(from, none);
    return got::ok;
}

// Whether the text goes on with s; takes it if so.
got fieldparser::starts(std::string_view s, bool& yes) {
    for (size_t k = 0; k < s.size(); ++k) {
        if (i_ + k == t_.size()) return ends();
        if (t_[i_ + k] != s[k]) {
            // The cursor has not moved, so the caller can try another name at the same place.
            yes = false;
            return got::ok;
        }
    }
    i_ += s.size();
    yes = true;
    return got::ok;
}

// Whether a line ends here ("\n" or "\r\n"); does not take it.
got fieldparser::ateol(bool& yes) {
    if (i_ == t_.size()) return ends();
    if (t_[i_] == '\r') {
        // A "\r" at the very end may be the first half of "\r\n"; this cannot be decided without
        // the next byte.
        if (i_ + 1 == t_.size()) return ends();
        yes = t_[i_ + 1] == '\n';
    } else {
        yes = t_[i_] == '\n';
    }
    return got::ok;
}

// Needs at least one byte at i_, which utf8() reads unchecked; glyphs() makes sure of that by
// calling ateol() first.
got fieldparser::onechar(glyph& g) {
    uint32_t cp = 0;
    const int len = utf8(reinterpret_cast<const unsigned char*>(t_.data()) + i_, t_.size() - i_, cp);
    if (len < 0) {
        i_ = t_.size();
        return ends();
    }
    if (len == 0) return bad(i_, "not a glyph a dump can use");
    if (!glyphok(cp)) return bad(i_, "not a glyph a dump can use: " + glyphname(cp));
    std::memcpy(g.b, t_.data() + i_, size_t(len));
    g.len = size_t(len);
    i_ += size_t(len);
    return got::ok;
}

got fieldparser::size(fields& f) {
    return dec(f.size, uint64_t(INT64_MAX), "expected the size in decimal", "the size is too large");
}

got fieldparser::width(fields& f) {
    const char* widthbad = "bytes per line must be from 1 to 2147483647";
    size_t at = i_;
    got r;
    if ((r = dec(f.n, uint64_t(INT32_MAX), "expected the bytes per line in decimal", widthbad)) != got::ok)
        return r;
    if (f.n == 0) return bad(at, widthbad);
    if ((r = lit(" (")) != got::ok) return r;
    at = i_;
    uint64_t bits = 0;
    const char* bitsbad = "the bit count is not 8 times the bytes per line";
    if ((r = dec(bits, uint64_t(INT64_MAX), "expected the bit count in decimal", bitsbad)) != got::ok) return r;
    // With n at most INT32_MAX the product cannot overflow. "6 (48 bits)" passes; "6 (47 bits)" is
    // refused at the 47.
    if (bits != 8 * f.n) return bad(at, bitsbad);
    return lit(" bits)");
}

got fieldparser::bitwidth(fields& f) {
    const char* widthbad = "bits per line must be from 1 to 2147483647";
    const size_t at = i_;
    got r;
    if ((r = dec(f.n, uint64_t(INT32_MAX), "expected the bits per line in decimal", widthbad)) != got::ok) return r;
    if (f.n == 0) return bad(at, widthbad);
    f.bits = true;
    return got::ok;
}

// Words of letters, digits, "-" and "_", one space apart, up to the next
// field or the end of the line.
got fieldparser::layout(fields& f) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto wordchar = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
    size_t next = 0;  // the first of words that may still come
    for (bool first = true;; first = false) {
        const size_t at = i_;
        if (i_ == t_.size()) return ends();
        if (!letter(t_[i_])) return bad(at, first ? "expected a layout" : "expected a layout word");
        size_t k = i_;
        while (k < t_.size() && k - at <= 64 && wordchar(t_[k])) ++k;
        if (k == t_.size()) {
            i_ = k;
            return ends();
        }
        // The scan stops at 65 characters, so an endless word is refused instead of asking for
        // more text forever.
        if (k - at > 64) return bad(at, "expected a layout word");
        const std::string_view name = t_.substr(at, k - at);
        size_t w = 0;
        while (w < std::size(words) && words[w].name != name) ++w;
        if (w == std::size(words))
            return bad(at, "unknown layout \"" + std::string(name) +
                               "\"; a newer version of the program may have written it");
        // After vertical, index 1, next is 2: a following lsb (0) or a second vertical (1) is
        // refused, while pad (3) is taken.
        if (w < next) return bad(at, "expected the layout words lsb, vertical, double, pad in that order, each once");
        if (words[w].flag == &fields::vertical && f.bits) return bad(at, "a vertical layout cannot have bits per line");
        f.*words[w].flag = true;
        next = w + 1;
        i_ = k;
        if (t_[i_] != ' ') return got::ok;
        // Once the space is taken another word must follow, so a space at the end of the list is a
        // fault.
        ++i_;
    }
}

got fieldparser::from(fields& f) {
    const size_t at = i_;
    const char* startbig = "the range's start is too large";
    uint64_t v = 0;
    const size_t digits = hexrun(reinterpret_cast<const unsigned char*>(t_.data()) + i_, t_.size() - i_, v);
    // Must come before v is used, since a run of 17 digits has already shifted bits out of it.
    if (digits > 16) return bad(at, startbig);
    i_ += digits;
    if (i_ == t_.size()) return ends();
    if (digits == 0) return bad(at, "expected the range's start in upper-case hexadecimal");
    // Keeps start + size within INT64_MAX. The subtraction cannot wrap, because size() has already
    // held f.size to that limit.
    if (v > uint64_t(INT64_MAX) - f.size) return bad(at, startbig);
    f.start = v;
    f.ranged = true;
    return got::ok;
}

got fieldparser::glyphs(fields& f) {
    const size_t at = i_;
    bool yes = false;
    got r;
    if ((r = ateol(yes)) != got::ok) return r;
    if (yes) return bad(at, "expected two glyphs");
    if ((r = onechar(f.x)) != got::ok) return r;
    const size_t second = i_;
    if ((r = ateol(yes)) != got::ok) return r;
    // A space at the end of the line may have been trimmed.
    if (yes)
        f.y = clearglyph;
    else if ((r = onechar(f.y)) != got::ok)
        return r;
    // Also catches a space as the first glyph with the second one trimmed, since the second then
    // becomes a space too.
    if (f.x == f.y) return bad(second, "the two glyphs are the same");
    return got::ok;
}

// Where a known field or the end of the line is expected: a field of
// another name, ", word:", is one a later version may write.
got fieldparser::unknown() {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto namechar = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-'; };
    const size_t at = i_ + 2;
    for (size_t k = i_; k <= at + 64; ++k) {
        if (k == t_.size()) {
            i_ = k;
            return ends();
        }
        const char c = t_[k];
        // The first two bytes must be ", ", the next a letter, and the rest name characters up to
        // a ":". Anything else is no field, and ok leaves the fault to parse().
        if (k < at ? c != ", "[k - i_] : k == at ? !letter(c) : c != ':' && !namechar(c)) return got::ok;
        if (k > at && c == ':') {
            const std::string_view name = t_.substr(at, k - at);
            for (const field& d : known)
                for (const field* e = &d; e != nullptr; e = e->alt)
                    if (e->name.substr(2, e->name.size() - 3) == name) return got::ok;
            return bad(at, "unknown header field \"" + std::string(name) +
                               "\"; a newer version of the program may have written it");
        }
    }
    return got::ok;
}

got fieldparser::parse(fields& f, size_t& end) {
    got r;
    // Fields absent from the header keep these defaults, and nothing survives from an earlier
    // attempt that ended in more.
    f = fields{};
    for (const field& d : known) {
        bool yes = true;
        const field* e = &d;
        if (d.alt != nullptr) {
            // The alternative is tried first because a failed starts() costs nothing, whereas
            // lit() on the required name would end the parse.
            if ((r = starts(d.alt->name, yes)) != got::ok) return r;
            if (yes)
                e = d.alt;
            else
                yes = true;
        }
        // Skipped when the alternative matched, as its name is already taken. An optional field
        // that is absent clears yes, and its reader is not called.
        if (e == &d && (r = d.always ? lit(d.name) : starts(d.name, yes)) != got::ok) return r;
        if (yes && (r = (this->*e->read)(f)) != got::ok) return r;
    }
    bool yes = false;
    if ((r = ateol(yes)) != got::ok) return r;
    if (!yes) {
        if ((r = unknown()) != got::ok) return r;
        return bad(i_, "expected the end of the header line");
    }
    i_ += t_[i_] == '\r' ? 2 : 1;
    const size_t at = i_;
    // Only ":|" is required; the space after it is neither checked nor taken.
    for (char c : barline.substr(0, 2)) {
        if (i_ == t_.size()) return ends();
        if (t_[i_] != c) return bad(at, "expected \"" + std::string(barline) + "\"");
        ++i_;
    }
    end = i_;
    return got::ok;
}

}  // namespace

std::string headertext(std::string_view name, const fields& f) {
    std::string t(filefield);
    t += name;
    for (const field& d : known) {
        // With bits set and n 12 this writes ", bits per line:12" where ", bytes per line:" would
        // stand.
        const field& e = d.alt != nullptr && d.alt->stated(f) ? *d.alt : d;
        if (!e.always && !e.stated(f)) continue;
        t += e.name;
        e.write(t, f);
    }
    return t;
}

// at must not be past the end of t. Unless the result is ok, end is left as it was and f may be
// partly filled.
got parsefields(std::string_view t, size_t at, bool last, fields& f, size_t& end, fieldfault& bad) {
    return fieldparser(t, at, last, bad).parse(f, end);
}

std::string endtext(const glyph& x) {
    std::string t;
    for (int i = 0; i < 8; ++i) t += x.text();
    return t;
}

// Ends right after the lead-in, without a newline, so that the address can be appended directly.
std::string footertext(std::string_view name) {
    std::string t(footerstart);
    t += name;
    t += ".\n";
    t += produced;
    t += "\n";
    t += lookat;
    return t;
}

}  // namespace quorlex::format
