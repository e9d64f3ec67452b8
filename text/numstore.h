// The numbers of the data file, read and split once per run. The file is read
// in large chunks with plain reads, the next chunk while the last is split;
// each chunk is cut at line ends into pieces (a few per thread, taken by the
// threads in turn, so that a slow thread holds up little), the pieces are
// split into numbers in parallel, and their results are kept in file order. A record read from the store (RecordCursor)
// gives what read_reals gives on the file itself, for any count n up to the
// maxvar the store was built for: the same values, null values, repeat
// counts, slashes, errors and end of file, record after record.
//
// What a line keeps: its items in order, in 16-bit units, and one unit for
// its end; blank lines keep nothing. A record begins on a new line and takes
// at most maxvar numbers, so no read ever takes more than maxvar numbers from
// one line and the rest of a longer line is dropped. The common number, a
// plain decimal of at most 15 digits without exponent, is kept as its digits
// and its number of decimals, from which the value is formed as read_reals
// forms it: in 2 bytes when its digits (trailing zeros of the fraction left
// out) are below 4096 with at most 3 decimals, in 4 when they are below 2^26
// with at most 7, else in 8. Other numbers keep their double; null values,
// repeats, the slash and unreadable tokens have units of their own.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "text/freeform.h"

namespace cox {

class Reader;

// How the store is built.
struct StoreBuild {
    int nthreads = 1;
    std::size_t chunk = std::size_t(16) << 20;  // bytes read at a time (more for one longer line)
    std::size_t grain = std::size_t(64) << 10;  // bytes of text below which a piece is not worth a thread
    // A line longer than this is not kept whole: the store is then not had
    // and the file is read record by record instead.
    std::size_t max_line = std::size_t(16) << 20;
    // Asked after each chunk with the bytes of text read so far, the lines
    // kept and the bytes they take: false stops the build with nothing kept
    // (stopped() then says so). None: the whole file is read.
    std::function<bool(std::size_t text, int64_t lines, std::size_t bytes)> go_on = nullptr;
};

class NumberStore {
public:
    NumberStore() = default;
    NumberStore(const NumberStore&) = delete;
    NumberStore& operator=(const NumberStore&) = delete;
    ~NumberStore();

    // Read the whole file from its start, for record reads of up to maxvar
    // numbers. False, with nothing kept, when the storage cannot be had, a
    // line is longer than the build's max_line, or a read fails (in.error()).
    bool build(Reader& in, int32_t maxvar, const StoreBuild& how);
    void clear();
    // A build has been made (whether it succeeded or not).
    bool built() const { return built_; }
    // Record reads of n numbers can be taken from the store.
    bool serves(int n) const { return ready_ && n <= maxvar_; }
    // Non-blank lines kept, and the bytes the store takes (what a last reader
    // has given back no longer counted).
    int64_t lines() const { return lines_; }
    std::size_t bytes() const;
    // After a build that failed for want of storage: the bytes it held and
    // asked for when it stopped (a lower bound of what the whole file needs).
    // After one that met a line longer than max_line: that bound.
    std::size_t wanted() const { return wanted_; }
    bool long_line() const { return long_line_; }
    // The build's go_on stopped it.
    bool stopped() const { return stopped_; }
    // The next cursor is the store's last reader: it gives back the parts of
    // the store it has passed (the last model's load, which no later model
    // reads after), a batch of an eighth of the store at a time, at most 64 MB,
    // and the store is empty once the cursor has reached its end.
    void release_as_read() {
        one_pass_ = true;
        give_back_ = std::min(bytes() / 8, std::size_t(64) << 20);
    }

private:
    friend class RecordCursor;
    struct Segment {
        uint16_t* unit;
        std::size_t n;
    };
    // the mappings that hold the segments, one per chunk read: segments
    // [end_seg of the one before, end_seg)
    struct Block {
        uint16_t* unit;
        std::size_t units, end_seg;
    };
    std::vector<Segment> seg_;
    std::vector<Block> blocks_;
    int64_t lines_ = 0;
    int32_t maxvar_ = 0;
    std::size_t wanted_ = 0;
    std::size_t give_back_ = 0;  // the bytes passed that a last reader unmaps at once
    bool built_ = false, ready_ = false, long_line_ = false, stopped_ = false, one_pass_ = false;
};

// Successive record reads from the start of a store.
class RecordCursor {
public:
    explicit RecordCursor(const NumberStore& store);
    // The same, and the store's last reader when it was told so (release_as_read).
    explicit RecordCursor(NumberStore& store);
    // As read_reals(in, dst, n) on the file: RD_OK, RD_ERROR or RD_END; a
    // null value or the slash leaves elements of dst unchanged.
    int next(double* dst, int n);
    // The lines of the last record read well (as read_reals gives them).
    using Shape = RecordShape;
    const Shape& shape() const { return shape_; }

private:
    bool next_segment();
    int skip_line();
    const NumberStore& st_;
    NumberStore* owner_ = nullptr;  // for the last reader
    std::size_t seg_ = 0, block_ = 0;
    std::size_t freed_ = 0, passed_bytes_ = 0;  // the blocks unmapped; the bytes of those passed since
    const uint16_t* pos_ = nullptr;
    const uint16_t* end_ = nullptr;
    Shape shape_;
};

}  // namespace cox
