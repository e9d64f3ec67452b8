#include "text/numstore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/parallel.h"
#include "text/freeform.h"

namespace cox {

namespace {

using freeform::comma_after;
using freeform::Digits;
using freeform::ends_token;
using freeform::kPlainDigits;
using freeform::plain_decimal;
using freeform::plain_digits;
using freeform::repeats_null;
using freeform::scan_digits;
using freeform::skip_space;
using freeform::token_end;

// The store is a sequence of 16-bit units. A plain decimal (digits d with f
// decimals, trailing zeros of the fraction left out):
//   0 s ff dddddddddddd                      d < 2^12, f < 4: one unit
//   1 0 s fff dddddddddd + 16 bits of d      d < 2^26, f < 8: two units
// Anything else begins with a unit 1 1 kkk ppppppppppp, kind k, payload p.
constexpr uint16_t kLong = 0x8000, kEscBits = 0xC000;
enum Kind : uint16_t {
    K_WIDE = 0,    // a plain decimal of up to 15 digits: p = sign, 4 bits of
                   // decimals, the digits' top 6 bits; their low 48 in 3 units
    K_VALUE = 1,   // a value: its double in the next 4 units
    K_REPEAT = 2,  // r copies of a value: r in the next 2 units, the double in 4 more
    K_NULLS = 3,   // p null values; p = 0: their count in the next 2 units
    K_EOL = 4,     // the end of a line
    K_LEAD = 5,    // a comma opening a line after a line that left no comma
                   // pending: a null value when the line begins the record
    K_SLASH = 6,
    K_ERROR = 7,   // an unreadable token: the record read fails
};
constexpr uint16_t kMaxPayload = (1u << 11) - 1;

constexpr uint16_t esc(Kind k, uint32_t payload = 0) { return uint16_t(kEscBits | (uint32_t(k) << 11) | payload); }
inline Kind kind_of(uint16_t u) { return Kind((u >> 11) & 7u); }

// 32 and 64 bits in 2 and 4 units.
inline void put32(uint16_t* out, uint32_t v) { std::memcpy(out, &v, sizeof v); }
inline uint32_t get32(const uint16_t* in) {
    uint32_t v;
    std::memcpy(&v, in, sizeof v);
    return v;
}
inline void put_double(uint16_t* out, double v) { std::memcpy(out, &v, sizeof v); }
inline double get_double(const uint16_t* in) {
    double v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

// Units an item takes, from its first.
inline std::size_t item_units(uint16_t u) {
    if (!(u & kLong)) return 1;
    if ((u & kEscBits) == kLong) return 2;
    switch (kind_of(u)) {
        case K_WIDE: return 4;
        case K_VALUE: return 5;
        case K_REPEAT: return 7;
        case K_NULLS: return (u & kMaxPayload) ? 1 : 3;
        default: return 1;
    }
}

// A growing array of units; false from reserve when the storage cannot be had.
struct alignas(64) Units {
    uint16_t* p = nullptr;
    std::size_t n = 0, cap = 0;
    std::size_t asked = 0;  // the bytes of a request that failed
    Units() = default;
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;
    ~Units() { std::free(p); }
    bool reserve(std::size_t more) {
        if (n + more <= cap) return true;
        std::size_t c = cap < 1024 ? 1024 : cap;
        while (c < n + more) c *= 2;
        void* q = std::realloc(p, c * sizeof(uint16_t));
        if (!q) {
            asked = c * sizeof(uint16_t);
            return false;
        }
        p = static_cast<uint16_t*>(q);
        cap = c;
        return true;
    }
};

// K_WIDE keeps 4 bits of decimals and 54 of digits.
static_assert(kPlainDigits <= 15);

// The units of a plain decimal of at most kPlainDigits digits; trailing zeros
// of its fraction are left out (the value is the same).
inline void put_decimal(const Digits& d, uint16_t* out, std::size_t& n) {
    uint64_t mant = d.mant;
    unsigned f = d.frac > 0 ? unsigned(d.frac) : 0u;
    while (f > 0 && mant % 10 == 0) mant /= 10, --f;
    const unsigned sign = d.neg ? 1u : 0u;
    if (mant < (1u << 12) && f < 4) {
        out[n++] = uint16_t(sign << 14 | f << 12 | unsigned(mant));
    } else if (mant < (1u << 26) && f < 8) {
        out[n++] = uint16_t(kLong | sign << 13 | f << 10 | unsigned(mant >> 16));
        out[n++] = uint16_t(mant);
    } else {
        out[n++] = esc(K_WIDE, sign << 10 | f << 6 | unsigned(mant >> 48));
        out[n++] = uint16_t(mant >> 32);
        out[n++] = uint16_t(mant >> 16);
        out[n++] = uint16_t(mant);
    }
}

// The items of one line, by the rules of read_reals, appended to out[n...]
// (room for them reserved). `incoming` is the comma state the line begins
// with when a record goes on into it: 1 a leading comma is a null value, 0 it
// is one only when the line begins the record, -1 not known (the first line
// of a piece). Returns -1 for a blank line (nothing appended), else the comma
// state the line leaves, 1 also when no record can go on past it.
int line_items(const char* s, std::size_t len, int incoming, int64_t cap, uint16_t* out, std::size_t& nout) {
    std::size_t n = nout, pos = 0;
    int64_t count = 0;  // numbers and null values so far
    bool first = true, after_comma = true;
    auto nulls = [&](int64_t c) {
        count += c;
        if (c <= kMaxPayload) {
            out[n++] = esc(K_NULLS, uint32_t(c));
        } else {
            out[n++] = esc(K_NULLS);
            put32(out + n, uint32_t(c));
            n += 2;
        }
    };
    auto end = [&](Kind last, int state) {
        if (last != K_EOL) out[n++] = esc(last);
        out[n++] = esc(K_EOL);
        nout = n;
        return state;
    };
    while (count < cap) {
        pos = skip_space(s, len, pos);
        if (pos >= len) return first ? -1 : end(K_EOL, after_comma ? 1 : 0);
        const char c = s[pos];
        if (c == ',') {
            ++pos;
            if (first ? incoming == 1 : after_comma) nulls(1);
            else if (first) out[n++] = esc(K_LEAD);
            first = false;
            after_comma = true;
            continue;
        }
        first = false;
        if (c == '/') return end(K_SLASH, 1);
        after_comma = false;
        Digits d;
        const std::size_t q = scan_digits(s, len, pos, d);
        int64_t copies = 1;
        if ((q >= len || ends_token(s[q])) && plain_digits(d)) {
            put_decimal(d, out, n);  // the common number: no repeat count, no exponent
            pos = q;
        } else {
            int64_t rep = 1;
            if (scan_repeat_count(s, len, pos, rep)) {
                if (rep == 0) return end(K_ERROR, 1);
                if (repeats_null(s, len, pos)) {  // r null values
                    if (comma_after(s, len, pos)) after_comma = true;
                    nulls(rep < cap ? rep : cap);
                    continue;
                }
            }
            if (s[pos] == '\'') return end(K_ERROR, 1);
            const std::size_t b = pos;
            pos = token_end(s, len, pos);
            double v;
            if (real_token_value(s + b, s + pos, v) != RD_OK) return end(K_ERROR, 1);
            copies = rep < cap ? rep : cap;
            if (copies == 1) {
                out[n++] = esc(K_VALUE);
            } else {
                out[n++] = esc(K_REPEAT);
                put32(out + n, uint32_t(copies));
                n += 2;
            }
            put_double(out + n, v);
            n += 4;
        }
        count += copies;
        if (comma_after(s, len, pos)) after_comma = true;
    }
    return end(K_EOL, 1);  // the rest of the line is never read
}

// What one piece of a chunk gives.
struct alignas(64) Piece {
    bool failed = false;
    std::size_t asked = 0;    // when failed: the bytes it could not have
    bool lead_first = false;  // its first unit is a comma whose meaning the line before decides
    int end_state = -1;       // the comma state after its last line; -1: no line
    int64_t lines = 0;
    uint16_t* unit = nullptr;  // exactly n units, until copied into the store
    std::size_t n = 0;
};

// Split text [0, len) (whole lines; the last one may lack its line end) into
// items: into `work`, then into storage of its exact size.
void split_piece(const char* t, std::size_t len, int64_t cap, Units& work, Piece& res) {
    res = Piece{};
    work.n = 0;
    int state = -1;
    for (std::size_t p = 0; p < len;) {
        const void* nl = std::memchr(t + p, '\n', len - p);
        const std::size_t e = nl ? std::size_t(static_cast<const char*>(nl) - t) : len;
        std::size_t l = e - p;
        if (l > 0 && t[p + l - 1] == '\r') --l;
        // an item takes at most 7 units and one character
        const uint64_t room = 7 * uint64_t(int64_t(l) + 2 < cap + 3 ? int64_t(l) + 2 : cap + 3) + 16;
        if (!work.reserve(std::size_t(room))) {
            res.failed = true;
            res.asked = work.asked;
            return;
        }
        const std::size_t at = work.n;
        const int s = line_items(t + p, l, state, cap, work.p, work.n);
        if (s >= 0) {
            if (state < 0 && work.p[at] == esc(K_LEAD)) res.lead_first = true;
            state = s;
            ++res.lines;
        }
        p = nl ? e + 1 : len;
    }
    res.end_state = state;
    if (work.n == 0) return;
    res.unit = static_cast<uint16_t*>(std::malloc(work.n * sizeof(uint16_t)));
    if (!res.unit) {
        res.failed = true;
        res.asked = work.n * sizeof(uint16_t);
        return;
    }
    std::memcpy(res.unit, work.p, work.n * sizeof(uint16_t));
    res.n = work.n;
}

// The first line start at or after x in text [0, len).
std::size_t line_start(const char* t, std::size_t len, std::size_t x) {
    if (x == 0 || x >= len) return x < len ? x : len;
    const void* nl = std::memchr(t + x - 1, '\n', len - (x - 1));
    return nl ? std::size_t(static_cast<const char*>(nl) - t) + 1 : len;
}

}  // namespace

NumberStore::~NumberStore() { clear(); }

void NumberStore::clear() {
    for (const Block& b : blocks_)
        if (b.unit) munmap(b.unit, b.units * sizeof(uint16_t));
    blocks_.clear();
    blocks_.shrink_to_fit();
    seg_.clear();
    seg_.shrink_to_fit();
    lines_ = 0;
    maxvar_ = 0;
    wanted_ = 0;
    give_back_ = 0;
    built_ = ready_ = long_line_ = stopped_ = one_pass_ = false;
}

std::size_t NumberStore::bytes() const {
    std::size_t b = seg_.capacity() * sizeof(Segment) + blocks_.capacity() * sizeof(Block);
    for (const Block& k : blocks_)
        if (k.unit) b += k.units * sizeof(uint16_t);
    return b;
}

namespace {

// A buffer of text read from the file.
struct ChunkBuf {
    char* p = nullptr;
    std::size_t size = 0, have = 0;
    bool eof = false;
    std::size_t asked = 0;  // the bytes of a request that failed
    ChunkBuf() = default;
    ChunkBuf(const ChunkBuf&) = delete;
    ChunkBuf& operator=(const ChunkBuf&) = delete;
    ~ChunkBuf() { std::free(p); }
    bool resize(std::size_t n) {
        void* q = std::realloc(p, n);
        if (!q) {
            asked = n;
            return false;
        }
        p = static_cast<char*>(q);
        size = n;
        return true;
    }
    // Plain reads until the buffer is full or the file ends.
    void fill(Reader& in) {
        while (!eof && have < size) {
            const std::size_t k = in.read_bytes(p + have, size - have);
            if (k == 0) eof = true;
            have += k;
        }
    }
};

}  // namespace

bool NumberStore::build(Reader& in, int32_t maxvar, const StoreBuild& how) {
    clear();
    built_ = true;
    maxvar_ = maxvar > 1 ? maxvar : 1;
    const int64_t cap = maxvar_;
    const int nt = how.nthreads > 1 ? how.nthreads : 1;
    const std::size_t grain = how.grain > 0 ? how.grain : 1;
    std::vector<Units> work(static_cast<std::size_t>(nt));
    std::vector<Piece> piece;
    std::vector<std::size_t> bound, at;  // the pieces' text, and their place in the chunk's block
    // the chunk being split and the next one, read meanwhile by one more thread
    ChunkBuf cur, next;
    // a small file is read whole in a chunk of its size (the chunk's size is
    // free: the store is the same for any)
    std::size_t chunk = how.chunk > 0 ? how.chunk : 1;
    if (in.size_hint() > 0 && in.size_hint() < chunk) chunk = in.size_hint() + 1;
    bool ok = cur.resize(chunk) && next.resize(cur.size);
    int state = 1;  // the first line begins a record
    std::size_t asked = 0;  // a piece's request that failed
    bool long_line = false, stopped = false;
    std::size_t text = 0, units = 0;  // read and kept so far
    ok = ok && in.rewind();
    while (ok) {
        cur.fill(in);
        if (in.error() != 0) {
            ok = false;
            break;
        }
        std::size_t cut = cur.have;
        if (!cur.eof) {
            const void* nl = memrchr(cur.p, '\n', cur.have);
            if (!nl) {  // one line longer than the buffer
                long_line = cur.size >= how.max_line;
                ok = !long_line && cur.resize(cur.size * 2) && next.resize(cur.size);
                continue;
            }
            cut = std::size_t(static_cast<const char*>(nl) - cur.p) + 1;
        }
        // the next chunk begins with the line the cut leaves
        next.have = cur.have - cut;
        next.eof = cur.eof;
        std::memcpy(next.p, cur.p + cut, next.have);
        std::thread reader;
        if (!next.eof) {
            try {
                reader = std::thread([&] { next.fill(in); });
            } catch (const std::system_error&) {  // no thread to be had: read it now
                next.fill(in);
            }
        }

        // pieces of whole lines, taken by the threads in turn
        const std::size_t np = std::max<std::size_t>(1, std::min<std::size_t>(4 * std::size_t(nt), cut / grain));
        bound.resize(np + 1);
        for (std::size_t i = 0; i <= np; ++i) bound[i] = line_start(cur.p, cut, cut / np * i + std::min(i, cut % np));
        piece.assign(np, Piece{});
        std::atomic<std::size_t> taken{0};
        parallel_parts(nt, int64_t(np), 1, [&](int64_t, int64_t, int part) {
            for (std::size_t i; (i = taken++) < np;)
                split_piece(cur.p + bound[i], bound[i + 1] - bound[i], cap, work[std::size_t(part)], piece[i]);
        });
        if (reader.joinable()) reader.join();
        if (in.error() != 0) ok = false;

        // the chunk's pieces kept one after the other in one mapping of their
        // own, which the last reader can give back to the system whole
        std::size_t chunk_units = 0;
        for (Piece& p : piece) {
            if (p.failed) asked = std::max(asked, p.asked), ok = false;
            chunk_units += p.n;
        }
        uint16_t* block = nullptr;
        if (ok && chunk_units > 0) {
            void* q = mmap(nullptr, chunk_units * sizeof(uint16_t), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (q == MAP_FAILED) asked = std::max(asked, chunk_units * sizeof(uint16_t)), ok = false;
            else block = static_cast<uint16_t*>(q), blocks_.push_back({block, chunk_units, 0});
        }
        if (!ok) {
            for (Piece& p : piece) std::free(p.unit);
            continue;
        }
        at.resize(np);
        std::size_t off = 0;
        for (std::size_t i = 0; i < np; ++i) {
            Piece& p = piece[i];
            if (p.lead_first && state == 1) p.unit[0] = esc(K_NULLS, 1);
            if (p.end_state >= 0) state = p.end_state;
            lines_ += p.lines;
            at[i] = off;
            if (p.n > 0) seg_.push_back({block + off, p.n});
            off += p.n;
        }
        if (block) blocks_.back().end_seg = seg_.size();
        std::atomic<std::size_t> copied{0};
        parallel_parts(nt, int64_t(np), 1, [&](int64_t, int64_t, int) {
            for (std::size_t i; (i = copied++) < np;) {
                if (piece[i].n > 0) std::memcpy(block + at[i], piece[i].unit, piece[i].n * sizeof(uint16_t));
                std::free(piece[i].unit);
            }
        });
        units += chunk_units;
        text += cut;
        if (how.go_on && !how.go_on(text, lines_, units * sizeof(uint16_t))) ok = false, stopped = true;
        std::swap(cur.p, next.p);
        cur.have = next.have;
        cur.eof = next.eof;
        if (cur.eof && cur.have == 0) break;
    }
    if (!ok) {
        const std::size_t held = bytes() + cur.size + next.size;
        clear();
        built_ = true;
        long_line_ = long_line;
        stopped_ = stopped;
        wanted_ = long_line ? how.max_line : held + std::max({asked, cur.asked, next.asked});
        return false;
    }
    ready_ = true;
    return true;
}

RecordCursor::RecordCursor(const NumberStore& store) : st_(store) {
    if (!st_.seg_.empty()) pos_ = st_.seg_[0].unit, end_ = pos_ + st_.seg_[0].n;
}

RecordCursor::RecordCursor(NumberStore& store) : RecordCursor(static_cast<const NumberStore&>(store)) {
    if (store.one_pass_) owner_ = &store;
}

bool RecordCursor::next_segment() {
    // the cursor never goes back: the segment it leaves is done with
    // the blocks passed are unmapped a batch at a time: each unmapping waits
    // for the mapping's lock and stops the other threads to clear their
    // address caches
    const auto passed = [this] {
        if (!owner_ || block_ >= owner_->blocks_.size() || owner_->blocks_[block_].end_seg != seg_ + 1) return;
        passed_bytes_ += owner_->blocks_[block_++].units * sizeof(uint16_t);
        if (passed_bytes_ < owner_->give_back_) return;
        for (; freed_ < block_; ++freed_) {
            NumberStore::Block& b = owner_->blocks_[freed_];
            munmap(b.unit, b.units * sizeof(uint16_t));
            b.unit = nullptr;
        }
        passed_bytes_ = 0;
    };
    while (seg_ + 1 < st_.seg_.size()) {
        passed();
        const NumberStore::Segment& s = st_.seg_[++seg_];
        pos_ = s.unit, end_ = s.unit + s.n;
        if (pos_ < end_) return true;
    }
    passed();
    if (owner_) owner_->clear();
    owner_ = nullptr;
    pos_ = end_ = nullptr;
    return false;
}

// Past the end of the current line (a line never ends in another segment);
// the items passed over.
int RecordCursor::skip_line() {
    for (int items = 0;; ++items) {
        const uint16_t u = *pos_;
        pos_ += item_units(u);
        if (u == esc(K_EOL)) return items;
    }
}

int RecordCursor::next(double* dst, int n) {
    if (n <= 0) return RD_OK;  // nothing to read: no line is taken
    int k = 0, line_start = 0;
    shape_ = Shape{1, 0, false, false};
    while (k < n) {
        if (pos_ == end_ && !next_segment()) return RD_END;
        const unsigned u = *pos_++;
        if (!(u & kLong)) {
            dst[k++] = plain_decimal(u & 0x4000u, u & 0xFFFu, (u >> 12) & 3u);
            continue;
        }
        if ((u & kEscBits) == kLong) {
            dst[k++] = plain_decimal(u & 0x2000u, (uint64_t(u & 0x3FFu) << 16) | *pos_++, (u >> 10) & 7u);
            continue;
        }
        switch (kind_of(uint16_t(u))) {
            case K_WIDE: {
                const uint64_t mant = uint64_t(u & 0x3Fu) << 48 | uint64_t(pos_[0]) << 32 | uint64_t(pos_[1]) << 16 | pos_[2];
                dst[k++] = plain_decimal(u & 0x400u, mant, (u >> 6) & 15u);
                pos_ += 3;
                break;
            }
            case K_VALUE:
                dst[k++] = get_double(pos_);
                pos_ += 4;
                break;
            case K_REPEAT: {
                const int64_t c = get32(pos_);
                const double v = get_double(pos_ + 2);
                pos_ += 6;
                for (int64_t i = c < n - k ? c : n - k; i > 0; --i) dst[k++] = v;
                break;
            }
            case K_NULLS: {
                int64_t c = u & kMaxPayload;
                if (c == 0) c = get32(pos_), pos_ += 2;
                k += int(c < n - k ? c : n - k);
                break;
            }
            case K_EOL:  // the record goes on on the next line
                if (shape_.lines == 1) shape_.first = k - line_start;
                else if (k - line_start != shape_.first) shape_.uneven = true;
                ++shape_.lines, line_start = k;
                break;
            case K_LEAD:
                if (k == 0) ++k;
                break;
            case K_SLASH: skip_line(); return RD_OK;
            case K_ERROR: skip_line(); return RD_ERROR;
        }
    }
    const int rest = skip_line();
    const int last = k - line_start + rest;
    if (shape_.lines == 1) shape_.first = last;
    else if (last != shape_.first) shape_.uneven = true;
    shape_.rest = rest > 0;
    return RD_OK;
}

}  // namespace cox
